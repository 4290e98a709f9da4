#include "CustomPlatformToDll/library.h"

#include <utility>

#include "CustomPlatformToDll/testing.h"
#include "pipeline/reply.h"
#include "port/port.h"

#ifndef CORVANE_ENDPOINT
#error "CORVANE_ENDPOINT is a build setting"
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

// A failed step's error text, after what names the step.
Outcome Prefixed(std::string_view prefix, Outcome outcome) {
  if (!outcome.succeeded) outcome.text.insert(0, prefix);
  return outcome;
}

// Never triggered today: nothing sets the relogin flag, but the guard honours it.
Outcome Relogin(LibraryState& state, std::string login_data) {
  const LoginData login = ReadLoginData(std::move(login_data));
  Outcome outcome =
      Prefixed("Error:OAuthLogin_", state.primary->OAuthLogin(login.phone, login.psw));
  if (!outcome.succeeded) return outcome;
  outcome = Prefixed("Error:GetAccessToken_", state.primary->GetAccessToken());
  if (outcome.succeeded) state.relogin = false;
  return outcome;
}

}  // namespace

std::string DefaultEndpoint() { return CORVANE_ENDPOINT "/OpenApi.ashx"; }

void LoadLibraryState() {
  // Before any export can connect; tests that reset the library bring their own CA.
  if (!CompiledInCas().empty()) port::SetExtraTrustedCas(CompiledInCas());
  Create(DefaultEndpoint());
}

void UnloadLibraryState() { Destroy(); }

LibraryState& Library() {
  if (!state) LoadLibraryState();
  return *state;
}

LoginData ReadLoginData(std::string text) {
  const JsonObject object(std::move(text));
  return {object.Text("phone"), object.Text("psw")};
}

Outcome EnsureDiscovered(TQvcustomplatform& client, const std::string& service_id) {
  if (!client.softBind.custServiceID.empty()) return {true, {}};
  return client.GetCustServiceList(client.softBind.softBindID, service_id);
}

Outcome CallGuard(std::string login_data) {
  LibraryState& state = Library();
  if (state.relogin) {
    Outcome relogin = Relogin(state, std::move(login_data));
    if (!relogin.succeeded) return relogin;
  }
  TQvcustomplatform& client = *state.primary;
  return Prefixed(kDiscoveryFailed, EnsureDiscovered(client, client.serviceIDs.primaryServiceID));
}

Outcome SecondaryCheck() {
  TQvcustomplatform& client = *Library().secondary;
  return Prefixed(kDiscoveryFailed, EnsureDiscovered(client, client.serviceIDs.secondaryServiceID));
}

void testing::ResetLibrary(const std::string& api_url) { Create(api_url); }

void testing::SetTransport(const TransportSettings& transport) {
  LibraryState& state = Library();
  state.primary->transport = transport;
  state.secondary->transport = transport;
}

}  // namespace corvane
