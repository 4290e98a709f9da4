// corvane-sandbox: a local stand-in for the open-platform service, for building and
// testing tills against the library without the real service.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/url.h"
#include "platform.h"
#include "server.h"
#include "service.h"
#include "settings/settings.h"
#include "state.h"
#include "util/host_name.h"

namespace {

struct Options {
  std::string host = "127.0.0.1";
  int port = 8810;
  std::string app_id = sandbox::seed::kAppId;
  std::string primary_service_id = sandbox::seed::kPrimaryServiceId;
  std::string secondary_service_id = sandbox::seed::kSecondaryServiceId;
  std::string log_path;
  std::vector<sandbox::FaultRule> faults;
  std::vector<sandbox::Member> members;  // added to the seeded ones
  std::string tls_cert, tls_key;         // both set: https
  int token_lifetime = -1;               // seconds; -1: tokens never expire
  std::optional<bool> config_tls;        // the settings file's endpoint is https
  sandbox::ServerLimits limits;
  bool limits_valid = true;  // every limit given is a whole number from 1
};

// A whole positive number (seconds, or a count), or 0 for any other text.
int PositiveNumber(const std::string& text) {
  int seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  return error == std::errc() && end == text.data() + text.size() && seconds > 0 ? seconds : 0;
}

const char kUsage[] =
    "usage: corvane-sandbox [--config FILE] [--host ADDR] [--port N] [--app-id ID]\n"
    "                       [--primary-service-id ID]\n"
    "                       [--secondary-service-id ID] [--log FILE]\n"
    "                       [--fault OPERATION=KIND[*N|*all]]... [--member OPENID=NICKNAME]...\n"
    "                       [--tls-cert FILE --tls-key FILE] [--token-lifetime SECONDS]\n"
    "                       [--max-connections N] [--idle-timeout SECONDS]\n"
    "                       [--request-timeout SECONDS]\n"
    "KIND: drop-reply, reset, delay:SECONDS, http:CODE, garbage, status:CODE, ignore\n"
    "--config: the library's settings file; its [service] endpoint is where to listen, and\n"
    "its service ids are the ones served (the primary also as the appID); options after it\n"
    "override it\n";

// The library's settings file, read as the library reads it: its endpoint (host and port,
// and whether https) and service identifiers become the options; a file the library would
// refuse is refused.
void ApplyConfig(const std::string& path, Options* options) {
  // Binary mode hands the parser the bytes as stored, with no line-end translation on platforms
  // that do one.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument("settings file " + path + ": the file cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  corvane::Settings defaults;
  // The options so far go in as the defaults, so the seeded values or those of earlier options are
  // what the parser starts from.
  defaults.service = {"http://" + options->host + ":" + std::to_string(options->port),
                      options->primary_service_id, options->secondary_service_id};
  corvane::Settings settings;
  if (auto error = corvane::ParseSettings(text.str(), path, defaults, &settings)) {
    // Thrown as invalid_argument, the type main catches to print the message with the usage text.
    throw std::invalid_argument(error->Text());
  }
  // The result is dereferenced without a test, which relies on ParseSettings letting through only
  // endpoints that ParseHttpUrl can read.
  const std::optional<corvane::HttpUrl> endpoint = corvane::ParseHttpUrl(settings.service.endpoint);
  options->host = endpoint->host;
  options->port = endpoint->port;
  options->config_tls = endpoint->tls;
  // These replace what earlier options set, including an --app-id given before --config; one given
  // after it stands.
  options->primary_service_id = settings.service.primary_service_id;
  options->secondary_service_id = settings.service.secondary_service_id;
  options->app_id = settings.service.primary_service_id;  // the library's appID is the primary
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--help" || name == "-h" || i + 1 == argc) return false;
    std::string value = argv[++i];
    if (name == "--fault") {
      options->faults.push_back(sandbox::ParseFaultRule(value));
      continue;
    }
    if (name == "--config") {
      ApplyConfig(value, options);
      continue;
    }
    if (name == "--member") {
      size_t equals = value.find('=');
      if (equals == 0 || equals == std::string::npos) return false;
      sandbox::Member& member = options->members.emplace_back();
      member.open_id = value.substr(0, equals);
      member.nickname = value.substr(equals + 1);
      continue;
    }
    if (name == "--max-connections" || name == "--idle-timeout" || name == "--request-timeout") {
      const int number = PositiveNumber(value);  // a whole number from 1, whatever it counts
      options->limits_valid = options->limits_valid && number > 0;
      if (name == "--max-connections")
        options->limits.connections = number;
      else if (name == "--idle-timeout")
        options->limits.idle = std::chrono::seconds(number);
      else
        options->limits.request = std::chrono::seconds(number);
      continue;
    }
    // clang-format off
    if (name == "--host") options->host = value;
    else if (name == "--port") options->port = std::atoi(value.c_str());
    else if (name == "--app-id") options->app_id = value;
    else if (name == "--primary-service-id") options->primary_service_id = value;
    else if (name == "--secondary-service-id") options->secondary_service_id = value;
    else if (name == "--log") options->log_path = value;
    else if (name == "--tls-cert") options->tls_cert = value;
    else if (name == "--tls-key") options->tls_key = value;
    else if (name == "--token-lifetime") options->token_lifetime = PositiveNumber(value);
    else return false;
    // clang-format on
  }
  if (options->config_tls && *options->config_tls == options->tls_cert.empty()) {
    throw std::invalid_argument(*options->config_tls
                                    ? "the settings file's endpoint is https: give --tls-cert and "
                                      "--tls-key"
                                    : "the settings file's endpoint is http, but --tls-cert is "
                                      "given");
  }
  // The address to listen on is read as the library reads a host: "127.0.0.010" would
  // otherwise be bound as 127.0.0.8 and shown as what it is not.
  if (corvane::ClassifyHost(options->host) == corvane::HostForm::kRefused) {
    throw std::invalid_argument("--host " + options->host +
                                ": not a DNS name, a dotted quad of decimal octets nor an "
                                "IPv6 address");
  }
  return options->port > 0 && options->port < 65536 && options->token_lifetime != 0 &&
         options->limits_valid && options->tls_cert.empty() == options->tls_key.empty();
}

