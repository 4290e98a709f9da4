#include "client/client.h"

#include "pipeline/json_text.h"
#include "pipeline/sequence.h"
#include "pipeline/url.h"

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
  appID = serviceIDs.primaryServiceID;
}

std::string WriteMessage(std::span<const std::string_view> names,
                         std::span<const std::string> values) {
  const size_t count = std::min(names.size(), values.size());
  JsonText text;
  text.BeginObject();
  for (size_t i = 0; i < count; ++i) {
    if (names[i] == "api") continue;  // the operation name travels in the envelope
    // The test is on the text alone, so a caller's input of exactly "null" is sent as the literal
    // too, not just the closing field.
    if (values[i] == "null") {
      text.Null(names[i]);
    } else {
      text.String(names[i], values[i]);
    }
  }
  return text.EndObject().Take();
}

// The header holds views of this object's own strings, so it must be used up before appID, appName
// or the token changes.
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
  exchange.url = route == Route::kApiUrl ? apiURL : softBind.serviceApiGate;
  exchange.transport = &transport;
  // The service hands out the gateways: one must not take a session that went out over
  // https down to plain http.
  if (route == Route::kGateway) {
    const std::optional<HttpUrl> endpoint = ParseHttpUrl(apiURL);
    const std::optional<HttpUrl> gateway = ParseHttpUrl(softBind.serviceApiGate);
    if (endpoint && gateway && endpoint->tls && !gateway->tls) {
      return Reply::ConnectionFailure({Kind::kInvalid, "insecure-gateway",
                                       "the gateway " +
                                           WithoutCredentials(softBind.serviceApiGate) +
                                           " is not https like the endpoint " +
                                           WithoutCredentials(apiURL) + "; nothing was sent"});
    }
  }
  return RunExchange(exchange, message_text);
}

// The form shapes the text only; kind, code and detail are the same for either form.
Outcome Refusal(const Reply& reply, ErrorForm form) {
  return {false, reply.ErrorText(form), reply.kind(), reply.code(), reply.detail()};
}

// Taking the reply by value lets the whole text be moved out instead of copied. The last two
// handouts both yield an empty text here, so telling them apart is left to whoever fills the
// buffer.
Outcome Handed(Reply reply, Handout handout) {
  switch (handout) {
    case Handout::kWholeReply:
      return {true, std::move(reply).TakeText()};
    case Handout::kOpenId:
      return {true, reply.Text("openId")};
    case Handout::kEmptyText:
    case Handout::kNothing:
      break;
  }
  return {true, {}};
}

}  // namespace corvane
