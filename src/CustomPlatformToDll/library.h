// What lives from load to unload: the two clients and the relogin flag, and the checks
// that business exports run first.
#ifndef CORVANE_CUSTOMPLATFORMTODLL_LIBRARY_H
#define CORVANE_CUSTOMPLATFORMTODLL_LIBRARY_H

#include <memory>
#include <string>

#include "Qvcustomplatform/client.h"

namespace corvane {

struct LibraryState {
  std::unique_ptr<TQvcustomplatform> primary;    // login, payments, pay configuration
  std::unique_ptr<TQvcustomplatform> secondary;  // members, templates, cards
  bool relogin = false;
};

// The endpoint the build names: http://<host>/OpenApi.ashx.
std::string DefaultEndpoint();

void LoadLibraryState();
void UnloadLibraryState();
// The state; created on first use when nothing loaded it yet.
LibraryState& Library();

struct LoginData {
  std::string phone;
  std::string psw;
};
// {"phone":..,"psw":..}; text that is no JSON object reads as one without members.
LoginData ReadLoginData(const std::string& text);

// The call guard (primary client) and the secondary-client check: discovery while the
// client has no custServiceID. errorText is written only when they fail.
bool CallGuard(const std::string& loginData, std::string& errorText);
bool SecondaryCheck(std::string& errorText);

}  // namespace corvane

#endif
