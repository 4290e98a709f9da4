// What lives from load to unload: the two clients and the settings, and the checks
// that business exports run first.
#ifndef CORVANE_CUSTOMPLATFORMTODLL_LIBRARY_H
#define CORVANE_CUSTOMPLATFORMTODLL_LIBRARY_H

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/client.h"
#include "diag/log_settings.h"
#include "payflow/meanings.h"

namespace corvane {

struct LibraryState {
  std::unique_ptr<TQvcustomplatform> primary;    // login, payments, pay configuration
  std::unique_ptr<TQvcustomplatform> secondary;  // members, templates, cards
  LogSettings log;      // what the settings file asks of the diagnostic log
  std::string refusal;  // why the settings file was refused; every export then fails with it

  // What the safe payment flow goes by: the build's lists, each the settings file's where it
  // names one.
  PayMeanings meanings;
};

// What the safe payment flow takes the service's payStatus values and codes to mean: the
// build settings, with the lists the settings file's [meanings] names in their place.
const PayMeanings& MeaningsInForce();

// The CAs compiled in (CORVANE_TLS_CA_FILE), as PEM text; empty for none.
std::string_view CompiledInCas();

// The endpoint the build names: CORVANE_ENDPOINT (scheme and host) and /OpenApi.ashx.
std::string DefaultEndpoint();

// Reads the settings file (CORVANE_CONFIG, or the one named after the library beside it),
// sets up the CAs compiled in and those it names, and makes a fresh state from it. A file
// that is refused leaves the build's settings and the refusal in the state.
void LoadLibraryState();
// Frees the state's memory, and does nothing else: the DLL's unload runs it under the
// loader lock.
void UnloadLibraryState();
// The state; loaded on first use, never while the library itself is being loaded (the
// exports call it under the export lock).
LibraryState& Library();

struct LoginData {
  std::string phone;
  std::string psw;
};
// {"phone":..,"psw":..}; text that is no JSON object reads as one without members.
LoginData ReadLoginData(std::string text);

// The primary client's call guard: discovery while it has no custServiceID, failing with
// "Error:GetCustServiceList_" and the reason.
Outcome CallGuard();

// The call guard, then one payment operation of the primary client on the inputs, in the
// message's field order; the client's custServiceID fills its field. When the guard fails,
// its outcome, and nothing of the payment was sent (*sent false).
template <class Message>
Outcome GuardedPayment(SucceedsWhen succeeds_when, std::vector<std::string> inputs,
                       bool* sent = nullptr) {
  Outcome outcome = CallGuard();
  if (sent != nullptr) *sent = outcome.succeeded;
  if (!outcome.succeeded) return outcome;
  const TQvcustomplatform& client = *Library().primary;
  inputs.at(Message::Field("custServiceID")) = client.softBind.custServiceID;
  return client.Payment<Message>(succeeds_when, inputs);
}

}  // namespace corvane

#endif
