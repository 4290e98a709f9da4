#include "service.h"

#include <httplib.h>

#include <charconv>
#include <optional>
#include <type_traits>

#include "connection.h"
#include "control.h"
#include "handlers.h"
#include "operations.h"
#include "pipeline/secrets.h"

namespace sandbox {
namespace {

const char* PathOf(Gate gate) {
  switch (gate) {
    case Gate::kEntry:
      return "/OpenApi.ashx";
    case Gate::kPay:
      return "/gate/pay";
    case Gate::kMember:
      return "/gate/member";
  }
  return "";
}

std::optional<Gate> GateOfPath(std::string_view path) {
  for (Gate gate : {Gate::kEntry, Gate::kPay, Gate::kMember}) {
    if (path == PathOf(gate)) return gate;
  }
  return std::nullopt;
}

// Runs one check and notes its outcome in the log line.
template <typename Check>
auto Step(Json& log, const char* name, Check check) {
  try {
    if constexpr (std::is_void_v<decltype(check())>) {
      check();
      log["checks"][name] = "ok";
    } else {
      auto result = check();
      log["checks"][name] = "ok";
      return result;
    }
  } catch (const Refusal& refusal) {
    log["checks"][name] = refusal.message;
    throw;
  }
}

const Operation& RequireOperation(const std::string& api, Gate gate) {
  const Operation* operation = FindOperation(api);
  if (operation == nullptr) {
    Refuse(check_status::kUnknownApi, "unknown api '" + api + "' in the envelope");
  }
  if (operation->gate != gate) {
    Refuse(check_status::kWrongGateway,
           api + " is posted to " + PathOf(operation->gate) +
               (operation->gate == Gate::kEntry ? ""
                                                : " (the serviceApiGate from GetCustServiceList)") +
               ", not to " + PathOf(gate));
  }
  return *operation;
}

struct KeyChoice {
  std::string token, key, role;
};

KeyChoice ChooseKey(const State& state, const Operation& operation, const Envelope& envelope) {
  if (operation.key == KeyRole::kAppId) {
    if (envelope.access_token != state.app_id) {
      Refuse(check_status::kToken, "for " + std::string(operation.name) +
                                       " the envelope's accessToken must be the appID, found '" +
                                       envelope.access_token + "'");
    }
    return {state.app_id, state.app_id, "the appID"};
  }
  auto session = state.sessions.find(envelope.access_token);
  if (session == state.sessions.end()) {
    Refuse(check_status::kToken, "accessToken '" + envelope.access_token +
                                     "' is unknown: log in with OAuthLogin and GetAccessToken "
                                     "and send the accessToken they issued");
  }
  return {envelope.access_token, session->second.api_key,
          "the apiKey issued with this accessToken"};
}

void CheckAppId(const State& state, const Json& message) {
  auto app_id = message.find("appID");
  if (app_id != message.end() && app_id->is_string() && *app_id != state.app_id) {
    Refuse(check_status::kToken,
           "message: appID '" + app_id->get<std::string>() + "' is not the accepted appID");
  }
}

void CheckMessageToken(const Json& message, const Envelope& envelope) {
  if (message["accessToken"] != envelope.access_token) {
    Refuse(check_status::kToken, "message: accessToken differs from the envelope's accessToken");
  }
}

void CheckCustService(const State& state, const Operation& operation, const Json& message) {
  if (operation.gate == Gate::kEntry) return;
  const std::string path = PathOf(operation.gate);
  const ServiceRecord* service = state.FindServiceByGate(path);
  if (message["custServiceID"] != service->cust_service_id) {
    Refuse(check_status::kCustService,
           "message: custServiceID '" + message["custServiceID"].get<std::string>() +
               "' is not the customer-service record of " + path + " ('" +
               service->cust_service_id + "', from GetCustServiceList)");
  }
}

// An accessToken past its lifetime, or expired on demand, serves no more; logging in again
// gives a fresh one.
void CheckTokenAge(const State& state, const Operation& operation, const Envelope& envelope,
                   std::chrono::steady_clock::time_point now) {
  if (operation.key != KeyRole::kApiKey) return;
  const Session& session = state.sessions.at(envelope.access_token);
  bool too_old = state.token_lifetime.count() > 0 && now - session.issued >= state.token_lifetime;
  if (session.expired || too_old) Refuse(status::kTokenExpired, "accessToken已过期,请重新登录");
}

// What a fault makes of the outcome the request would have had.
void ApplyFault(const Fault& fault, ServedReply& outcome) {
  if (fault.kind == FaultKind::kDelay) return;
  outcome = ServedReply();
  switch (fault.kind) {
    case FaultKind::kDropReply:
      outcome.delivery = Delivery::kBytes;
      break;
    case FaultKind::kReset:
      outcome.delivery = Delivery::kReset;
      break;
    case FaultKind::kHttp:
      outcome.http_status = fault.value;
      outcome.body = "corvane-sandbox fault: " + fault.Text() + "\n";
      outcome.content_type = "text/plain; charset=utf-8";
      break;
    case FaultKind::kGarbage:
      outcome.body = kGarbageReply;
      outcome.delivery = Delivery::kBytes;
      break;
    case FaultKind::kStatus:
      outcome.body = Dump(Failure(std::to_string(fault.value), kStatusFaultErrMsg));
      break;
    case FaultKind::kDelay:
      break;
  }
}

}  // namespace

std::string Dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

Json MaskedValue(const Json& value, bool login) {
  if (value.is_array()) {
    Json masked = Json::array();
    for (const Json& item : value) masked.push_back(MaskedValue(item, login));
    return masked;
  }
  if (!value.is_object()) return value;
  Json masked = Json::object();
  for (const auto& item : value.items()) {
    bool secret = corvane::IsSecretKey(item.key(), login);
    masked[item.key()] = secret && item.value().is_string() ? Json(std::string(corvane::kMasked))
                                                            : MaskedValue(item.value(), login);
  }
  return masked;
}

}  // namespace

