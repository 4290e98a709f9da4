// What a host text is, read one way only and without the operating system: resolvers and
// URL parsers disagree on numbers (getaddrinfo reads "127.0.0.010" as octal, "127.1" and
// "2130706433" as 127.0.0.1), so the library accepts only the forms every reader agrees on,
// and refuses the rest before anything is resolved, connected or compared with a
// certificate.
#ifndef CORVANE_UTIL_HOST_NAME_H
#define CORVANE_UTIL_HOST_NAME_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane {

enum class HostForm {
  kName,     // a DNS name, for the resolver
  kIpv4,     // a dotted-quad literal
  kIpv6,     // an IPv6 literal, without brackets
  kRefused,  // none of these, or a number written in a form only some readers take
};

struct IpAddress {
  std::array<uint8_t, 16> bytes{};  // network order; the first size are used
  size_t size = 0;                  // 4 or 16
};

namespace host_name_internal {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly four decimal octets 0..255 without leading zeros.
inline bool ParseIpv4(std::string_view text, uint8_t* out) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
    size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && digits < 4 && IsDigit(text[digits])) {
      value = value * 10 + static_cast<unsigned>(text[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[0] == '0')) return false;
    out[part] = static_cast<uint8_t>(value);
    text.remove_prefix(digits);
  }
  return text.empty();
}

// Groups of 1-4 hex digits, at most one "::" standing for at least one zero group, and
// optionally a dotted quad as the last two groups. No zone ("%eth0"): a zone is a property
// of this machine, not part of an address a certificate or a peer could name.
inline bool ParseIpv6(std::string_view text, uint8_t* out) {
  uint8_t bytes[16] = {};
  int groups = 0;   // 16-bit groups written
  int gap_at = -1;  // where "::" stands, in groups
  if (text.starts_with("::")) {
    gap_at = 0;
    text.remove_prefix(2);
  } else if (text.starts_with(':')) {
    return false;
  }
  while (!text.empty()) {
    size_t digits = 0;
    unsigned value = 0;
    while (digits < text.size() && digits < 5 && HexValue(text[digits]) >= 0) {
      value = value * 16 + static_cast<unsigned>(HexValue(text[digits]));
      ++digits;
    }
    if (digits < text.size() && text[digits] == '.') {
      // The dotted quad ends the address and takes two groups.
      if (groups > 6 || !ParseIpv4(text, bytes + 2 * groups)) return false;
      groups += 2;
      text = {};
      break;
    }
    if (digits == 0 || digits > 4 || groups == 8) return false;
    bytes[2 * groups] = static_cast<uint8_t>(value >> 8);
    bytes[2 * groups + 1] = static_cast<uint8_t>(value);
    ++groups;
    text.remove_prefix(digits);
    if (text.empty()) break;
    if (text.front() != ':') return false;
    text.remove_prefix(1);
    if (text.starts_with(':')) {
      if (gap_at >= 0) return false;
      gap_at = groups;
      text.remove_prefix(1);
    } else if (text.empty()) {
      return false;  // a single trailing ':'
    }
  }
  if (gap_at < 0 ? groups != 8 : groups > 7) return false;
  // Move the groups after the gap to the end.
  const int tail = groups - (gap_at < 0 ? groups : gap_at);
  uint8_t* const p = out;
  for (int i = 0; i < 16; ++i) p[i] = 0;
  const int head = groups - tail;
  for (int i = 0; i < 2 * head; ++i) p[i] = bytes[i];
  for (int i = 0; i < 2 * tail; ++i) p[16 - 2 * tail + i] = bytes[2 * head + i];
  return true;
}

// A label a resolver could read as a number: all decimal digits, or "0x" and hex digits.
inline bool IsNumericLabel(std::string_view label) {
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X')) {
    for (char c : label.substr(2)) {
      if (HexValue(c) < 0) return false;
    }
    return true;
  }
  for (char c : label) {
    if (!IsDigit(c)) return false;
  }
  return !label.empty();
}

// Labels of 1-63 letters, digits, '-' and '_', not starting or ending with '-', joined by
// single dots, 253 characters at most, and no number for its last label.
inline bool IsDnsName(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  std::string_view last;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('.', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view label = text.substr(start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!letter && !IsDigit(c) && c != '-' && c != '_') return false;
    }
    last = label;
    start = end + 1;
  }
  return !IsNumericLabel(last);
}

inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace host_name_internal

// The form of host (an IPv6 literal without its brackets), and for a literal its address in
// *address when given. Names: see IsDnsName above; '_' is allowed, as resolvers and
// intranet names have it, but nothing outside ASCII (an international name comes in its
// xn-- form), no empty label and no trailing dot.
inline HostForm ClassifyHost(std::string_view host, IpAddress* address = nullptr) {
  using namespace host_name_internal;
  IpAddress parsed;
  if (ParseIpv4(host, parsed.bytes.data())) {
    parsed.size = 4;
    if (address) *address = parsed;
    return HostForm::kIpv4;
  }
  if (host.find(':') != std::string_view::npos) {
    if (!ParseIpv6(host, parsed.bytes.data())) return HostForm::kRefused;
    parsed.size = 16;
    if (address) *address = parsed;
    return HostForm::kIpv6;
  }
  return IsDnsName(host) ? HostForm::kName : HostForm::kRefused;
}

// Whether a DNS name a certificate presents (a subject alternative name) names host, a DNS
// name: equal but for ASCII case, or, as RFC 6125 allows a wildcard, "*" as the whole
// left-most label standing for exactly one label of host, with at least two labels after
// it ("*.example.com", never "*.com" or "f*.example.com").
inline bool CertificateNameMatches(std::string_view presented, std::string_view host) {
  using namespace host_name_internal;
  if (presented.empty() || host.empty()) return false;
  if (!presented.starts_with("*.")) {
    return presented.find('*') == std::string_view::npos && SameNoCase(presented, host);
  }
  const std::string_view rest = presented.substr(1);  // ".example.com"
  if (rest.find('*') != std::string_view::npos || rest.find('.', 1) == std::string_view::npos ||
      rest.back() == '.') {
    return false;
  }
  const size_t dot = host.find('.');
  return dot != std::string_view::npos && dot > 0 && SameNoCase(host.substr(dot), rest);
}

}  // namespace corvane

#endif  // CORVANE_UTIL_HOST_NAME_H
