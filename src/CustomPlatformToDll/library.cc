#include "CustomPlatformToDll/library.h"

#include <utility>

#include "CustomPlatformToDll/testing.h"
#include "pipeline/reply.h"

#ifndef CORVANE_ENDPOINT_HOST
#error "CORVANE_ENDPOINT_HOST is a build setting"
#endif

namespace corvane {

namespace {

constexpr const char* kApplicationName = "Hestal";
constexpr const char* kDiscoveryFailed = "Error:GetCustServiceList_";

// A plain pointer, not an object with a destructor: when a process exits, the C++ exit
// handlers run before the shared object's unload hook, which would then find it destroyed.
LibraryState* state = nullptr;

void Destroy() {
  if (!state) return;
  state->primary.reset();
  state->secondary.reset();
  delete std::exchange(state, nullptr);
}

void Create(const std::string& api_url) {
  auto fresh = std::make_unique<LibraryState>();
  fresh->relogin = false;
  fresh->primary = std::make_unique<TQvcustomplatform>(api_url, kApplicationName);
  fresh->secondary = std::make_unique<TQvcustomplatform>(api_url, kApplicationName);
  Destroy();
  state = fresh.release();
}

bool EnsureDiscovered(TQvcustomplatform& client, const std::string& serviceID,
                      std::string& errorText) {
  if (!client.softBind.custServiceID.empty()) return true;
  std::string reason;
  if (client.GetCustServiceList(client.softBind.softBindID, serviceID, reason)) return true;
  errorText = kDiscoveryFailed + reason;
  return false;
}

// Never triggered today: nothing sets the relogin flag, but the guard honours it.
bool Relogin(LibraryState& state, const std::string& loginData, std::string& errorText) {
  const LoginData login = ReadLoginData(loginData);
  std::string reason;
  if (!state.primary->OAuthLogin(login.phone, login.psw, reason)) {
    errorText = "Error:OAuthLogin_" + reason;
    return false;
  }
  if (!state.primary->GetAccessToken(reason)) {
    errorText = "Error:GetAccessToken_" + reason;
    return false;
  }
  state.relogin = false;
  return true;
}

}  // namespace

std::string DefaultEndpoint() { return "http://" CORVANE_ENDPOINT_HOST "/OpenApi.ashx"; }

void LoadLibraryState() { Create(DefaultEndpoint()); }

void UnloadLibraryState() { Destroy(); }

LibraryState& Library() {
  if (!state) LoadLibraryState();
  return *state;
}

LoginData ReadLoginData(const std::string& text) {
  const nlohmann::json object = ParseObjectOrEmpty(text);
  return {MemberText(object, "phone"), MemberText(object, "psw")};
}

bool CallGuard(const std::string& loginData, std::string& errorText) {
  LibraryState& state = Library();
  if (state.relogin && !Relogin(state, loginData, errorText)) return false;
  return EnsureDiscovered(*state.primary, state.primary->serviceIDs.primaryServiceID, errorText);
}

bool SecondaryCheck(std::string& errorText) {
  TQvcustomplatform& client = *Library().secondary;
  return EnsureDiscovered(client, client.serviceIDs.secondaryServiceID, errorText);
}

void testing::ResetLibrary(const std::string& api_url) { Create(api_url); }

}  // namespace corvane