Json Masked(const Json& value, std::string_view api) {
  const Operation* operation = FindOperation(api);
  return MaskedValue(value, operation != nullptr && operation->key == KeyRole::kAppId);
}

Service::Service(State& state, std::string default_host, ServiceOptions options)
    : state_(state), default_host_(std::move(default_host)), options_(std::move(options)) {
  if (!options_.clock) options_.clock = [] { return std::chrono::steady_clock::now(); };
  if (!options_.log_path.empty()) {
    log_ = std::make_unique<std::ofstream>(options_.log_path, std::ios::app);
  }
}

ServedReply Service::Handle(const RawRequest& request) {
  if (IsControlPath(request.path)) return Control(request, {faults_, state_, log_ring_});
  Json log{{"time", NowText()}, {"method", request.method}, {"target", request.target}};
  // A page of another site whose name was made to resolve to this machine sends its own
  // name: it must not pay or read members as the till, so it meets no fault and no check.
  if (!IsSandboxHost(request.host, options_.listen_host, request.port,
                     options_.scheme == "https" ? 443 : 80)) {
    std::string why = "Host '" + request.host +
                      "' is not this sandbox: send the Host of the endpoint (a loopback "
                      "address, localhost or the --host address, with port " +
                      std::to_string(request.port) + ")";
    log["checks"]["host"] = why;
    Json reply = Failure("403", why);
    log["reply"] = reply;
    WriteLog(log);
    return {403, Dump(reply)};
  }
  std::optional<Fault> fault = TakeFault(request);
  ServedReply outcome;
  if (fault) {
    log["fault"] = fault->Text();
    if (fault->kind == FaultKind::kDelay) Sleep(std::chrono::seconds(fault->value));
  }
  if (!fault || fault->CarriesOut()) outcome = Reply(request, log);
  if (fault) ApplyFault(*fault, outcome);
  WriteLog(log);
  return outcome;
}

void Service::Stop() {
  std::lock_guard lock(stop_mutex_);
  stopping_ = true;
  stop_.notify_all();
}

ServedReply Service::Reply(const RawRequest& request, Json& log) {
  if (!GateOfPath(request.path)) {
    Json reply = Failure("404", "unknown path '" + request.path +
                                    "': post to /OpenApi.ashx or to a serviceApiGate from "
                                    "GetCustServiceList");
    log["reply"] = reply;
    return {404, Dump(reply)};
  }
  Json reply;
  try {
    reply = Answer(request, log);
  } catch (const Refusal& refusal) {
    reply = Failure(refusal.status, refusal.message);
  }
  log["reply"] = Masked(reply, log.value("operation", ""));
  return {200, Dump(reply)};
}

// Faults go by the envelope's "api"; a request without a readable envelope has none, and
// its checks refuse it as always.
std::optional<Fault> Service::TakeFault(const RawRequest& request) {
  if (!GateOfPath(request.path)) return std::nullopt;
  try {
    return faults_.Take(ParseEnvelope(request.body).api);
  } catch (const Refusal&) {
    return std::nullopt;
  }
}

void Service::Sleep(std::chrono::seconds duration) {
  if (options_.sleeper) return options_.sleeper(duration);
  std::unique_lock lock(stop_mutex_);
  stop_.wait_for(lock, duration, [this] { return stopping_; });
}

