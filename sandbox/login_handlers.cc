// Login, discovery, the authorisation-code login and the pay configuration.
#include "handlers.h"

namespace sandbox {
namespace {

// The code stays in login_codes until GetAccessToken erases it, so it is good for one exchange.
std::string IssueLoginCode(State& state) {
  std::string code = "LC" + RandomText(22);
  state.login_codes.insert(code);
  return code;
}

// What the library sends as "signature": SHA-1 of the Base64 AES text of the joined inputs,
// under the software's own key.
std::string SoftSignature(const Call& call, std::string_view soft_key) {
  // The order is part of the signature: the appID, the five texts as listed, then the key, joined
  // without separators. The key serves twice, as the end of the text and as the encryption key.
  std::string source = call.state.app_id;
  for (const char* key : {"softID", "softName", "softIdentify", "phone", "authCode"}) {
    source += call.Text(key);
  }
  source += soft_key;
  return Sha1Hex(EncryptToBase64(source, soft_key));
}

}  // namespace

Json OAuthLogin(Call& call) {
  if (call.Text("phone") != seed::kPhone || call.Text("psw") != seed::kPassword) {
    Refuse(status::kBadLogin, "手机号或密码错误");
  }
  Json reply = Success();
  reply["code"] = IssueLoginCode(call.state);
  return reply;
}

Json GetAccessToken(Call& call) {
  // Erasing is itself the check: it returns 0 for a code never issued or already spent, so no code
  // can be exchanged twice.
  if (call.state.login_codes.erase(call.Text("code")) == 0) {
    Refuse(status::kBadLoginCode, "code无效或已使用,请重新调用OAuthLogin获取");
  }
  Session session{"AT" + RandomText(30), "RT" + RandomText(30), RandomText(32), call.now};
  // Sessions are keyed by access token, so a new login adds one and leaves the earlier ones in
  // place.
  call.state.sessions[session.access_token] = session;
  Json reply = Success();
  reply["accessToken"] = session.access_token;
  reply["refreshToken"] = session.refresh_token;
  reply["apiKey"] = session.api_key;
  std::chrono::seconds lifetime = call.state.token_lifetime;
  // A lifetime that is not above zero is not sent as it stands; the reply then carries
  // seed::kExpiresIn.
  reply["expiresIn"] = lifetime.count() > 0 ? lifetime.count() : seed::kExpiresIn;
  return reply;
}

Json GetCustServiceList(Call& call) {
  Json items = Json::array();
  // An unknown serviceID is not refused: the reply succeeds with empty items.
  if (const ServiceRecord* service = call.state.FindService(call.Text("serviceID"))) {
    items.push_back({{"custServiceID", service->cust_service_id},
                     {"serviceApiGate", call.origin + service->gate_path},
                     {"name", service->name}});
  }
  Json reply = Success();
  reply["items"] = std::move(items);
  return reply;
}

Json AuthCodeLogin(Call& call) {
  if (call.Text("softID") != seed::kSoftId) {
    Refuse(status::kUnknownSoft, "未登记的softID:'" + call.Text("softID") + "'");
  }
  std::string expected = SoftSignature(call, seed::kSoftKey);
  // Checked before the phone and authCode, so a call wrong in both respects is answered with
  // kSoftSignature.
  if (call.Text("signature") != expected) {
    Refuse(status::kSoftSignature,
           "signature不匹配:应为以softKey加密(AES-256-CBC,IV为softKey前16位)appID+softID+"
           "softName+softIdentify+phone+authCode+softKey所得Base64文本的SHA-1大写十六进制");
  }
  if (call.Text("phone") != seed::kPhone || call.Text("authCode") != seed::kAuthCode) {
    Refuse(status::kBadAuthCode, "手机号或授权码错误");
  }
  Json reply = Success();
  reply["phone"] = seed::kPhone;
  reply["psw"] = seed::kPassword;
  // The same kind of code as OAuthLogin gives, so GetAccessToken can follow directly.
  reply["code"] = IssueLoginCode(call.state);
  reply["sceneCode"] = "SC" + RandomText(10);
  return reply;
}

Json GetPayConfig(Call& call) {
  std::string channel = call.Text("channel");
  Json items = Json::array();
  if (channel == "WXPAY") {
    items.push_back({{"channel", "WXPAY"}, {"name", "微信支付"}, {"mchId", "1900000109"}});
  } else if (channel != "ALIPAY") {
    // ALIPAY is accepted but has no entry, so it succeeds with empty items; any other text, an
    // empty one included, is refused.
    Refuse(status::kUnknownChannel, "不支持的支付渠道:'" + channel + "',可用WXPAY或ALIPAY");
  }
  Json reply = Success();
  reply["items"] = std::move(items);
  return reply;
}

}  // namespace sandbox
