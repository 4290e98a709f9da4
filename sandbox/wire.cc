/*
 * Takes a request apart in the order its layers are wrapped: ParseQuery reads the target,
 * ParseEnvelope the body, DecryptMessage opens the encrypted text and ParseMessage turns it into
 * JSON. SignatureOf and CheckSignature tie the query to the decrypted text, so they need the
 * results of both. CheckKeys and CheckStringValues serve the envelope and the message alike, and
 * the word passed as their where argument picks the status. The functions keep no state between
 * requests; a fault leaves through Refuse as an exception, so a value that is returned has passed
 * its check.
 */
#include "wire.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <regex>

#include "port/port.h"
#include "util/base64.h"

namespace sandbox {

void Refuse(const char* status, std::string message) { throw Refusal{status, std::move(message)}; }

namespace {

// Keeps empty parts, so "a&" gives "a" and "", and an empty text gives one empty part. The views
// point into text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t end = text.find(separator, start);
    // In the last part end is npos; the oversized length is cut by substr to what remains.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

struct QueryRule {
  const char* name;
  std::regex pattern;
  const char* form;
};

// Built once, on first use, since compiling the patterns is costly. The array order is the order
// demanded on the wire, and Field must list its members in the same order. The nonce's 38
// characters are 32 hex digits, 4 hyphens and 2 braces.
const std::array<QueryRule, 4>& QueryRules() {
  static const std::array<QueryRule, 4> rules{{
      {"nonce", std::regex(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})"),
       "a GUID in upper-case registry form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, 38 "
       "characters, braces and hyphens not percent-encoded"},
      {"timestamp", std::regex("[0-9]{1,18}"), "a decimal number of seconds"},
      {"signature", std::regex("[0-9A-F]{40}"), "40 upper-case hexadecimal digits"},
      {"rnd", std::regex("[0-9]{6}"), "exactly 6 decimal digits"},
  }};
  return rules;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string* Field(Query& query, size_t index) {
  std::string* fields[] = {&query.nonce, &query.timestamp, &query.signature, &query.rnd};
  return fields[index];
}

// Checks the name before the value, so a swapped pair is reported as an order fault and not as a
// malformed value. The value is stored only once it has matched.
void CheckQueryPair(std::string_view pair, size_t index, Query& query) {
  const QueryRule& rule = QueryRules()[index];
  size_t equals = pair.find('=');
  std::string_view name = pair.substr(0, equals);
  if (name != rule.name) {
    Refuse(check_status::kQuery, "query parameter " + std::to_string(index + 1) + " must be " +
                                     rule.name + ", found " + Quoted(name) +
                                     " (order: nonce, timestamp, signature, rnd)");
  }
  // A pair without '=' yields its whole text as the name and an empty value, which no pattern
  // accepts.
  std::string value(equals == std::string_view::npos ? "" : pair.substr(equals + 1));
  // Uses regex_match, which must cover the whole value; a search would let extra characters
  // through.
  if (!std::regex_match(value, rule.pattern)) {
    Refuse(check_status::kQuery, std::string("query parameter ") + rule.name + " must be " +
                                     rule.form + ", found " + Quoted(value));
  }
  *Field(query, index) = value;
}

}  // namespace

Query ParseQuery(std::string_view target) {
  size_t question = target.find('?');
  // A target that ends in '?' counts as having no query, just like one without the mark.
  if (question == std::string_view::npos || question + 1 == target.size()) {
    Refuse(check_status::kQuery,
           "the query string is missing: expected ?nonce=...&timestamp=...&signature=...&rnd=...");
  }
  std::vector<std::string_view> pairs = Split(target.substr(question + 1), '&');
  // Must come before the loop, which uses the position in pairs as an index into the four rules.
  if (pairs.size() != QueryRules().size()) {
    Refuse(check_status::kQuery, "the query string has " + std::to_string(pairs.size()) +
                                     " parameters; expected exactly nonce, timestamp, "
                                     "signature, rnd, joined by '&' with none after the last");
  }
  Query query;
  for (size_t i = 0; i < pairs.size(); ++i) CheckQueryPair(pairs[i], i, query);
  // The pattern allows at most 18 digits, so stoll cannot overflow. For example, 120 passes and
  // 121 leaves 1.
  if (std::stoll(query.timestamp) % 60 != 0) {
    Refuse(check_status::kQuery,
           "query parameter timestamp must be a multiple of 60 (the start "
           "of a minute), found " +
               Quoted(query.timestamp));
  }
  return query;
}

Envelope ParseEnvelope(std::string_view body) {
  // Looks for an encoded opening brace before parsing; otherwise the sender would only learn that
  // the body is not JSON.
  if (body.starts_with("%7B") || body.starts_with("%7b")) {
    Refuse(check_status::kEnvelope,
           "the body is percent-encoded; send the envelope's UTF-8 bytes as they are");
  }
  // The false turns exceptions off: a syntax error gives a discarded value, which the next line
  // tests.
  Json envelope = Json::parse(body, nullptr, false);
  if (envelope.is_discarded() || !envelope.is_object()) {
    Refuse(check_status::kEnvelope,
           "the body is not a JSON object; expected {\"api\",\"accessToken\",\"encryptMsg\"}");
  }
  // Keys come first, then types: the return below reads three keys as strings and relies on both
  // checks.
  CheckKeys(envelope, {"api", "accessToken", "encryptMsg"}, "envelope");
  CheckStringValues(envelope, "envelope");
  return {envelope["api"], envelope["accessToken"], envelope["encryptMsg"]};
}

namespace {

// Cuts a longer text and fills a shorter one with zero bytes. With size 16, a 10-character text
// gets 6 zeros and a 40-character one loses 24.
std::string Padded(std::string_view text, size_t size) {
  std::string bytes(text.substr(0, size));
  bytes.resize(size, '\0');
  return bytes;
}

// AES-256-CBC under the key text zero-padded to 32 bytes, its first 16 bytes the IV.
bool RunCipher(bool encrypt, std::string_view key, std::string_view input, std::string* out) {
  std::string key_bytes = Padded(key, 32), iv_bytes = Padded(key, 16);
  return encrypt ? corvane::port::AesCbcEncrypt(key_bytes, iv_bytes, input, out)
                 : corvane::port::AesCbcDecrypt(key_bytes, iv_bytes, input, out);
}

bool IsStandardBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return false;
  // For "QQ==" the last other character is at 1, so 4 - 1 - 1 = 2. For "====" nothing is found,
  // npos wraps round to give 4, and the text is refused.
  size_t padding = text.size() - text.find_last_not_of('=') - 1;
  if (padding > 2) return false;
  return std::all_of(text.begin(), text.end() - padding, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
  });
}

