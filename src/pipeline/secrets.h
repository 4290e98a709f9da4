// What must never be shown, and what is shown only on a developer's own machine: the keys
// whose values open the till's account or move money, and those that hold a person's data.
// One list for everything that writes messages or replies out (the library's diagnostic
// log, the sandbox's log); header-only, so the sandbox needs no part of the library.
#ifndef CORVANE_PIPELINE_SECRETS_H
#define CORVANE_PIPELINE_SECRETS_H

#include <string_view>

namespace corvane {

// Keys are matched whatever their case: a service, or a host's own JSON, may write "Psw".
constexpr bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

struct SecretKey {
  std::string_view name;
  // A password: masked inside any text however short it is (a till's password may be).
  bool password = false;
  // Outlives the call that met it (a password, a token, a key): masked in later calls too.
  // A payment code or a signature serves one request.
  bool lasting = true;
};

// The password and keys, the tokens, the AuthCodeLogin signature (the same for the same
// inputs, so it can be replayed), and the authCode (a customer's payment code, or the
// merchant's authorisation code).
inline constexpr SecretKey kSecretKeys[] = {{"psw", true},
                                            {"password", true},
                                            {"pwd", true},
                                            {"apiKey"},
                                            {"softKey"},
                                            {"accessToken"},
                                            {"refreshToken"},
                                            {"authCode", false, false},
                                            {"signature", false, false}};

// A person's data: kept out of the log unless its settings say "personal = keep". Members'
// nicknames, phone numbers (a member's, and the merchant's in the logins), a member's QR
// value, what a cashier searched for (a name or a phone), and the landing token that opens
// a card's page. A card's "code" is one too; see KeyPrivacy.
inline constexpr std::string_view kPersonalKeys[] = {"nickname", "phone",  "mobile",
                                                     "qrValue",  "search", "token"};

// The operations that run before a session, under the application's credentials.
inline constexpr std::string_view kLoginOperations[] = {"OAuthLogin", "GetAccessToken",
                                                        "AuthCodeLogin"};
// The operations whose "code" is a template's, which names no one.
inline constexpr std::string_view kTemplateOperations[] = {
    "GetTemplateList", "AddTemplate", "QueryTemplate", "DeleTemplate", "SendTemplateMsg"};

constexpr bool IsLoginOperation(std::string_view api) {
  for (std::string_view login : kLoginOperations) {
    if (api == login) return true;
  }
  return false;
}

constexpr bool IsTemplateOperation(std::string_view api) {
  for (std::string_view operation : kTemplateOperations) {
    if (api == operation) return true;
  }
  return false;
}

// The entry of kSecretKeys that key is; null when it is none.
constexpr const SecretKey* FindSecretKey(std::string_view key) {
  for (const SecretKey& secret : kSecretKeys) {
    if (SameKey(key, secret.name)) return &secret;
  }
  return nullptr;
}

// In the login operations "code" is the one-time login code, which buys a token until the
// library redeems it; elsewhere it is a card or template code, no secret.
constexpr bool IsSecretKey(std::string_view key, bool login) {
  if (SameKey(key, "code")) return login;
  return FindSecretKey(key) != nullptr;
}

enum class Privacy {
  kShown,     // written as it is
  kSecret,    // always "***"
  kPersonal,  // "***" unless the log keeps personal data
};

// What a key's value is in a text of operation api.
constexpr Privacy KeyPrivacy(std::string_view key, std::string_view api) {
  if (IsSecretKey(key, IsLoginOperation(api))) return Privacy::kSecret;
  // A "code" outside the logins: a template's names no one, a card's is a person's.
  if (SameKey(key, "code")) return IsTemplateOperation(api) ? Privacy::kShown : Privacy::kPersonal;
  for (std::string_view personal : kPersonalKeys) {
    if (SameKey(key, personal)) return Privacy::kPersonal;
  }
  return Privacy::kShown;
}

// The text that stands for a secret.
inline constexpr std::string_view kMasked = "***";

}  // namespace corvane

#endif
