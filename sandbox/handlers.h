// The answers of the 33 operations and the small helpers they share. Every handler runs
// under the state's lock and throws a Refusal for a business error.
#ifndef CORVANE_SANDBOX_HANDLERS_H
#define CORVANE_SANDBOX_HANDLERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "operations.h"

namespace sandbox {

// Business status codes; the request checks use 40xx (wire.h).
namespace status {
inline constexpr const char* kBadLogin = "1001";
inline constexpr const char* kBadLoginCode = "1002";
inline constexpr const char* kSoftSignature = "1003";
inline constexpr const char* kUnknownSoft = "1004";
inline constexpr const char* kBadAuthCode = "1005";
inline constexpr const char* kTokenExpired = "1006";
inline constexpr const char* kUnknownChannel = "2001";
inline constexpr const char* kChannelClosed = "2002";
inline constexpr const char* kExpiredPayCode = "3001";
inline constexpr const char* kUnknownPayCode = "3002";
inline constexpr const char* kUnknownOrder = "3003";
inline constexpr const char* kOrderExists = "3004";
inline constexpr const char* kOverRefund = "3005";
inline constexpr const char* kNotPaid = "3006";
inline constexpr const char* kBadAmount = "3007";
inline constexpr const char* kAlreadyRefunded = "3008";
inline constexpr const char* kMissingNumber = "3009";
inline constexpr const char* kChannelMismatch = "3010";
inline constexpr const char* kOrderRevoked = "3011";
inline constexpr const char* kBadParameter = "5001";
inline constexpr const char* kUnknownMember = "6001";
inline constexpr const char* kNoLookupKey = "6002";
inline constexpr const char* kAmbiguousTail = "6003";
inline constexpr const char* kUnknownTag = "6004";
inline constexpr const char* kUnknownMemberCard = "6005";
inline constexpr const char* kEmptyList = "6006";
inline constexpr const char* kBadDetailType = "6007";
inline constexpr const char* kEmptyTitle = "6008";
inline constexpr const char* kEmptyTemplateCode = "7001";
inline constexpr const char* kUnknownTemplate = "7002";
inline constexpr const char* kBadTemplateValue = "7003";
inline constexpr const char* kUnknownCardCode = "8001";
inline constexpr const char* kCodeNotOfCard = "8002";
inline constexpr const char* kCodeConsumed = "8003";
inline constexpr const char* kConditionNotMet = "8004";
inline constexpr const char* kUnknownCard = "8005";
}  // namespace status

struct Page {
  int index = 1, size = 20;
};
// Empty texts give page 1 of 20; anything but a positive integer (size up to 100) refuses.
Page ParsePage(const Call& call, std::string_view index_key = "pageIndex",
               std::string_view size_key = "pageSize");
// Wraps one page of rows: "total", "pageIndex", "pageSize", "items".
Json PageOf(const std::vector<Json>& rows, const Page& page);

// Amounts travel as yuan with at most two decimals ("0.01"); inside they are fen.
int64_t ParseYuan(std::string_view text, std::string_view key);
std::string YuanText(int64_t fen);

// The payStatus text and the member record as the operations answer them; the sandbox's
// view of its world (control.h) shows the same.
std::string PayStatusText(const Order& order);
Json MemberRow(const Member& member);

Member& RequireMember(Call& call, std::string_view open_id);
std::vector<std::string> SplitList(std::string_view list);     // comma-separated, trimmed
bool Matches(std::string_view text, std::string_view search);  // empty search matches all

// Login and configuration.
Json OAuthLogin(Call&);
Json GetAccessToken(Call&);
Json GetCustServiceList(Call&);
Json AuthCodeLogin(Call&);
Json GetPayConfig(Call&);
// Payments.
Json RequestMicroPay(Call&);
Json QueryPayStatus(Call&);
Json RevokePayOrder(Call&);
Json RefundPayOrder(Call&);
// Members.
Json GetWXAccountInfo(Call&);
Json QueryMemberOpenId(Call&);
Json GetMemberList(Call&);
Json GetMemberInfo(Call&);
Json GetFansTagList(Call&);
Json FansTagging(Call&);
Json GetMemberCardList(Call&);
Json MemberCarding(Call&);
Json SetMemberConsumeInfo(Call&);
Json GetMemberConsumeUploadDate(Call&);
Json GetMemberConsumeDetail(Call&);
Json ClearMemberConsumeDetail(Call&);
Json AddMemberMsg(Call&);
Json UploadMemberConsumeDetail(Call&);
// Templates and cards.
Json GetTemplateList(Call&);
Json AddTemplate(Call&);
Json QueryTemplate(Call&);
Json DeleTemplate(Call&);
Json SendTemplateMsg(Call&);
Json GetWXCardList(Call&);
Json WXCardCodeConsume(Call&);
Json GetWXCardInfo(Call&);
Json GetMemberWXCardList(Call&);
Json GetWXCardLandingToken(Call&);

}  // namespace sandbox

#endif  // CORVANE_SANDBOX_HANDLERS_H
