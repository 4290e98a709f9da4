#include "CustomPlatformToDll/library.h"

#include "CustomPlatformToDll/testing.h"
#include "pipeline/reply.h"

#ifndef CORVANE_ENDPOINT_HOST
#error "CORVANE_ENDPOINT_HOST is a build setting"
#endif

namespace corvane {

namespace {

constexpr const char* kApplicationName = "Hestal";
constexpr const char* kDiscoveryFailed = "Error:GetCustServiceList_";

std::unique_ptr<LibraryState>& State() {
  static std::unique_ptr<LibraryState> state;
  return state;
}

void Create(const std::string& api_url) {
  auto state = std::make_unique<LibraryState>();
  state->relogin = false;
  state->primary = std::make_unique<TQvcustomplatform>(api_url, kApplicationName);
  state->secondary = std::make_unique<TQvcustomplatform>(api_url, kApplicationName);
  State() = std::move(state);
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

void UnloadLibraryState() {
  if (!State()) return;
  State()->primary.reset();
  State()->secondary.reset();
  State().reset();
}

LibraryState& Library() {
  if (!State()) LoadLibraryState();
  return *State();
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
