// The 32 request message classes, in the order the service's operations were defined.
#ifndef CORVANE_QVCUSTOMPLATFORM_MESSAGES_H
#define CORVANE_QVCUSTOMPLATFORM_MESSAGES_H

#include "client/message.h"

namespace corvane {

// Login and service configuration.
using TOAuthLogin = TQvcMessage<"OAuthLogin", "phone", "psw">;
using TGetAccessToken = TQvcMessage<"GetAccessToken", "code">;
using TGetCustServiceList = TQvcMessage<"GetCustServiceList", "softBindID", "serviceID">;
using TAuthCodeLogin = TQvcMessage<"AuthCodeLogin", "softID", "softName", "softIdentify", "phone",
                                   "authCode", "signature">;
using TGetPayConfig = TQvcMessage<"GetPayConfig", "custServiceID", "channel">;

// Payments.
using TRequestMicroPay =
    TQvcMessage<"RequestMicroPay", "custServiceID", "channel", "tradeNo", "authCode", "totalFee",
                "subject", "operator", "gateParams", "extendParams">;
using TQueryPayStatus = TQvcMessage<"QueryPayStatus", "custServiceID", "channel", "tradeNo",
                                    "gateParams", "extendParams">;
using TRevokePayOrder = TQvcMessage<"RevokePayOrder", "custServiceID", "channel", "tradeNo",
                                    "reason", "operator", "gateParams", "extendParams">;
using TRefundPayOrder =
    TQvcMessage<"RefundPayOrder", "custServiceID", "channel", "tradeNo", "refundNo", "refundFee",
                "reason", "operator", "gateParams", "extendParams">;

// Members.
using TGetWXAccountInfo = TQvcMessage<"GetWXAccountInfo", "custServiceID">;
using TQueryMemberOpenId =
    TQvcMessage<"QueryMemberOpenId", "custServiceID", "qrValue", "openIdTail", "phone">;
using TGetMemberList =
    TQvcMessage<"GetMemberList", "custServiceID", "pageIndex", "pageSize", "cardId", "search">;
using TGetMemberInfo = TQvcMessage<"GetMemberInfo", "custServiceID", "openId">;
using TGetFansTagList =
    TQvcMessage<"GetFansTagList", "custServiceID", "pageIndex", "pageSize", "search">;
using TFansTagging = TQvcMessage<"FansTagging", "custServiceID", "openIdList", "tagIdList">;
using TGetMemberCardList =
    TQvcMessage<"GetMemberCardList", "custServiceID", "pageIndex", "pageSize", "search">;
using TMemberCarding = TQvcMessage<"MemberCarding", "custServiceID", "openIdList", "cardId">;
using TSetMemberConsumeInfo =
    TQvcMessage<"SetMemberConsumeInfo", "custServiceID", "openId", "balance", "consume", "credit">;
using TGetMemberConsumeUploadDate =
    TQvcMessage<"GetMemberConsumeUploadDate", "custServiceID", "openId">;
using TGetMemberConsumeDetail = TQvcMessage<"GetMemberConsumeDetail", "custServiceID", "openId",
                                            "type", "onlyWX", "fromDate", "pageIndex", "pageSize">;
using TClearMemberConsumeDetail =
    TQvcMessage<"ClearMemberConsumeDetail", "custServiceID", "openId", "type">;
using TAddMemberMsg =
    TQvcMessage<"AddMemberMsg", "custServiceID", "openId", "title", "msg", "linkUrl">;

// Template messages.
using TGetTemplateList =
    TQvcMessage<"GetTemplateList", "custServiceID", "pageIndex", "pageSize", "search">;
using TAddTemplate = TQvcMessage<"AddTemplate", "custServiceID", "code", "dna">;
using TQueryTemplate = TQvcMessage<"QueryTemplate", "custServiceID", "id", "dna">;
using TDeleTemplate = TQvcMessage<"DeleTemplate", "custServiceID", "id">;
using TSendTemplateMsg = TQvcMessage<"SendTemplateMsg", "custServiceID", "openId", "templateId",
                                     "templateValue", "mpTemplateId", "mpTemplateValue", "url">;

// WeChat card coupons.
using TGetWXCardList =
    TQvcMessage<"GetWXCardList", "custServiceID", "pageIndex", "pageSize", "cardType", "search">;
using TWXCardCodeConsume = TQvcMessage<"WXCardCodeConsume", "custServiceID", "code", "cardId",
                                       "testCondition", "consumeMoney">;
using TGetWXCardInfo = TQvcMessage<"GetWXCardInfo", "custServiceID", "cardId">;
using TGetMemberWXCardList =
    TQvcMessage<"GetMemberWXCardList", "custServiceID", "openId", "pageIndex", "pageSize", "cardId",
                "search", "testCondition", "consumeMoney", "forceRefresh">;
using TGetWXCardLandingToken = TQvcMessage<"GetWXCardLandingToken", "custServiceID", "openId",
                                           "title", "describe", "cardId", "code">;

}  // namespace corvane

#endif