// Of a text IsStandardBase64 accepted.
std::string Base64Decode(std::string_view text) {
  std::string bytes;
  uint32_t bits = 0;
  int count = 0;
  // Gathers 6 bits per character and emits a byte once 8 are there. "QUI=" has the values 16, 20,
  // 8: after U, 1044 >> 4 is 65, 'A'; after I, 66824 >> 2 masked to 8 bits is 66, 'B'. The 2 bits
  // left over are dropped.
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<uint32_t>(std::strchr(corvane::kBase64Alphabet, c) -
                                             corvane::kBase64Alphabet);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>(bits >> count & 0xFF);
    }
  }
  return bytes;
}

}  // namespace

std::string EncryptToBase64(std::string_view plaintext, std::string_view key) {
  std::string cipher;
  // A cipher failure gives the empty text. It cannot be mistaken for a result, since PKCS#7
  // padding makes even an empty plaintext one full block.
  if (!RunCipher(true, key, plaintext, &cipher)) return "";
  return corvane::Base64Encode(cipher);
}

// Tests from the outside in, so the errMsg names the outermost fault: empty, then not Base64, then
// not decryptable. The plaintext returned starts with '{', but whether it is valid JSON is left to
// ParseMessage.
std::string DecryptMessage(std::string_view base64, std::string_view key,
                           std::string_view key_role) {
  if (base64.empty()) {
    Refuse(check_status::kDecrypt,
           "encryptMsg is empty: the message was not encrypted (AES-256-CBC, Base64)");
  }
  if (!IsStandardBase64(base64)) {
    Refuse(check_status::kDecrypt,
           "encryptMsg is not standard Base64 (A-Z a-z 0-9 + /, '=' padding, no line breaks)");
  }
  std::string cipher = Base64Decode(base64), plain;
  // A wrong key almost always breaks the padding; a text that is not a JSON object is
  // reported the same way, since it is almost surely the same mistake.
  if (cipher.size() % 16 != 0 || !RunCipher(false, key, cipher, &plain) ||
      !plain.starts_with('{')) {
    Refuse(check_status::kDecrypt,
           "encryptMsg does not decrypt under " + std::string(key_role) +
               " (AES-256-CBC, PKCS#7; key: the key text zero-padded to 32 bytes; IV: its "
               "first 16 bytes)");
  }
  return plain;
}

