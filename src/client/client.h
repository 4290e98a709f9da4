// The platform client: one binding to the service, with the login state and what
// discovery found, and one operation per remote operation.
#ifndef CORVANE_QVCUSTOMPLATFORM_CLIENT_H
#define CORVANE_QVCUSTOMPLATFORM_CLIENT_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/messages.h"
#include "pipeline/kind.h"
#include "pipeline/reply.h"
#include "pipeline/transport.h"

namespace corvane {

struct RAccessToken {
  std::string accessToken;
  std::string refreshToken;
  std::string apiKey;
  int32_t expiresIn = 0;
  std::string code;
};

struct RSoftBind {
  std::string softBindID;  // never written: discovery always sends it empty
  std::string custServiceID;
  std::string serviceApiGate;
  std::string bindCode;
  std::string phone;
  std::string psw;
};

struct RServiceID {
  std::string primaryServiceID;
  std::string secondaryServiceID;
};

// What an operation comes to: whether it did what was asked, and the text it yields: on
// success what its handout gives, on failure the error text. kind, code and detail are the
// same outcome as values a program decides from (GetLastOutcome); text is only carried.
struct Outcome {
  bool succeeded = false;
  std::string text;
  Kind kind = Kind::kOk;
  std::string code;    // ok: payStatus where there is one; refused: "status"; else the cause
  std::string detail;  // what failed and why, for a person
  // A payment's reply: the order's "totalFee" and "channel" as the service reports them,
  // empty when it carries none, so the flow can tell another sale's order from this one.
  std::string total_fee;
  std::string channel;
};

// What a successful call puts into the caller's buffer.
enum class Handout {
  kWholeReply,  // the reply text as the service sent it
  kEmptyText,   // the empty text
  kOpenId,      // one member of the reply, its "openId"
  kNothing,     // nothing: the buffer stays as the caller passed it
};

// When a payment operation has succeeded: once the service accepted it, or only when the
// service also reports the payment made ("payStatus" "Success"; any other payStatus is
// then the failure's text).
enum class SucceedsWhen { kAccepted, kPaid };

// Who a request speaks as. Before login there is no key: the appID stands in for the
// access token and the API key.
enum class Credentials { kApplication, kSession };
// Where it goes: the endpoint, or the gateway that discovery found.
enum class Route { kApiUrl, kGateway };

class TQvcustomplatform {
 public:
  TQvcustomplatform(std::string service_url, std::string application_name);

  std::string appName;
  std::string apiURL;
  std::string appID;
  RAccessToken token;
  RSoftBind softBind;
  RServiceID serviceIDs;
  TransportSettings transport;  // how its exchanges travel

  // Login, to apiURL under the application's credentials; they store what they read.
  Outcome OAuthLogin(const std::string& phone, const std::string& psw);
  Outcome GetAccessToken();
  // inputs: the five texts the message carries before its signature, which is made with
  // the software's key as the caller passed it, in the host's ANSI form. Yields "Success".
  Outcome AuthCodeLogin(std::vector<std::string> inputs, std::string_view ansi_soft_key);

  // Discovery, to apiURL under the session; yields the whole reply.
  Outcome GetCustServiceList(const std::string& softBindID, const std::string& serviceID);
  // Discovery on first use: nothing to do once there is a custServiceID, else discovery for
  // serviceID; fails with the bare reason.
  Outcome EnsureDiscovered(const std::string& serviceID);
  // What a gateway export runs first: EnsureDiscovered, its reason after
  // "Error:GetCustServiceList_" when it fails.
  Outcome GatewayGuard(const std::string& serviceID);

  // Gateway operations under the session. inputs start with the custServiceID.
  // Yields the whole reply.
  Outcome GetPayConfig(const std::string& custServiceID, const std::string& channel);
  // Yields nothing on success; the bare error text, or the payStatus, on failure.
  template <class Message>
  Outcome Payment(SucceedsWhen succeeds_when, std::span<const std::string> inputs) const;
  // Yields what the handout says on success; the status-form error text on failure.
  template <class Message>
  Outcome Business(Handout handout, std::span<const std::string> inputs) const;

 private:
  template <class Message>
  std::string RequestText(Credentials credentials, std::span<const std::string> inputs) const {
    return WriteMessage(Message(Head(credentials), inputs));
  }
  template <class Message>
  Reply Send(Credentials credentials, Route route, std::span<const std::string> inputs) const {
    return Run(credentials, route, Message::kApi, RequestText<Message>(credentials, inputs));
  }
  MessageHeader Head(Credentials credentials) const;
  Reply Run(Credentials credentials, Route route, std::string_view api,
            std::string_view message_text) const;
};

// The two request texts written by hand.
template <>
std::string TQvcustomplatform::RequestText<TGetWXCardLandingToken>(
    Credentials credentials, std::span<const std::string> inputs) const;
template <>
std::string TQvcustomplatform::RequestText<UploadMemberConsumeDetailRequest>(
    Credentials credentials, std::span<const std::string> inputs) const;

// A refused reply: its error text in the given form.
Outcome Refusal(const Reply& reply, ErrorForm form);
// An accepted reply: what the handout takes of it.
Outcome Handed(Reply reply, Handout handout);

template <class Message>
Outcome TQvcustomplatform::Payment(SucceedsWhen succeeds_when,
                                   std::span<const std::string> inputs) const {
  const Reply reply = Send<Message>(Credentials::kSession, Route::kGateway, inputs);
  if (!reply.Succeeded()) return Refusal(reply, ErrorForm::kBare);
  if (succeeds_when == SucceedsWhen::kAccepted) return {true, {}};
  std::string pay_status = reply.Text("payStatus");
  const bool paid = pay_status == "Success";
  std::string detail = "the service answered payStatus " + pay_status;
  return {paid,
          pay_status,
          Kind::kOk,
          pay_status,
          std::move(detail),
          reply.Text("totalFee"),
          reply.Text("channel")};
}

template <class Message>
Outcome TQvcustomplatform::Business(Handout handout, std::span<const std::string> inputs) const {
  Reply reply = Send<Message>(Credentials::kSession, Route::kGateway, inputs);
  if (!reply.Succeeded()) return Refusal(reply, ErrorForm::kStatus);
  return Handed(std::move(reply), handout);
}

}  // namespace corvane

#endif
