#include "settings/settings.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>
#include <vector>

#include "pipeline/url.h"
#include "util/bytes.h"
#include "util/host_name.h"

namespace corvane {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Returns a view into the caller's text, so it lives no longer than that text. Text that is all
// blanks comes back empty.
std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// stay as they are.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The line (1-based) of the first byte that is no part of well-formed UTF-8; 0 for none.
int FirstInvalidUtf8Line(std::string_view text) {
  int line = 1;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t left = text.size();
  while (left > 0) {
    bool ok = false;
    const size_t step = Utf8Step(p, left, &ok);
    if (!ok) return line;
    if (*p == '\n') ++line;
    p += step;
    left -= step;
  }
  return 0;
}

// Whole decimal digits only, in [low, high].
std::optional<unsigned> Whole(std::string_view text, unsigned low, unsigned high) {
  unsigned value = 0;
  // Demanding a digit first keeps out signs and blanks as well as empty text.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses "30s", where parsing stops at the "s". A number too big for unsigned
  // sets error instead of wrapping, so it can't slip into the range.
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// Spelled-out ranges keep this to ASCII. An isalnum call would depend on the locale and is
// undefined for negative char values.
bool IsServiceId(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (char c : text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// Accepts both separators on every platform, so a settings file is read the same way everywhere.
bool IsAbsolute(std::string_view path) {
  if (path.starts_with('/') || path.starts_with('\\')) return true;
  // A drive: "C:\..." or "C:/...".
  return path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/') &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// A relative path counts from the settings file's folder, not from the working directory: "ca.pem"
// named in "/etc/app/x.ini" becomes "/etc/app/ca.pem". FolderOf keeps the final separator, so
// plain joining is enough.
std::string Resolved(std::string_view path, const std::string& settings_path) {
  if (IsAbsolute(path)) return std::string(path);
  return FolderOf(settings_path) + std::string(path);
}

// The scheme and authority of an endpoint, and nothing more: no path, query, fragment or
// credentials, since the library appends the path itself.
std::optional<std::string> Endpoint(std::string_view value) {
  const size_t scheme_end = value.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string_view authority = value.substr(scheme_end + 3);
  if (authority.find_first_of("/?#\\@") != std::string_view::npos) return std::nullopt;
  if (!ParseHttpUrl(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> PercentDecoded(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both hex digits must lie inside the text: "%41" passes, while "%4" at the end fails here
    // before anything is read past the view.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexDigitValue(text[i + 1]), low = HexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded += static_cast<char>(high * 16 + low);
    // Skips the two digits; the loop's own ++i skips the percent sign. For "p%40ss" this gives
    // "p@ss".
    i += 2;
  }
  return decoded;
}

// http://[user:password@]host:port, with at most a "/" after it.
std::optional<ProxySettings> Proxy(std::string_view value, std::string* why) {
  constexpr std::string_view kScheme = "http://";
  if (Lower(value.substr(0, kScheme.size())) != kScheme) {
    *why = "the proxy must be http://[user:password@]host:port";
    return std::nullopt;
  }
  std::string_view rest = value.substr(kScheme.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  // Before the last '@' only credentials can stand: a '/' there is a password a URL parser
  // would read as a path, and the host as a part of it.
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos &&
      rest.substr(0, at).find_first_of("/?#\\") != std::string_view::npos) {
    *why =
        "the proxy's user and password must be percent-encoded: '/' as %2F, '?' as %3F, '#' as "
        "%23, '\\' as %5C";
    return std::nullopt;
  }
  if (rest.find_first_of("/?#\\") != std::string_view::npos) {
    *why = "the proxy URL has a path";
    return std::nullopt;
  }
  ProxySettings proxy;
  if (at != std::string_view::npos) {
    const std::string_view user_info = rest.substr(0, at);
    const size_t colon = user_info.find(':');
    std::optional<std::string> user = PercentDecoded(user_info.substr(0, colon));
    std::optional<std::string> password = colon == std::string_view::npos
                                              ? std::string()
                                              : PercentDecoded(user_info.substr(colon + 1));
    if (!user || !password || user->empty() || colon == std::string_view::npos) {
      *why = "the proxy's credentials must be user:password, percent-encoded";
      return std::nullopt;
    }
    proxy.credentials = *user + ":" + *password;
    rest.remove_prefix(at + 1);
  }
  const std::string host_port(rest);
  const std::optional<HttpUrl> url = ParseHttpUrl("http://" + host_port);
  const size_t colon = host_port.rfind(':');
  const bool has_port =
      colon != std::string::npos && host_port.find(']', colon) == std::string::npos;
  if (!url || !has_port) {
    *why = "the proxy needs a host and a port";
    return std::nullopt;
  }
  proxy.host = Lower(url->host);
  proxy.port = url->port;
  return proxy;
}

// The hosts a bypass list names, apart by commas or blanks, lower case. Each must be able to
// match a host a URL names (see ProxySettings): a DNS name, an IP address (IPv6 without
// brackets, as URL hosts are compared), or ".domain" for the names under a DNS name.
// Anything else never matches, which an operator would learn only from a proxy's log: the
// entry that cannot, and why, in *bad and *why.
std::optional<std::vector<std::string>> BypassList(std::string_view value, std::string* bad,
                                                   std::string* why) {
  std::vector<std::string> hosts;
  size_t start = 0;
  while (start <= value.size()) {
    const size_t end = std::min(value.find_first_of(", \t", start), value.size());
    std::string entry = Lower(value.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    const bool domain = entry.starts_with('.');
    const HostForm form = ClassifyHost(std::string_view(entry).substr(domain ? 1 : 0));
    if (domain ? form == HostForm::kName : form != HostForm::kRefused) {
      hosts.push_back(std::move(entry));
      continue;
    }
    if (entry.find(';') != std::string::npos) {
      *why = "the entries are apart by commas or spaces, not ';'";
    } else if (domain) {
      *why = "a .domain entry takes the names under a DNS name, and an IP address is in none";
    } else if (entry.find(':') != std::string::npos) {
      *why = "an entry is a host without a port (an IPv6 address without brackets)";
    } else {
      *why = "an entry is a DNS name, an IP address or .domain";
    }
    *bad = std::move(entry);
    return std::nullopt;
  }
  return hosts;
}

// A [meanings] list: words apart by ';', blanks around each dropped, or "none" for no word.
// The ',' and '"' the build settings refuse are refused here too: "2001,2002" would be one
// word that no code ever equals.
std::optional<std::vector<std::string>> MeaningWords(std::string_view value) {
  std::vector<std::string> words;
  if (value == kNoMeaning) return words;
  size_t start = 0;
  while (start <= value.size()) {
    const size_t end = std::min(value.find(';', start), value.size());
    const std::string_view word = Trimmed(value.substr(start, end - start));
    if (word.empty() || word == kNoMeaning || word.find_first_of(",\"") != std::string::npos) {
      return std::nullopt;
    }
    words.emplace_back(word);
    start = end + 1;
  }
  return words;
}

// The [meanings] list of that name; null for none.
const MeaningListName* MeaningListNamed(std::string_view name) {
  for (const MeaningListName& list : kMeaningLists) {
    if (list.name == name) return &list;
  }
  return nullptr;
}

std::optional<LogLevel> Level(std::string_view value) {
  if (value == "off") return LogLevel::kOff;
  if (value == "calls") return LogLevel::kCalls;
  if (value == "debug") return LogLevel::kDebug;
  return std::nullopt;
}

struct Reader {
  Reader(const std::string& file, const Settings& defaults) : path(file), settings(defaults) {}

  const std::string& path;
  Settings settings;
  std::optional<SettingsError> error;
  int line = 0;
  std::string section;
  std::set<std::string> seen;  // "section.key"
  int require_line = 0;
  int bypass_line = 0;
  int level_line = 0;
  std::vector<std::string> bypass;
  int meaning_lines[std::size(kMeaningLists)] = {};  // 0: the list is the defaults'

  // Returns false so that a caller can fail in one return statement. Without at, the error gets
  // the current line; an at of 0 is kept, and SettingsError::Text then leaves the line out.
  bool Fail(std::string problem, int at = -1) {
    error = SettingsError{path, at < 0 ? line : at, std::move(problem)};
    return false;
  }
  bool Bad(std::string_view key, std::string_view value, std::string_view wanted) {
    return Fail("bad value '" + std::string(value) + "' for " + std::string(key) + " in [" +
                section + "]: " + std::string(wanted));
  }

  bool Line(std::string_view raw) {
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string_view text = Trimmed(raw);
    if (text.empty() || text.starts_with(';') || text.starts_with('#')) return true;
    for (char c : text) {
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return Fail("a control character");
    }
    if (text.starts_with('[')) {
      if (!text.ends_with(']')) return Fail("a section line must be [name]");
      const std::string name(Trimmed(text.substr(1, text.size() - 2)));
      static const std::set<std::string> kSections = {"service", "timeouts", "tls",
                                                      "proxy",   "log",      "meanings"};
      if (!kSections.count(name)) return Fail("unknown section [" + name + "]");
      section = name;
      return true;
    }
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
      return Fail("not a [section], key=value or comment line");
    }
    const std::string key(Trimmed(text.substr(0, equals)));
    const std::string_view value = Trimmed(text.substr(equals + 1));
    if (section.empty()) return Fail("key '" + key + "' before any [section]");
    if (!seen.insert(section + "." + key).second) {
      return Fail("key '" + key + "' given twice in [" + section + "]");
    }
    return Key(key, value);
  }

  bool Key(const std::string& key, std::string_view value) {
    const std::string where = key + "' in [" + section + "]";
    const bool known =
        (section == "service" &&
         (key == "endpoint" || key == "primary_service_id" || key == "secondary_service_id")) ||
        (section == "timeouts" && (key == "connect_seconds" || key == "io_seconds")) ||
        (section == "tls" && (key == "ca_file" || key == "require")) ||
        (section == "proxy" && (key == "url" || key == "bypass")) ||
        (section == "meanings" && MeaningListNamed(key)) ||
        (section == "log" &&
         (key == "file" || key == "level" || key == "max_kb" || key == "personal"));
    if (!known) return Fail("unknown key '" + where);
    if (value.empty()) return Fail("no value for '" + where);
    if (section == "meanings") return Meaning(key, value);

    if (key == "endpoint") {
      const std::optional<std::string> endpoint = Endpoint(value);
      if (!endpoint)
        return Bad(key, WithoutCredentials(value),
                   "http:// or https:// and host[:port], without a path");
      settings.service.endpoint = *endpoint;
    } else if (key == "primary_service_id" || key == "secondary_service_id") {
      if (!IsServiceId(value)) return Bad(key, value, "1 to 64 ASCII letters and digits");
      (key == "primary_service_id" ? settings.service.primary_service_id
                                   : settings.service.secondary_service_id) = value;
    } else if (key == "connect_seconds" || key == "io_seconds") {
      const std::optional<unsigned> seconds = Whole(value, 1, 3600);
      if (!seconds) return Bad(key, value, "whole seconds from 1 to 3600");
      (key == "connect_seconds" ? settings.transport.connect_seconds
                                : settings.transport.io_seconds) = *seconds;
    } else if (key == "ca_file" || key == "file") {
      std::string& target = key == "ca_file" ? settings.ca_file : settings.log.file;
      target = Resolved(value, path);
      (key == "ca_file" ? settings.ca_file_line : settings.log_file_line) = line;
    } else if (key == "require") {
      if (value != "yes" && value != "no") return Bad(key, value, "yes or no");
      settings.transport.require_tls = value == "yes";
      require_line = line;
    } else if (key == "url") {
      std::string why;
      std::optional<ProxySettings> proxy = Proxy(value, &why);
      if (!proxy) return Bad(key, WithoutCredentials(value), why);
      settings.transport.proxy = std::move(*proxy);
    } else if (key == "bypass") {
      std::string entry, why;
      std::optional<std::vector<std::string>> hosts = BypassList(value, &entry, &why);
      if (!hosts) return Bad(key, entry, why);
      bypass = std::move(*hosts);
      bypass_line = line;
    } else if (key == "level") {
      const std::optional<LogLevel> level = Level(value);
      if (!level) return Bad(key, value, "off, calls or debug");
      settings.log.level = *level;
      level_line = line;
    } else if (key == "max_kb") {
      const std::optional<unsigned> kb = Whole(value, 1, 1048576);
      if (!kb) return Bad(key, value, "whole kilobytes from 1 to 1048576");
      settings.log.max_kb = *kb;
    } else if (key == "personal") {
      if (value != "mask" && value != "keep") return Bad(key, value, "mask or keep");
      settings.log.keep_personal = value == "keep";
    }
    return true;
  }

  bool Meaning(const std::string& key, std::string_view value) {
    const MeaningListName& list = *MeaningListNamed(key);
    std::optional<std::vector<std::string>> words = MeaningWords(value);
    if (!words) {
      return Bad(key, value,
                 "words apart by ';', none of them empty or holding ',' or '\"', or none");
    }
    if (words->empty() && list.list == &PayMeanings::paid_states) {
      return Bad(key, value, "a paid sale would never be seen: name at least one payStatus");
    }
    settings.meanings.*list.list = std::move(*words);
    meaning_lines[&list - kMeaningLists] = line;
    return true;
  }

  // Lists of one kind hold no word in common, where the file named one of the two.
  bool MeaningsApart() {
    const size_t count = std::size(kMeaningLists);
    for (size_t i = 0; i < count; ++i) {
      for (size_t j = i + 1; j < count; ++j) {
        const MeaningListName &a = kMeaningLists[i], &b = kMeaningLists[j];
        if (a.pay_states != b.pay_states || meaning_lines[i] + meaning_lines[j] == 0) continue;
        const std::vector<std::string>& other = settings.meanings.*b.list;
        for (const std::string& word : settings.meanings.*a.list) {
          if (std::find(other.begin(), other.end(), word) == other.end()) continue;
          const auto named = [&](size_t k) {
            return (meaning_lines[k] == 0 ? "the build's " : "") +
                   std::string(kMeaningLists[k].name);
          };
          return Fail(named(i) + " and " + named(j) + " in [meanings] both hold '" + word + "'",
                      std::max(meaning_lines[i], meaning_lines[j]));
        }
      }
    }
    return true;
  }

  // What only the whole file shows.
  bool Finish() {
    if (!MeaningsApart()) return false;
    if (bypass_line != 0) {
      if (!settings.transport.proxy) return Fail("bypass= without a proxy url=", bypass_line);
      settings.transport.proxy->bypass = std::move(bypass);
    }
    // A level with no file would log nothing, and say so nowhere.
    if (level_line != 0 && settings.log.file.empty()) {
      return Fail("level= without a log file=", level_line);
    }
    if (settings.transport.require_tls &&
        Lower(settings.service.endpoint.substr(0, 8)) != "https://") {
      return Fail("require=yes, but the endpoint " + WithoutCredentials(settings.service.endpoint) +
                      " is not https",
                  require_line);
    }
    return true;
  }
};

}  // namespace

std::string SettingsError::Text() const {
  std::string text = "settings file " + file;
  if (line > 0) text += ", line " + std::to_string(line);
  return text + ": " + problem;
}

// Keeps the last separator, of either kind. A bare file name gives an empty string.
std::string FolderOf(const std::string& path) {
  const size_t end = path.find_last_of("/\\");
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

// Writes *settings only on success, so after an error the caller's value is untouched. Empty text
// is valid and yields the defaults, provided they pass Finish.
std::optional<SettingsError> ParseSettings(std::string_view text, const std::string& path,
                                           const Settings& defaults, Settings* settings) {
  Reader reader(path, defaults);
  // Left in place, the mark would stick to the first line, and a "[service]" there would no longer
  // begin with "[".
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  if (const int bad = FirstInvalidUtf8Line(text); bad != 0) {
    return SettingsError{path, bad, "not UTF-8 text"};
  }
  size_t start = 0;
  // With <=, the piece after the last newline is read too, even when it is empty; start then moves
  // past the size and ends the loop.
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    ++reader.line;
    if (!reader.Line(text.substr(start, end - start))) return reader.error;
    start = end + 1;
  }
  if (!reader.Finish()) return reader.error;
  *settings = std::move(reader.settings);
  return std::nullopt;
}

}  // namespace corvane