// The certificate alone decides, which is enough because ParseOptions refuses one without a key.
std::string Scheme(const Options& options) { return options.tls_cert.empty() ? "http" : "https"; }

// The port is passed separately because it is the one Bind returned, not the one asked for in the
// options.
void PrintBanner(const Options& options, int port) {
  using namespace sandbox::seed;
  // A line of source per line of the banner.
  // clang-format off
  std::cout << "corvane-sandbox listening on " << Scheme(options) << "://" << options.host << ":"
            << port << "/OpenApi.ashx\n"
            << "  console          " << Scheme(options) << "://" << options.host << ":" << port
            << "/_sandbox/\n"
            << "  appID            " << options.app_id << "\n"
            << "  payments         serviceID " << options.primary_service_id
            << " -> /gate/pay\n"
            << "  members          serviceID " << options.secondary_service_id
            << " -> /gate/member\n"
            << "  demo merchant    phone " << kPhone << "  password " << kPassword << "\n"
            << "  auth-code login  softID " << kSoftId << "  softKey " << kSoftKey
            << "  authCode " << kAuthCode << "\n"
            << "  payment codes    " << kPaysAtOnce << " pays, " << kPaysAfterQuery
            << " pays on the next query, " << kNeverConfirms << " never confirms, " << kExpiredCode
            << " expired\n"
            << "  amounts          yuan with up to two decimals, e.g. 0.01\n"
            << "  card codes       880000000001, 880000000002 (pCorvaneCard001, oCorvaneDemo0001)\n"
            << (options.log_path.empty() ? "" : "  log              " + options.log_path + "\n")
            << (options.token_lifetime < 0 ? "" : "  tokens           expire " +
                                                       std::to_string(options.token_lifetime) +
                                                       " s after they are issued\n");
  // These are the options' own copies of the rules, so the counts shown are those given on the
  // command line, whatever the service's table has used up.
  for (const sandbox::FaultRule& rule : options.faults) {
    std::cout << "  fault            " << rule.Text() << "\n";
  }
  // Flushed because Run follows and may not return for a long time; on a pipe or in a file the
  // banner would otherwise sit in the buffer.
  std::cout << std::flush;
  // clang-format on
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  try {
    if (!ParseOptions(argc, argv, &options)) {
      std::cerr << kUsage;
      return 2;
    }
  } catch (const std::invalid_argument& error) {
    std::cerr << "corvane-sandbox: " << error.what() << "\n" << kUsage;
    return 2;
  }
  // Taken by one waiting thread, so stopping the server is not done in a handler.
  sandbox::StopSignal stop_signal;

  sandbox::State state(options.app_id, options.primary_service_id, options.secondary_service_id);
  sandbox::Service service(
      state, options.host + ":" + std::to_string(options.port),
      {.log_path = options.log_path, .scheme = Scheme(options), .listen_host = options.host});
  for (const sandbox::FaultRule& rule : options.faults) service.faults().Add(rule);
  state.members.insert(state.members.end(), options.members.begin(), options.members.end());
  if (options.token_lifetime > 0)
    state.token_lifetime = std::chrono::seconds(options.token_lifetime);
  sandbox::Server server(service, options.tls_cert, options.tls_key, options.limits);
  if (!server.valid()) {
    std::cerr << "corvane-sandbox: " << server.error() << "\n";
    return 1;
  }
  int port = server.Bind(options.host, options.port);
  if (port < 0) {
    std::cerr << "corvane-sandbox: cannot listen on " << options.host << ":" << options.port
              << "\n";
    return 1;
  }
  PrintBanner(options, port);
  std::thread stopper([&] {
    stop_signal.Wait();
    server.Stop();
  });
  server.Run();
  // Run also ends on its own when the listener fails; wake the stopper then.
  stop_signal.Release();
  stopper.join();
  std::cout << "corvane-sandbox stopped\n";
  return 0;
}
