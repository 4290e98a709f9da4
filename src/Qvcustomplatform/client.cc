/*
 * Sets up the client's identity and holds the path its remote operations share. Head fills the
 * message header, Run sends the finished text, and Accepted or Settle turns the reply into a bool
 * and resultText. Session requests read token, so login has to have filled it first.
 */
#include "Qvcustomplatform/client.h"

#include "pipeline/sequence.h"

#ifndef CORVANE_PRIMARY_SERVICE_ID
#error "CORVANE_PRIMARY_SERVICE_ID is a build setting"
#endif
#ifndef CORVANE_SECONDARY_SERVICE_ID
#error "CORVANE_SECONDARY_SERVICE_ID is a build setting"
#endif

namespace corvane {

TQvcustomplatform::TQvcustomplatform(std::string service_url, std::string application_name) {
  serviceIDs.primaryServiceID = CORVANE_PRIMARY_SERVICE_ID;
  serviceIDs.secondaryServiceID = CORVANE_SECONDARY_SERVICE_ID;
  apiURL = std::move(service_url);
  appName = std::move(application_name);
  // Taken from the primary ID in both clients; SecondaryCheck hands the secondary ID to discovery
  // instead.
  appID = serviceIDs.primaryServiceID;
}

MessageHeader TQvcustomplatform::Head(Credentials credentials) const {
  return {appID, appName, credentials == Credentials::kApplication ? appID : token.accessToken};
}

Reply TQvcustomplatform::Run(Credentials credentials, Route route, std::string_view api,
                             std::string_view message_text) const {
  const bool application = credentials == Credentials::kApplication;
  Exchange exchange;
  exchange.api = api;
  exchange.app_id = appID;
  exchange.token = application ? appID : token.accessToken;
  exchange.key = application ? appID : token.apiKey;
  // serviceApiGate stays empty until GetCustServiceList succeeds, so gateway operations need
  // discovery first.
  exchange.url = route == Route::kApiUrl ? apiURL : softBind.serviceApiGate;
  return RunExchange(exchange, message_text);
}

bool Accepted(const Reply& reply, ErrorForm form, std::string& resultText) {
  if (reply.Succeeded()) return true;
  resultText = reply.ErrorText(form);
  return false;
}

// With kUntouched, success leaves resultText as the caller passed it.
bool TQvcustomplatform::Settle(Reply reply, Handout handout, std::string& resultText) const {
  if (!Accepted(reply, ErrorForm::kStatus, resultText)) return false;
  if (handout == Handout::kWholeReply) {
    resultText = std::move(reply).TakeText();
  } else if (handout == Handout::kOpenId) {
    resultText = reply.Text("openId");  // reply is still whole here
  }
  return true;
}

}  // namespace corvane
