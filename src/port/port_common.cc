// The parts of the port that need no operating system.
#include <algorithm>
#include <array>
#include <utility>

#include "port/port.h"
#include "port/port_internal.h"
#include "util/bytes.h"
#include "util/host_name.h"

namespace corvane::port {

// A draw below 2^32 mod bound is thrown away. For a bound of 10, -bound wraps to 4294967286, whose
// remainder is 6, so 0 to 5 are redrawn and the 4294967290 values left fall evenly on the ten
// results.
uint32_t RandomBelow(uint32_t bound) {
  // Also keeps a bound of 0 away from the remainder below, which would divide by zero.
  if (bound <= 1) return 0;
  // Values below 2^32 mod bound would make the low results likelier; draw again instead.
  const uint32_t reject_below = static_cast<uint32_t>(-bound) % bound;
  for (;;) {
    uint32_t r = 0;
    if (!internal::OsRandom(&r, sizeof r)) return 0;
    if (r >= reject_below) return r % bound;
  }
}

bool RandomBytes(void* data, size_t size) { return internal::OsRandom(data, size); }

// Adds up whole steps and stops before the one that would pass max_bytes. For "a" followed by a
// three-byte character and a limit of 3, it keeps 1, since 1 + 3 is too many.
size_t internal::Utf8CutLength(std::string_view utf8, size_t max_bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t kept = 0;
  // Utf8Step needs somewhere to report malformed input; the cut counts such a step like any other
  // and does not read the flag.
  bool ok = true;
  while (kept < utf8.size()) {
    const size_t step = Utf8Step(p + kept, utf8.size() - kept, &ok);
    if (kept + step > max_bytes) break;
    kept += step;
  }
  return kept;
}

std::string internal::RefusedHostText(const std::string& host) {
  return "cannot resolve " + host +
         ": not a DNS name, a dotted quad of decimal octets nor an IPv6 address";
}

// Only words the failure: a CN that matches host changes the text returned, not the outcome. With
// no CNs the last text is used.
std::string internal::MisnamedText(const std::string& host,
                                   const std::vector<std::string>& subject_cns) {
  IpAddress ip;
  const HostForm form = ClassifyHost(host, &ip);
  for (const std::string& cn : subject_cns) {
    IpAddress cn_ip;
    // For an address, the form is compared as well as the bytes, so a CN of another form does not
    // count as the same host.
    const bool names_host = form == HostForm::kName
                                ? CertificateNameMatches(cn, host)
                                : ClassifyHost(cn, &cn_ip) == form && cn_ip.bytes == ip.bytes;
    if (names_host) {
      return "the certificate of " + host +
             " names it only in its subject CN, not in a subject alternative name";
    }
  }
  return "the certificate of " + host + " does not verify: it names another " +
         (form == HostForm::kName ? "host" : "address");
}

FileRead ReadWholeFile(const std::string& utf8_path, size_t max_bytes, std::string* text) {
  FileRead fault = FileRead::kFailed;
  const intptr_t file = internal::OpenRegularFile(utf8_path, internal::FileUse::kRead, &fault);
  if (file == -1) return fault;
  std::string bytes;
  FileRead read;
  // Reading may throw when memory runs out, and the handle has no owner that would close it, so
  // both ways out close it by hand.
  try {
    read = internal::ReadFromStart(file, max_bytes, &bytes);
  } catch (...) {
    internal::CloseFile(file);
    throw;
  }
  internal::CloseFile(file);
  if (read == FileRead::kRead) *text = std::move(bytes);
  return read;
}

// Works on the text of the path alone and opens nothing. "C:/till/com1.log" becomes
// "C:\till\com1.log", then "com1", then "COM1", and is a device.
bool internal::NamesWindowsDevice(std::string_view utf8_path) {
  std::string path(utf8_path);
  std::replace(path.begin(), path.end(), '/', '\\');
  const auto upper = [](std::string text) {
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
  };
  const auto drive = [](std::string_view text) {
    return text.size() >= 2 &&
           ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
           text[1] == ':';
  };
  if (path.starts_with("\\\\.\\") || path.starts_with("\\??\\")) return true;
  if (path.starts_with("\\\\?\\")) {
    const std::string_view rest = std::string_view(path).substr(4);
    // "\\?\C:\x" goes on to the check of its last part, while "\\?\C:" with no backslash after it
    // is taken for a device.
    const bool file = (drive(rest) && rest.size() >= 3 && rest[2] == '\\') ||
                      upper(std::string(rest.substr(0, 4))) == "UNC\\";
    if (!file) return true;
  }
  // The last part ("C:NUL" is NUL too), up to its first '.' or ':', trailing spaces aside.
  const size_t slash = path.find_last_of('\\');
  std::string_view last = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  // Must come before the cut at ':', which would otherwise leave only "C" of "C:NUL".
  if (slash == std::string::npos && drive(last)) last.remove_prefix(2);
  last = last.substr(0, last.find_first_of(".:"));
  while (last.ends_with(' ')) last.remove_suffix(1);
  const std::string name = upper(std::string(last));
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kNames.begin(), kNames.end(), name) != kNames.end()) return true;
  if (!name.starts_with("COM") && !name.starts_with("LPT")) return false;
  // The whole remainder must be one digit: "COM1" is a device, "COM10" and "COMMON" are not.
  const std::string_view number = std::string_view(name).substr(3);
  // A digit, or a superscript one, two or three in UTF-8.
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

// The deadline given to Connect stays on the connection, so it bounds the handshake too. Whichever
// step fails fills failure.
std::unique_ptr<Connection> ConnectTls(const std::string& host, uint16_t port, Deadline deadline,
                                       NetFailure* failure) {
  std::unique_ptr<Connection> plain = Connect(host, port, deadline, failure);
  if (!plain) return nullptr;
  return StartTls(std::move(plain), host, port, failure);
}

}  // namespace corvane::port
