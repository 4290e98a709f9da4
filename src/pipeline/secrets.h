// What must never be shown: the keys whose values open the till's account or move money.
// One list for everything that writes messages or replies out (the library's diagnostic
// log, the sandbox's log); header-only, so the sandbox needs no part of the library.
#ifndef CORVANE_PIPELINE_SECRETS_H
#define CORVANE_PIPELINE_SECRETS_H

#include <string_view>

namespace corvane {

// The password and keys, the tokens, the AuthCodeLogin signature (the same for the same
// inputs, so it can be replayed), and the authCode (a customer's payment code, or the
// merchant's authorisation code).
inline constexpr std::string_view kSecretKeys[] = {
    "psw", "apiKey", "softKey", "accessToken", "refreshToken", "authCode", "signature"};

// The operations that run before a session, under the application's credentials.
inline constexpr std::string_view kLoginOperations[] = {"OAuthLogin", "GetAccessToken",
                                                        "AuthCodeLogin"};

constexpr bool IsLoginOperation(std::string_view api) {
  for (std::string_view login : kLoginOperations) {
    if (api == login) return true;
  }
  return false;
}

// In the login operations "code" is the one-time login code, which buys a token until the
// library redeems it; elsewhere it is a card or template code, shown.
constexpr bool IsSecretKey(std::string_view key, bool login) {
  if (key == "code") return login;
  for (std::string_view secret : kSecretKeys) {
    if (key == secret) return true;
  }
  return false;
}

// The text that stands for a secret.
inline constexpr std::string_view kMasked = "***";

}  // namespace corvane

#endif
