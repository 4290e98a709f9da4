#include "abi/library.h"

#include <optional>
#include <utility>

#include "abi/boundary.h"
#include "abi/testing.h"
#include "abi/version.h"
#include "diag/log.h"
#include "payflow/meanings.h"
#include "pipeline/reply.h"
#include "pipeline/url.h"
#include "port/port.h"
#include "settings/settings.h"

#ifndef CORVANE_ENDPOINT
#error "CORVANE_ENDPOINT is a build setting"
#endif

namespace corvane {

namespace {

constexpr const char* kApplicationName = "Hestal";

// A plain pointer, not an object with a destructor: when a process exits, the C++ exit
// handlers run before the shared object's unload hook, which would then find it destroyed.
LibraryState* state = nullptr;

void Destroy() {
  if (!state) return;
  state->primary.reset();
  state->secondary.reset();
  delete std::exchange(state, nullptr);
}

std::unique_ptr<LibraryState> Fresh(const std::string& api_url) {
  auto fresh = std::make_unique<LibraryState>();
  fresh->primary = std::make_unique<TQvcustomplatform>(api_url, kApplicationName);
  fresh->secondary = std::make_unique<TQvcustomplatform>(api_url, kApplicationName);
  fresh->meanings = BuiltInMeanings();
  return fresh;
}

void Install(std::unique_ptr<LibraryState> fresh) {
  Destroy();
  state = fresh.release();
}

void Create(const std::string& api_url) { Install(Fresh(api_url)); }

constexpr char kConfigVariable[] = "CORVANE_CONFIG";
constexpr size_t kMaxSettingsBytes = size_t{1} << 20;
constexpr size_t kMaxCaFileBytes = size_t{16} << 20;

Settings BuildSettings() {
  Settings settings;
  settings.service = {CORVANE_ENDPOINT, CORVANE_PRIMARY_SERVICE_ID, CORVANE_SECONDARY_SERVICE_ID};
  settings.meanings = BuiltInMeanings();
  return settings;
}

// The settings file beside the library is named after it: libcorvane.so reads corvane.ini,
// Corvane.dll Corvane.ini.
std::string BesideLibrary(const std::string& library_path) {
  std::string name = library_path.substr(FolderOf(library_path).size());
  name = name.substr(0, name.find('.'));
  if (name.starts_with("lib") && name.size() > 3) name.erase(0, 3);
  return FolderOf(library_path) + name + ".ini";
}

// The build's settings, with what the settings file names in their place; the refusal when
// there is a file that cannot be used, which leaves the build's settings as they are.
// *read_path: the file read, when there was one.
std::optional<SettingsError> ReadSettings(const std::string& library_path, Settings* settings,
                                          std::string* read_path) {
  const std::optional<std::string> named = port::EnvironmentVariable(kConfigVariable);
  const bool required = named && !named->empty();
  const std::string path = required ? *named : BesideLibrary(library_path);
  if (!required && library_path.empty()) return std::nullopt;
  std::string text;
  switch (port::ReadWholeFile(path, kMaxSettingsBytes, &text)) {
    case port::FileRead::kRead:
      break;
    case port::FileRead::kMissing:
      if (!required) return std::nullopt;
      return SettingsError{path, 0, std::string("no such file (named by ") + kConfigVariable + ")"};
    case port::FileRead::kNotRegular:  // a FIFO or a device would hold the host's first call
    case port::FileRead::kTooLarge:
    case port::FileRead::kFailed:
      return SettingsError{path, 0, "the file cannot be read"};
  }
  *read_path = path;
  Settings read;
  if (std::optional<SettingsError> error = ParseSettings(text, path, *settings, &read)) {
    return error;
  }
  // A log whose folder is missing would never be written: a mistake in the file.
  const std::string log_folder = FolderOf(read.log.file);
  if (read.log.level != LogLevel::kOff && !log_folder.empty() && !port::FolderExists(log_folder)) {
    return SettingsError{path, read.log_file_line,
                         "the folder of the log file " + read.log.file + " does not exist"};
  }
  if (!read.ca_file.empty()) {
    // Trusted beside the CAs compiled in; a file that adds nothing is a mistake worth naming.
    std::string pem;
    const auto refused = [&](std::string problem) {
      return SettingsError{path, read.ca_file_line, "ca_file " + read.ca_file + " " + problem};
    };
    if (port::ReadWholeFile(read.ca_file, kMaxCaFileBytes, &pem) != port::FileRead::kRead) {
      return refused("cannot be read");
    }
    if (!port::SetExtraTrustedCas(pem)) return refused("holds no certificate that can be read");
    port::SetExtraTrustedCas(std::string(CompiledInCas()) + "\n" + pem);
  }
  *settings = std::move(read);
  return std::nullopt;
}

// What the log's first line says of the process, as name=value fields in order: what support
// must know before reading any call. More of what the process runs with goes here, as a
// field more. Never a credential: the endpoint and the proxy as scheme, host and port only.
std::vector<LogField> LogHeader(const std::string& settings_path, const Settings& settings) {
  std::vector<LogField> fields;
  fields.emplace_back("version", LibraryVersion());
  fields.emplace_back("pid", std::to_string(port::CurrentProcessId()));
  fields.emplace_back("settings", settings_path);
  const std::optional<HttpUrl> endpoint = ParseHttpUrl(settings.service.endpoint);
  fields.emplace_back("endpoint", endpoint ? std::string(endpoint->tls ? "https://" : "http://") +
                                                 Authority(endpoint->host, endpoint->port)
                                           : "?");
  const std::optional<ProxySettings>& proxy = settings.transport.proxy;
  fields.emplace_back("proxy", proxy ? Authority(proxy->host, proxy->port) : "");
  // What decides paid and not paid, so a log shows which operator's meanings a sale went by.
  for (const MeaningListName& list : kMeaningLists) {
    fields.emplace_back(std::string(list.name), MeaningListText(settings.meanings.*list.list));
  }
  return fields;
}

void Load(const std::string& library_path) {
  // Before any export can connect; tests that reset the library bring their own CA.
  if (!CompiledInCas().empty()) port::SetExtraTrustedCas(CompiledInCas());
  Settings settings = BuildSettings();
  std::string settings_path;
  const std::optional<SettingsError> error = ReadSettings(library_path, &settings, &settings_path);
  std::unique_ptr<LibraryState> fresh = Fresh(settings.service.endpoint + "/OpenApi.ashx");
  for (TQvcustomplatform* client : {fresh->primary.get(), fresh->secondary.get()}) {
    client->serviceIDs = {settings.service.primary_service_id,
                          settings.service.secondary_service_id};
    client->appID = client->serviceIDs.primaryServiceID;
    client->transport = settings.transport;
  }
  fresh->log = settings.log;
  fresh->meanings = settings.meanings;  // a copy: the log's header names them below
  if (error) fresh->refusal = error->Text();
  // A refused file starts nothing of itself, its log included.
  if (error) {
    ConfigureLog({});
  } else {
    ConfigureLog(settings.log, LogHeader(settings_path, settings));
  }
  Install(std::move(fresh));
}

}  // namespace

std::string DefaultEndpoint() { return CORVANE_ENDPOINT "/OpenApi.ashx"; }

void LoadLibraryState() { Load(port::LibraryPath()); }

void UnloadLibraryState() { Destroy(); }

LibraryState& Library() {
  if (!state) LoadLibraryState();
  return *state;
}

const PayMeanings& MeaningsInForce() { return Library().meanings; }

LoginData ReadLoginData(std::string text) {
  const JsonObject object(std::move(text));
  LoginData login{object.Text("phone"), object.Text("psw")};
  TraceGivenPassword(login.psw);
  return login;
}

Outcome CallGuard() {
  TQvcustomplatform& client = *Library().primary;
  return client.GatewayGuard(client.serviceIDs.primaryServiceID);
}

const std::string& StartRefusal() { return Library().refusal; }

void testing::ResetLibrary(const std::string& api_url) { Create(api_url); }

void testing::ReloadLibrary(const std::string& library_path) {
  Load(library_path.empty() ? port::LibraryPath() : library_path);
}

void testing::SetTransport(const TransportSettings& transport) {
  LibraryState& state = Library();
  state.primary->transport = transport;
  state.secondary->transport = transport;
}

}  // namespace corvane