Json Service::Answer(const RawRequest& request, Json& log) {
  std::lock_guard lock(state_.mutex);
  std::chrono::steady_clock::time_point now = options_.clock();
  Step(log, "method", [&] {
    if (request.method != "POST") {
      Refuse(check_status::kMethod, "only POST is accepted, not " + request.method);
    }
  });
  Gate gate = *GateOfPath(request.path);
  Query query = Step(log, "query", [&] { return ParseQuery(request.target); });
  Envelope envelope = Step(log, "envelope", [&] { return ParseEnvelope(request.body); });
  log["operation"] = envelope.api;
  const Operation& operation =
      *Step(log, "operation", [&] { return &RequireOperation(envelope.api, gate); });
  KeyChoice key = Step(log, "token", [&] { return ChooseKey(state_, operation, envelope); });
  std::string text =
      Step(log, "decrypt", [&] { return DecryptMessage(envelope.encrypt_msg, key.key, key.role); });
  Json message = Step(log, "json", [&] { return ParseMessage(text); });
  log["message"] = Masked(message, envelope.api);
  ReadNullsAsText(operation, message);
  Step(log, "appID", [&] { CheckAppId(state_, message); });
  Step(log, "signature", [&] {
    CheckSignature(
        query, SignatureOf(state_.app_id, key.token, query.timestamp, query.nonce, key.key, text));
  });
  Step(log, "keys", [&] { CheckMessageShape(operation, message); });
  Step(log, "accessToken", [&] { CheckMessageToken(message, envelope); });
  Step(log, "custServiceID", [&] { CheckCustService(state_, operation, message); });
  Step(log, "tokenAge", [&] { CheckTokenAge(state_, operation, envelope, now); });
  Call call{state_, message,
            options_.scheme + "://" + (request.host.empty() ? default_host_ : request.host), now};
  return operation.handler(call);
}

namespace {

// {"lines":[],"last":} and the digits of the number.
constexpr size_t kAnswerWrapping = 64;
// ,"seq":N with its digits, added to a line once it is bounded.
constexpr size_t kSeqBytes = 32;

// "…[cut N bytes]": what stands for the bytes a text lost.
std::string CutMark(size_t bytes) { return "\u2026[cut " + std::to_string(bytes) + " bytes]"; }

// The text's first kMostTextBytes bytes, ending on a whole UTF-8 character, and the mark.
std::string CutText(const std::string& text) {
  if (text.size() <= LogRing::kMostTextBytes) return text;
  size_t keep = LogRing::kMostTextBytes;
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  return text.substr(0, keep) + CutMark(text.size() - keep);
}

Json CutTexts(const Json& value) {
  if (value.is_string()) return CutText(value.get<std::string>());
  if (value.is_array()) {
    Json cut = Json::array();
    for (const Json& item : value) cut.push_back(CutTexts(item));
    return cut;
  }
  if (!value.is_object()) return value;
  Json cut = Json::object();
  for (const auto& item : value.items()) cut[item.key()] = CutTexts(item.value());
  return cut;
}

// A line within kMostLineBytes: long texts cut first; then, when many texts still make it
// too long, each big value becomes its cut compact text; then only the time and a mark.
Json BoundedLine(const Json& line) {
  constexpr size_t kMost = LogRing::kMostLineBytes - kSeqBytes;
  Json bounded = CutTexts(line);
  if (Dump(bounded).size() <= kMost) return bounded;
  for (auto& item : bounded.items()) {
    std::string text = Dump(item.value());
    if (text.size() > LogRing::kMostTextBytes) item.value() = CutText(text);
  }
  size_t size = Dump(bounded).size();
  if (size <= kMost) return bounded;
  Json marked = Json::object();
  if (line.contains("time") && line["time"].is_string()) marked["time"] = CutText(line["time"]);
  marked["cut"] = CutMark(size);
  return marked;
}

}  // namespace

void LogRing::Add(const Json& line) {
  Json numbered = BoundedLine(line);
  std::lock_guard lock(mutex_);
  numbered["seq"] = ++last_;
  std::string text = Dump(numbered);
  bytes_ += text.size() + 1;
  lines_.push_back({last_, std::move(text)});
  while (!lines_.empty() &&
         (lines_.size() > most_lines_ || bytes_ + kAnswerWrapping > most_bytes_)) {
    bytes_ -= lines_.front().text.size() + 1;
    lines_.pop_front();
  }
}

std::string LogRing::After(uint64_t seq) const {
  std::lock_guard lock(mutex_);
  std::string answer = "{\"lines\":[";
  for (const Line& line : lines_) {
    if (line.seq <= seq) continue;
    if (answer.back() != '[') answer += ',';
    answer += line.text;
  }
  return answer + "],\"last\":" + std::to_string(last_) + "}";
}

void Service::WriteLog(const Json& line) {
  log_ring_.Add(line);
  if (!log_) return;
  std::lock_guard lock(log_mutex_);
  *log_ << Dump(line) << '\n' << std::flush;
}

