#include "demo.h"

namespace till {

// The session a cashier's program goes through against the sandbox's demo merchant.
// The texts are UTF-8 here; the session converts them to the host's code page.
const std::string_view kDemoScript =
    R"till(# A cashier's session against the sandbox's demo merchant.
set login="{\"phone\":\"13800000000\",\"psw\":\"corvane-demo\"}"

# Log in on the primary client, then hand the login to the secondary client as a host does.
GetTokenEx loginData=${login} => result=1
SetTokenEx accessToken=${accessTokenOut} refreshToken=${refreshTokenOut} apiKey=${apiKeyOut} expiresInText=${expiresInOut} => result=1
GetCustServiceList serviceID=${primaryServiceID} spareParam="" => result=1

# Which channels may take money.
GetPayConfigEx channel=WXPAY => result=1
GetPayConfigEx channel=ALIPAY => result=0 outText=NotOpen

# A sale from the customer's payment code, its status, and the customer bringing it back.
RequestMicroPay channel=WXPAY tradeNo=T${unique} authCode=130000000000000001 totalFee=0.01 subject=测试商品 operatorText=001 gateParams="" loginData=${login} => result=1
QueryPayStatus channel=WXPAY tradeNo=${tradeNo} gateParams="" loginData=${login} => result=1
RefundPayOrder channel=WXPAY tradeNo=${tradeNo} refundNo=R${unique} refundFee=0.01 reason=顾客退货 operatorText=001 gateParams="" loginData=${login} => result=1

# The member at the counter: look them up, thank them, take their coupon.
GetMemberList pageIndex=1 pageSize=10 cardId="" search="" => result=1 outText~=oCorvaneDemo0001
GetMemberInfo openId=oCorvaneDemo0001 => result=1
SendTemplateMsg openId=oCorvaneDemo0001 templateId=TM00001 templateValue="{\"first\":{\"value\":\"感谢惠顾\"},\"keyword1\":{\"value\":\"0.01元\"}}" mpTemplateId="" mpTemplateValue="" url="" => result=1
WXCardCodeConsume code=${cardCode} cardId=pCorvaneCard001 testCondition="" consumeMoney=0 => result=1 outText=oCorvaneDemo0001
)till";

}  // namespace till
