/*
 * Answers requests under /_sandbox/ and decides which peers and Host headers count as local.
 * Control is the entry: it checks the peer, the Host and, for methods other than GET, the control
 * header, and only then looks the path up in kRoutes, which leads to a handler or to a console
 * file. Handlers reach the fault table, the state and the log through ControlScope and answer
 * JSON, except for the log lines and the console files. Code that reads State holds its mutex.
 * IsSandboxHost applies the same Host parsing to the service paths and also compares the port.
 */
#include "control.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>
#include <stdexcept>
#include <string>

#include "console.h"
#include "handlers.h"
#include "util/host_name.h"

namespace sandbox {
namespace {

constexpr std::string_view kPrefix = "/_sandbox/";

ServedReply Answer(int http_status, const Json& body) { return {http_status, Dump(body)}; }

ServedReply Error(int http_status, const std::string& message) {
  return Answer(http_status, {{"error", message}});
}

// The count is cut from the rule's own text after the last '*', which FaultRule::Text always
// writes: "OP=delay:5*3" gives "3" and an unlimited rule gives "all". So the list shows a count in
// the form that AddFault accepts.
Json FaultList(const FaultTable& faults) {
  Json list = Json::array();
  for (const FaultRule& rule : faults.Rules()) {
    std::string text = rule.Text();
    list.push_back({{"rule", text},
                    {"operation", rule.operation},
                    {"fault", rule.fault.Text()},
                    {"count", text.substr(text.rfind('*') + 1)}});
  }
  // The operations a switch can name, for the console's choice.
  Json operations = Json::array();
  for (const Operation& operation : Operations()) operations.push_back(operation.name);
  return {{"faults", list}, {"operations", operations}};
}

ServedReply ListFaults(const RawRequest&, const ControlScope& scope) {
  return Answer(200, FaultList(scope.faults));
}

ServedReply AddFault(const RawRequest& request, const ControlScope& scope) {
  // With exceptions turned off, malformed JSON comes back as a discarded value and ends in the 400
  // below.
  Json body = Json::parse(request.body, nullptr, false);
  // The order matters: the key is looked up only once the body is known to be an object, and its
  // type is read only once it is known to exist.
  if (body.is_discarded() || !body.is_object() || !body.contains("fault") ||
      !body["fault"].is_string()) {
    return Error(400, "expected the JSON body {\"fault\":\"OPERATION=KIND[*N|*all]\"}");
  }
  try {
    // ParseFaultRule throws before Add is entered, so a rule that cannot be read leaves the table
    // as it was.
    scope.faults.Add(ParseFaultRule(body["fault"].get<std::string>()));
  } catch (const std::invalid_argument& error) {
    return Error(400, error.what());
  }
  return Answer(200, FaultList(scope.faults));
}

ServedReply ClearFaults(const RawRequest&, const ControlScope& scope) {
  scope.faults.Clear();
  return Answer(200, FaultList(scope.faults));
}

// Every accessToken issued so far serves no more, so a till's handling of an expired login
// can be tried without waiting out a lifetime.
ServedReply ExpireTokens(const RawRequest&, const ControlScope& scope) {
  std::lock_guard lock(scope.state.mutex);
  int expired = 0;
  for (auto& [token, session] : scope.state.sessions) {
    // Only sessions that were still live are counted: with three sessions, one of them already
    // expired, the answer is 2, and a repeat with no new login answers 0.
    if (!session.expired) ++expired;
    session.expired = true;
  }
  return Answer(200, {{"expired", expired}});
}

// StateView locks state.mutex itself, so the lock must not be taken here as well.
ServedReply ShowState(const RawRequest&, const ControlScope& scope) {
  return Answer(200, StateView(scope.state));
}

// The value of `name` in the target's query, empty when it is not there.
std::string_view QueryValue(std::string_view target, std::string_view name) {
  // start stays on the '?' or '&' in front of the pair being looked at. The result is a view into
  // target, not percent-decoded, and the first matching pair wins.
  size_t start = target.find('?');
  while (start != std::string_view::npos) {
    std::string_view rest = target.substr(start + 1);
    std::string_view pair = rest.substr(0, rest.find('&'));
    // Requiring '=' right behind the name keeps "afterwards=3" from being read as "after".
    if (pair.starts_with(name) && pair.substr(name.size()).starts_with('=')) {
      return pair.substr(name.size() + 1);
    }
    start = target.find('&', start + 1);
  }
  return {};
}

// GET /_sandbox/log?after=N: the lines after N, so the console fetches each line once.
ServedReply ShowLog(const RawRequest& request, const ControlScope& scope) {
  std::string_view text = QueryValue(request.target, "after");
  uint64_t after = 0;
  // Without a value nothing is parsed and after stays 0. Otherwise the whole text must be digits
  // that fit 64 bits: "12x" stops early and "-1" does not parse as unsigned, so both get a 400.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), after);
  if (!text.empty() && (error != std::errc() || end != text.data() + text.size())) {
    return Error(400, "after must be a line number, not '" + std::string(text) + "'");
  }
  return {200, scope.log.After(after)};
}

// A route has either a handler or a file. Control tests file first, so a row with a null answer
// must name one.
struct Route {
  std::string_view path, method;
  ServedReply (*answer)(const RawRequest&, const ControlScope&);
  std::string_view file = {}, content_type = {};  // a file of the console page instead
};

// A path may have several rows, one for each method. A new path also belongs in the text of
// Control's 404 answer.
constexpr Route kRoutes[] = {
    {"/_sandbox/faults", "GET", ListFaults},
    {"/_sandbox/faults", "POST", AddFault},
    {"/_sandbox/faults", "DELETE", ClearFaults},
    {"/_sandbox/state", "GET", ShowState},
    {"/_sandbox/expire-tokens", "POST", ExpireTokens},
    {"/_sandbox/log", "GET", ShowLog},
    {"/_sandbox/", "GET", nullptr, "console.html", "text/html; charset=utf-8"},
    {"/_sandbox/console.js", "GET", nullptr, "console.js", "text/javascript; charset=utf-8"},
    {"/_sandbox/console.css", "GET", nullptr, "console.css", "text/css; charset=utf-8"},
};

// The page runs only its own script and style and talks only to this sandbox, so a text
// from a request that slipped into markup still could not run or send anything away.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self' data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// route.file has to be a name that ConsoleFile knows, as an unknown one yields an empty body under
// status 200.
ServedReply PageFile(const Route& route) {
  return {.http_status = 200,
          .body = std::string(ConsoleFile(route.file)),
          .content_type = std::string(route.content_type),
          .headers = {{"Content-Security-Policy", kContentSecurityPolicy},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Cache-Control", "no-store"}}};
}

}  // namespace

bool IsControlPath(std::string_view path) { return path.starts_with(kPrefix); }

// Takes numeric addresses only, so IsLoopbackHost has to compare "localhost" itself.
bool IsLoopback(std::string_view address) {
  corvane::IpAddress ip;
  switch (corvane::ClassifyHost(address, &ip)) {
    case corvane::HostForm::kIpv4:
      return ip.bytes[0] == 127;
    case corvane::HostForm::kIpv6: {
      // ::1, or 127.x.x.x mapped (::ffff:127.x.x.x)
      const bool zeros_10 = std::all_of(ip.bytes.begin(), ip.bytes.begin() + 10,
                                        [](uint8_t byte) { return byte == 0; });
      const bool zeros_15 = zeros_10 && std::all_of(ip.bytes.begin() + 10, ip.bytes.begin() + 15,
                                                    [](uint8_t byte) { return byte == 0; });
      return (zeros_15 && ip.bytes[15] == 1) ||
             (zeros_10 && ip.bytes[10] == 0xFF && ip.bytes[11] == 0xFF && ip.bytes[12] == 127);
    }
    default:
      return false;
  }
}

namespace {

// Both are views into the text given to SplitHost, which must outlive them.
struct HostParts {
  std::string_view name, port;  // the name without brackets; the port empty when none
};

// "name", "name:port", "[v6]" or "[v6]:port"; a bare IPv6 address is all name. Nothing for
// text that is none of these.
std::optional<HostParts> SplitHost(std::string_view host) {
  // "[::1]:8810" splits into "::1" and "8810". After the bracket only nothing or a colon may
  // follow, so "[::1]x" is refused.
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return std::nullopt;
    return HostParts{host.substr(1, close - 1), rest.empty() ? rest : rest.substr(1)};
  }
  size_t colon = host.rfind(':');
  // The first colon being also the last means there is just one, as in "localhost:8810". "::1" has
  // two and falls through as a name without a port.
  if (colon != std::string_view::npos && host.find(':') == colon) {
    return HostParts{host.substr(0, colon), host.substr(colon + 1)};
  }
  return HostParts{host, {}};
}

bool IsNumericAddress(std::string_view name) {
  const corvane::HostForm form = corvane::ClassifyHost(name);
  return form == corvane::HostForm::kIpv4 || form == corvane::HostForm::kIpv6;
}

// A Host is read as the library reads a URL's host: a number in a form that resolvers read
// differently ("127.0.0.010", "127.1") names no host, whatever it might resolve to.
std::optional<HostParts> SplitReadableHost(std::string_view host) {
  std::optional<HostParts> parts = SplitHost(host);
  if (!parts || corvane::ClassifyHost(parts->name) == corvane::HostForm::kRefused) {
    return std::nullopt;
  }
  return parts;
}

// Ignores case, as host names do. The sizes are compared first because std::equal takes b's length
// on trust, and the casts are needed because tolower is undefined for negative values.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// The port is split off but not looked at; IsSandboxHost is the one that compares it.
bool IsLoopbackHost(std::string_view host) {
  if (host.empty()) return true;
  std::optional<HostParts> parts = SplitReadableHost(host);
  return parts && (parts->name == "localhost" || IsLoopback(parts->name));
}

bool IsSandboxHost(std::string_view host, std::string_view listen_host, int port,
                   int default_port) {
  if (host.empty()) return true;
  std::optional<HostParts> parts = SplitReadableHost(host);
  if (!parts) return false;
  // With port 8810 and default_port 80, "localhost:8810" matches while plain "localhost" means 80
  // and is refused.
  int named_port = default_port;
  if (!parts->port.empty()) {
    auto [end, error] =
        std::from_chars(parts->port.data(), parts->port.data() + parts->port.size(), named_port);
    if (error != std::errc() || end != parts->port.data() + parts->port.size()) return false;
  }
  if (named_port != port) return false;
  bool wildcard = listen_host == "0.0.0.0" || listen_host == "::";
  // Under a wildcard listen_host a numeric address passes, but a name other than localhost does
  // not, unless it equals listen_host.
  return IsLoopbackHost(host) || (!listen_host.empty() && SameName(parts->name, listen_host)) ||
         (wildcard && IsNumericAddress(parts->name));
}

// Holds state.mutex for the whole walk, so the four lists belong to one moment; the caller must
// not hold it already.
Json StateView(State& state) {
  std::lock_guard lock(state.mutex);
  Json payments = Json::array(), refunds = Json::array(), coupons = Json::array();
  Json members = Json::array();
  for (const auto& [trade_no, order] : state.orders) {
    payments.push_back({{"tradeNo", trade_no},
                        {"channel", order.channel},
                        {"payStatus", PayStatusText(order)},
                        {"totalFee", YuanText(order.total_fen)},
                        {"refundedFee", YuanText(order.refunded_fen)},
                        {"transactionId", order.transaction_id}});
    for (const auto& [refund_no, reply] : order.refund_replies) {
      // The refunded amount is read back out of the stored reply, so each entry of refund_replies
      // has to be JSON text with a refundFee.
      refunds.push_back({{"tradeNo", trade_no},
                         {"refundNo", refund_no},
                         {"refundFee", Json::parse(reply)["refundFee"]}});
    }
  }
  for (const CardCode& code : state.card_codes) {
    if (code.consumed) {
      coupons.push_back({{"cardId", code.card_id}, {"code", code.code}, {"openId", code.open_id}});
    }
  }
  for (const Member& member : state.members) members.push_back(MemberRow(member));
  return {
      {"payments", payments}, {"refunds", refunds}, {"couponsUsed", coupons}, {"members", members}};
}

// The peer address and the Host are both checked because a browser on this machine is a loopback
// peer even when it shows another site's page.
ServedReply Control(const RawRequest& request, const ControlScope& scope) {
  if (!IsLoopback(request.peer)) {
    return Error(403, "the /_sandbox/ endpoints answer loopback peers only, not " + request.peer);
  }
  if (!IsLoopbackHost(request.host)) {
    return Error(403,
                 "the /_sandbox/ endpoints answer requests for 127.0.0.1, [::1] or "
                 "localhost only, not for Host '" +
                     request.host + "'");
  }
  // Whatever is not GET needs the header, so a handler that changes something must not be routed
  // under GET.
  if (request.method != "GET" && request.control != "1") {
    return Error(403, "a request that changes the sandbox needs the header X-Sandbox-Control: 1");
  }
  // Separates a wrong method from a wrong path: DELETE on /_sandbox/log matches a row's path but
  // not its method and gets 405, while a path in no row gets 404.
  bool known_path = false;
  for (const Route& route : kRoutes) {
    if (route.path != request.path) continue;
    if (route.method == request.method) {
      return route.file.empty() ? route.answer(request, scope) : PageFile(route);
    }
    known_path = true;
  }
  if (known_path) return Error(405, request.method + " is not answered on " + request.path);
  return Error(404, "unknown path '" + request.path +
                        "': /_sandbox/ (the console), /_sandbox/faults, /_sandbox/state, "
                        "/_sandbox/log, /_sandbox/expire-tokens");
}

}  // namespace sandbox