namespace {

std::unique_ptr<httplib::Server> NewServer(const std::string& tls_cert,
                                           const std::string& tls_key) {
  if (tls_cert.empty()) return std::make_unique<httplib::Server>();
  return std::make_unique<httplib::SSLServer>(tls_cert.c_str(), tls_key.c_str());
}

}  // namespace

namespace {

// How much of a request body was read.
enum class BodyRead { kWhole, kTooLarge, kLeft };

// Reads the body into `body`, kMostBodyBytes at most. A stated length over that is refused
// before a byte of the body is read; a chunked one is read up to the limit. A multipart
// form carries no envelope, so it is left unread.
BodyRead ReadBody(const httplib::Request& request, const httplib::ContentReader& reader,
                  std::string& body) {
  std::string stated = request.get_header_value("Content-Length");
  uint64_t length = 0;
  auto [end, error] = std::from_chars(stated.data(), stated.data() + stated.size(), length);
  if (!stated.empty() && error == std::errc() && end == stated.data() + stated.size() &&
      length > kMostBodyBytes) {
    return BodyRead::kTooLarge;
  }
  if (request.is_multipart_form_data()) return BodyRead::kLeft;
  bool too_large = false;
  reader([&](const char* data, size_t size) {
    too_large = body.size() + size > kMostBodyBytes;
    if (!too_large) body.append(data, size);
    return !too_large;
  });
  return too_large ? BodyRead::kTooLarge : BodyRead::kWhole;
}

// What the service makes of the request, as cpp-httplib's answer.
void Serve(Service& service, const httplib::Request& request, std::string body,
           httplib::Response& response) {
  ServedReply outcome = service.Handle({.method = request.method,
                                        .path = request.path,
                                        .target = request.target,
                                        .host = request.get_header_value("Host"),
                                        .body = std::move(body),
                                        .peer = request.remote_addr,
                                        .control = request.get_header_value("X-Sandbox-Control"),
                                        .port = request.local_port});
  if (outcome.delivery != Delivery::kHttp) {
    if (EndConnection(
            {request.local_addr, request.local_port, request.remote_addr, request.remote_port},
            outcome.body, outcome.delivery == Delivery::kReset)) {
      return;
    }
    outcome = {.http_status = 500,
               .body = "corvane-sandbox: the fault found no connection to end\n",
               .content_type = "text/plain; charset=utf-8"};
  }
  response.status = outcome.http_status;
  for (const auto& [name, value] : outcome.headers) response.set_header(name, value);
  response.set_content(outcome.body, outcome.content_type);
}

}  // namespace

Server::Server(Service& service, const std::string& tls_cert, const std::string& tls_key)
    : service_(service), http_(NewServer(tls_cert, tls_key)) {
  auto handler = [&service](const httplib::Request& request, httplib::Response& response) {
    Serve(service, request, request.body, response);
  };
  // Bodies are read here rather than by cpp-httplib, which would keep any length and
  // refuses a form body over 8 KiB, the type the library sends.
  auto with_body = [&service](const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader& reader) {
    std::string body;
    BodyRead read = ReadBody(request, reader, body);
    if (read == BodyRead::kTooLarge) {
      response.status = 413;
      response.set_content("corvane-sandbox: a request body is at most " +
                               std::to_string(kMostBodyBytes) + " bytes\n",
                           "text/plain; charset=utf-8");
    } else {
      Serve(service, request, std::move(body), response);
    }
    // What was left unread must not be taken for the next request.
    if (read != BodyRead::kWhole) response.set_header("Connection", "close");
  };
  // cpp-httplib keeps a connection open whatever its answer says, so one whose body was
  // left unread stops reading once the answer is written, and so closes.
  http_->set_logger([](const httplib::Request& request, const httplib::Response& response) {
    if (response.get_header_value("Connection") == "close") {
      StopReading(
          {request.local_addr, request.local_port, request.remote_addr, request.remote_port});
    }
  });
  // A body that cpp-httplib reads itself (a GET's) is refused with 413 over the same limit.
  http_->set_payload_max_length(kMostBodyBytes);
  // SO_REUSEADDR only: the library's default SO_REUSEPORT would let a second sandbox share
  // a busy port and split a session's requests between the two.
  http_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http_->Post(".*", with_body);
  http_->Get(".*", handler);
  http_->Put(".*", with_body);
  http_->Delete(".*", with_body);
  http_->Patch(".*", with_body);
}

Server::~Server() = default;

bool Server::valid() const { return http_->is_valid(); }

int Server::Bind(const std::string& host, int port) {
  if (port == 0) return http_->bind_to_any_port(host);
  return http_->bind_to_port(host, port) ? port : -1;
}

void Server::Run() { http_->listen_after_bind(); }

void Server::Stop() {
  service_.Stop();
  http_->stop();
}

}  // namespace sandbox
