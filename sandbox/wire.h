// What the sandbox checks on every request before an operation sees it: the query string,
// the envelope, the AES text and the SHA-1 signature. Every check throws a Refusal whose
// errMsg names exactly what is wrong, so an integrator can fix their side.
#ifndef CORVANE_SANDBOX_WIRE_H
#define CORVANE_SANDBOX_WIRE_H

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

using Json = nlohmann::ordered_json;  // key order matters on this wire

// A request the sandbox answers with a non-zero "status".
struct Refusal {
  std::string status;
  std::string message;
};

// Ends the request with that status and message.
[[noreturn]] void Refuse(const char* status, std::string message);

// Status codes of the request checks; the business codes live with the operations.
namespace check_status {
inline constexpr const char* kMethod = "4001";
inline constexpr const char* kQuery = "4002";
inline constexpr const char* kEnvelope = "4003";
inline constexpr const char* kUnknownApi = "4004";
inline constexpr const char* kWrongGateway = "4005";
inline constexpr const char* kToken = "4010";
inline constexpr const char* kDecrypt = "4011";
inline constexpr const char* kSignature = "4012";
inline constexpr const char* kMessage = "4013";
inline constexpr const char* kCustService = "4014";
}  // namespace check_status

struct Query {
  std::string nonce, timestamp, signature, rnd;
};
// target: the raw request target, path and query, as the request line carried it.
Query ParseQuery(std::string_view target);

struct Envelope {
  std::string api, access_token, encrypt_msg;
};
Envelope ParseEnvelope(std::string_view body);

// AES-256-CBC, PKCS#7, standard Base64. Key bytes: the key text cut or zero-padded to 32;
// IV: the key text's first 16 bytes, zero-padded.
std::string EncryptToBase64(std::string_view plaintext, std::string_view key);
// key_role names the key in the errMsg ("the appID", "the apiKey of this accessToken").
std::string DecryptMessage(std::string_view base64, std::string_view key,
                           std::string_view key_role);

std::string Sha1Hex(std::string_view bytes);  // 40 upper-case hex digits
std::string SignatureOf(std::string_view app_id, std::string_view token, std::string_view timestamp,
                        std::string_view nonce, std::string_view key,
                        std::string_view message_text);
void CheckSignature(const Query& query, std::string_view expected);

Json ParseMessage(std::string_view text);
// The object's keys must be exactly `expected`, in order; `where` prefixes the errMsg.
void CheckKeys(const Json& object, const std::vector<std::string_view>& expected,
               std::string_view where);
// Every value but the listed null ones must be a JSON string.
void CheckStringValues(const Json& object, std::string_view where,
                       const std::vector<std::string_view>& null_keys = {});

}  // namespace sandbox

#endif  // CORVANE_SANDBOX_WIRE_H