std::string Sha1Hex(std::string_view bytes) {
  const corvane::port::Sha1Digest digest = corvane::port::Sha1(bytes);
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  // High half first, so the byte 0xAF becomes "AF"; 20 bytes give the 40 digits that the query's
  // signature pattern asks for.
  for (uint8_t byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

std::string SignatureOf(std::string_view app_id, std::string_view token, std::string_view timestamp,
                        std::string_view nonce, std::string_view key,
                        std::string_view message_text) {
  std::string source;
  // The order of this list is part of the protocol: swapping two pieces changes every signature.
  // Token, timestamp and nonce do not follow the order of the query, where the nonce comes first.
  for (std::string_view piece : {app_id, token, timestamp, nonce, key, message_text}) {
    source += piece;
  }
  return Sha1Hex(source);
}

void CheckSignature(const Query& query, std::string_view expected) {
  if (query.signature != expected) {
    Refuse(check_status::kSignature,
           "signature does not match: expected the upper-case hex SHA-1 of appID + token + "
           "timestamp + nonce + key + message text (UTF-8, no separators), which is " +
               std::string(expected));
  }
}

Json ParseMessage(std::string_view text) {
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    Refuse(check_status::kMessage,
           "the decrypted message text is not a valid JSON object in UTF-8");
  }
  return message;
}

namespace {

bool Contains(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Returns the first fault, or an empty text if the lists agree. Against the expected a, b, c: the
// keys a, x, c give unexpected x; a, c give missing b; a, c, b give c out of order at position 2.
std::string KeyProblem(const std::vector<std::string>& actual,
                       const std::vector<std::string_view>& expected) {
  for (size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
    if (i < actual.size() && i < expected.size() && actual[i] == expected[i]) continue;
    if (i < actual.size() && !Contains(expected, actual[i])) {
      return "unexpected key " + Quoted(actual[i]);
    }
    // Past the end of actual, the expected key must be missing. The end of expected is not overrun
    // here: all earlier positions matched and object keys are unique, so a surplus key has already
    // returned as unexpected.
    if (i >= actual.size() ||
        std::find(actual.begin(), actual.end(), expected[i]) == actual.end()) {
      return "missing key " + Quoted(expected[i]);
    }
    return "key " + Quoted(actual[i]) + " out of order: position " + std::to_string(i + 1) +
           " must be " + Quoted(expected[i]);
  }
  return "";
}

std::string KeyList(const std::vector<std::string_view>& names) {
  std::string list;
  for (std::string_view name : names) list += (list.empty() ? "" : ",") + std::string(name);
  return list;
}

}  // namespace

void CheckKeys(const Json& object, const std::vector<std::string_view>& expected,
               std::string_view where) {
  std::vector<std::string> actual;
  for (const auto& item : object.items()) actual.push_back(item.key());
  std::string problem = KeyProblem(actual, expected);
  if (!problem.empty()) {
    // The exact word "envelope" selects 4003; any other where text gives 4013.
    const char* status = where == "envelope" ? check_status::kEnvelope : check_status::kMessage;
    Refuse(status, std::string(where) + ": " + problem + "; expected the keys " +
                       KeyList(expected) + " in this order");
  }
}

void CheckStringValues(const Json& object, std::string_view where,
                       const std::vector<std::string_view>& null_keys) {
  const char* status = where == "envelope" ? check_status::kEnvelope : check_status::kMessage;
  for (const auto& item : object.items()) {
    // The rule holds both ways: a listed key must be null, and a null under any other key is
    // refused as not being a string.
    bool wants_null = Contains(null_keys, item.key());
    if (wants_null && !item.value().is_null()) {
      Refuse(status,
             std::string(where) + ": " + Quoted(item.key()) + " must be the JSON literal null");
    }
    if (!wants_null && !item.value().is_string()) {
      Refuse(status, std::string(where) + ": the value of " + Quoted(item.key()) +
                         " must be a JSON string");
    }
  }
}

}  // namespace sandbox
