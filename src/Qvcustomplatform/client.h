// The platform client: one binding to the service, with the login state and what
// discovery found, and one operation per remote operation.
#ifndef CORVANE_QVCUSTOMPLATFORM_CLIENT_H
#define CORVANE_QVCUSTOMPLATFORM_CLIENT_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Qvcustomplatform/message.h"
#include "pipeline/reply.h"

namespace corvane {

struct RAccessToken {
  std::string accessToken;
  std::string refreshToken;
  std::string apiKey;
  int32_t expiresIn = 0;
  std::string code;
};

struct RSoftBind {
  std::string spare1;
  std::string spare2;
  std::string softBindID;  // never written: discovery always sends it empty
  std::string custServiceID;
  std::string serviceApiGate;
  std::string custServiceList;
  std::string payConfig;
  std::string sceneCode;
  std::string spare3;
  std::string bindCode;
  std::string phone;
  std::string psw;
};

struct RServiceID {
  std::string primaryServiceID;
  std::string secondaryServiceID;
};

// Who a request speaks as. Before login there is no key: the appID stands in for the
// access token and the API key.
enum class Credentials { kApplication, kSession };
// Where it goes: the endpoint, or the gateway that discovery found.
enum class Route { kApiUrl, kGateway };

// What a successful payment operation leaves in resultText.
enum class PaymentResult { kPayStatus, kSuccess };
// What a successful member, template or card operation leaves in resultText.
enum class Handout { kWholeReply, kUntouched, kOpenId };

// Hands the error text of a failed reply to resultText; true when the reply succeeded.
bool Accepted(const Reply& reply, ErrorForm form, std::string& resultText);

class TQvcustomplatform {
 public:
  TQvcustomplatform(std::string service_url, std::string application_name);

  std::string appName;
  std::string apiURL;
  std::string appID;
  RAccessToken token;
  RSoftBind softBind;
  RServiceID serviceIDs;

  // Login, to apiURL under the application's credentials.
  bool OAuthLogin(const std::string& phone, const std::string& psw, std::string& resultText);
  bool GetAccessToken(std::string& resultText);
  bool AuthCodeLogin(std::span<const std::string> inputs, std::string& resultText);

  // Discovery, to apiURL under the session. resultText is written only on failure.
  bool GetCustServiceList(const std::string& softBindID, const std::string& serviceID,
                          std::string& resultText);

  // Gateway operations under the session. inputs start with the custServiceID.
  void GetPayConfig(const std::string& custServiceID, const std::string& channel,
                    std::string& resultText);
  template <class Message>
  void Payment(PaymentResult result, std::span<const std::string> inputs, std::string& resultText);
  template <class Message>
  bool Business(Handout handout, std::span<const std::string> inputs, std::string& resultText);
  bool UploadMemberConsumeDetail(std::span<const std::string> inputs, std::string& resultText);
  bool GetWXCardLandingToken(std::span<const std::string> inputs, std::string& resultText);

 private:
  template <class Message>
  Reply Send(Credentials credentials, Route route, std::span<const std::string> inputs) const {
    const Message message(Head(credentials), inputs);
    return Run(credentials, route, Message::kApi, WriteMessage(message));
  }
  MessageHeader Head(Credentials credentials) const;
  Reply Run(Credentials credentials, Route route, std::string_view api,
            std::string_view message_text) const;
  // Business outcome: the status-form error text on failure.
  bool Settle(Reply reply, Handout handout, std::string& resultText) const;
};

template <class Message>
void TQvcustomplatform::Payment(PaymentResult result, std::span<const std::string> inputs,
                                std::string& resultText) {
  const Reply reply = Send<Message>(Credentials::kSession, Route::kGateway, inputs);
  if (!Accepted(reply, ErrorForm::kBare, resultText)) return;
  resultText = result == PaymentResult::kPayStatus ? reply.Text("payStatus") : "Success";
}

template <class Message>
bool TQvcustomplatform::Business(Handout handout, std::span<const std::string> inputs,
                                 std::string& resultText) {
  return Settle(Send<Message>(Credentials::kSession, Route::kGateway, inputs), handout, resultText);
}

}  // namespace corvane

#endif
