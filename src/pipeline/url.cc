/*
 * Splits a raw URL into the pieces a connection and a request need, and formats hosts and URLs for
 * other texts. ParseHttpUrl narrows string views step by step, from scheme to authority to host
 * and port, and copies into the HttpUrl only once every check has passed, so a refused URL yields
 * no partial result. WithoutCredentials doesn't parse at all, so it also works on text that
 * ParseHttpUrl refuses. Nothing here keeps state between calls.
 */
#include "pipeline/url.h"

#include <algorithm>
#include <charconv>

#include "util/host_name.h"

namespace corvane {

namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xE4 would be negative there and
// count as a control character.
bool HasUnsafeCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

// Only text is folded to lower case, so prefix must already be lower case, as in kSchemes.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != prefix[i]) return false;
  }
  return true;
}

struct Scheme {
  std::string_view prefix;
  bool tls;
  uint16_t default_port;
};
constexpr Scheme kSchemes[] = {{"http://", false, 80}, {"https://", true, 443}};

// The number must fill the whole text: "80a" stops early, "+80" doesn't parse, and 0 and 65536 are
// out of range. Leading zeros pass, so "0080" gives 80.
std::optional<uint16_t> ParsePort(std::string_view text, uint16_t default_port) {
  if (text.empty()) return default_port;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

std::optional<HttpUrl> ParseHttpUrl(std::string_view raw) {
  std::string_view url = raw.substr(0, raw.find('#'));
  // Declared outside the block because url, and every view cut from it below, may point into this
  // string until the function returns.
  std::string with_slashes;  // only for the rare URL with backslashes
  if (url.find('\\') != std::string_view::npos) {
    with_slashes = url;
    std::replace(with_slashes.begin(), with_slashes.end(), '\\', '/');
    url = with_slashes;
  }
  if (HasUnsafeCharacter(url)) return std::nullopt;
  const Scheme* scheme =
      std::find_if(std::begin(kSchemes), std::end(kSchemes),
                   [&](const Scheme& s) { return StartsWithNoCase(url, s.prefix); });
  if (scheme == std::end(kSchemes)) return std::nullopt;

  std::string_view rest = url.substr(scheme->prefix.size());
  // A missing character gives npos, the largest size_t, so min picks whichever exists; with
  // neither, the authority is all of rest.
  const size_t authority_end = std::min(rest.find('/'), rest.find('?'));
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view target =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // Credentials in the URL are never sent.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }

  std::string_view host = authority;
  std::string_view port_text;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
    if (!after.empty()) port_text = after.substr(1);
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
    if (port_text.empty()) return std::nullopt;
  }
  // Brackets hold an IPv6 literal and nothing else; anything else must be a DNS name or a
  // dotted quad (an unbracketed IPv6 literal has been split at its last ':' and fails here).
  const HostForm form = ClassifyHost(host);
  if (form == HostForm::kRefused || (form == HostForm::kIpv6) != authority.starts_with('[')) {
    return std::nullopt;
  }
  const std::optional<uint16_t> port = ParsePort(port_text, scheme->default_port);
  if (!port) return std::nullopt;

  HttpUrl result;
  result.tls = scheme->tls;
  result.host = host;
  result.port = *port;
  const bool bracketed = authority.starts_with('[');
  if (bracketed) result.host_header += '[';
  result.host_header += host;
  if (bracketed) result.host_header += ']';
  // The default depends on the scheme: port 443 is left out for https but written for http, as
  // "host:443".
  if (*port != scheme->default_port) result.host_header.append(":").append(std::to_string(*port));
  if (!target.starts_with('/')) result.target += '/';
  result.target += target;
  return result;
}

// A colon is enough to tell an IPv6 literal, since names and dotted quads have none; host must
// come without brackets.
std::string Authority(const std::string& host, uint16_t port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string WithoutCredentials(std::string_view url) {
  const size_t at = url.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  const size_t scheme_end = url.substr(0, at).find("://");
  const size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  return std::string(url.substr(0, start)) + "***" + std::string(url.substr(at));
}

}  // namespace corvane
