// The request path: the checks in turn, the handler, and the log line of each request.
#include "service.h"

#include <optional>
#include <type_traits>

#include "control.h"
#include "handlers.h"
#include "operations.h"

namespace sandbox {
namespace {

// GateOfPath finds its match by calling this for each gate, so a path is spelled only here and
// both directions agree. The empty string is left for a value outside the three enumerators.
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

// The match is exact and case-sensitive. The server hands over the path already decoded and cut at
// '?', so "/gate/pay?x=1" arrives as "/gate/pay" and matches, while "/gate/pay/" gives nullopt.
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
    // A void check has no result to keep in a variable, so the two kinds need separate branches,
    // chosen at compile time.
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
    // Rethrowing keeps the later steps from running, so the log's checks end at the first refusal,
    // which Reply then turns into the answer. Exceptions of other types pass through without a log
    // entry.
    throw;
  }
}

// The code after each Refuse counts on it throwing: after the first one the pointer is
// dereferenced. The name is looked up before the gate, so an unknown api is reported as such on
// whichever gate it arrives.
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

// The token goes into the signature, the key into both decryption and signature, and the role is
// wording passed to DecryptMessage along with the key.
struct KeyChoice {
  std::string token, key, role;
};

// This has to come before decryption, since the envelope's accessToken decides the key. For a
// kAppId operation the appID serves as token and key alike; for others the token must name a
// session, whose apiKey is the key. A session's age is not looked at here but in CheckTokenAge.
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

// An appID that is absent or not a string passes here, because this runs ahead of
// CheckMessageShape; only a string that differs is refused.
void CheckAppId(const State& state, const Json& message) {
  auto app_id = message.find("appID");
  if (app_id != message.end() && app_id->is_string() && *app_id != state.app_id) {
    Refuse(check_status::kToken,
           "message: appID '" + app_id->get<std::string>() + "' is not the accepted appID");
  }
}

// Reading a const Json with [] requires the key to exist, so this belongs after the "keys" step.
void CheckMessageToken(const Json& message, const Envelope& envelope) {
  if (message["accessToken"] != envelope.access_token) {
    Refuse(check_status::kToken, "message: accessToken differs from the envelope's accessToken");
  }
}

// Operations on the entry gate have no customer-service record to compare with. For the other
// gates the state must hold a record under the gate's path, as the result is used directly.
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
  // ChooseKey has already found this session and Answer still holds the state's mutex, so at()
  // finds it again.
  const Session& session = state.sessions.at(envelope.access_token);
  // A lifetime of zero or less sets no age limit. The bound itself counts as too old: with 60
  // seconds, a token aged 59 passes and one aged 60 is refused.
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
    case FaultKind::kIgnore:
      outcome.body = Dump(Success());
      break;
    case FaultKind::kDelay:
      break;
  }
}

}  // namespace

Service::Service(State& state, std::string default_host, ServiceOptions options)
    : state_(state), default_host_(std::move(default_host)), options_(std::move(options)) {
  // Answer calls the clock without testing it, so it must be set from here on. The checks read
  // options_ because the parameter has been moved from.
  if (!options_.clock) options_.clock = [] { return std::chrono::steady_clock::now(); };
  if (!options_.log_path.empty()) {
    log_ = std::make_unique<std::ofstream>(options_.log_path, std::ios::app);
  }
}

ServedReply Service::Handle(const RawRequest& request) {
  // Control requests return before a log line is started, so they use up no fault and write no
  // line here.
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
    // The delay runs before Answer takes the state's mutex, so other connections are served
    // meanwhile.
    if (fault->kind == FaultKind::kDelay) Sleep(std::chrono::seconds(fault->value));
  }
  // When the fault does not carry the request out, no check or handler runs. When it does, the log
  // holds the reply that was worked out, beside the fault that replaced it.
  if (!fault || fault->CarriesOut()) outcome = Reply(request, log);
  if (fault) ApplyFault(*fault, outcome);
  WriteLog(log);
  return outcome;
}

void Service::Stop() {
  // Setting the flag under the mutex keeps a Sleep that has just tested it from missing the
  // notification. The flag stays set, so later sleeps return at once.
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
    // A refusal still goes out as HTTP 200, with its status inside the JSON body; only an unknown
    // path gets a 404 here.
    reply = Failure(refusal.status, refusal.message);
  }
  // "operation" is in the log only once the envelope has been parsed, hence the empty default for
  // requests refused earlier.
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
  // Held until the handler returns, so requests are answered one at a time and the references into
  // the state stay valid throughout.
  std::lock_guard lock(state_.mutex);
  std::chrono::steady_clock::time_point now = options_.clock();
  Step(log, "method", [&] {
    if (request.method != "POST") {
      Refuse(check_status::kMethod, "only POST is accepted, not " + request.method);
    }
  });
  // Reply has already turned away paths without a gate, so the optional holds a value.
  Gate gate = *GateOfPath(request.path);
  Query query = Step(log, "query", [&] { return ParseQuery(request.target); });
  Envelope envelope = Step(log, "envelope", [&] { return ParseEnvelope(request.body); });
  log["operation"] = envelope.api;
  // Step returns by value, so the lambda passes a pointer to avoid copying the Operation.
  const Operation& operation =
      *Step(log, "operation", [&] { return &RequireOperation(envelope.api, gate); });
  KeyChoice key = Step(log, "token", [&] { return ChooseKey(state_, operation, envelope); });
  std::string text =
      Step(log, "decrypt", [&] { return DecryptMessage(envelope.encrypt_msg, key.key, key.role); });
  Json message = Step(log, "json", [&] { return ParseMessage(text); });
  log["message"] = Masked(message, envelope.api);
  // The log entry is made before this call, and the signature below is computed over the decrypted
  // text, so neither depends on what it does to the message.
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

void Service::WriteLog(const Json& line) {
  // The ring gets the line even when no log file is configured.
  log_ring_.Add(line);
  if (!log_) return;
  // Connections run on their own threads; the lock keeps their lines from mixing in the file.
  std::lock_guard lock(log_mutex_);
  *log_ << Dump(line) << '\n' << std::flush;
}

}  // namespace sandbox
