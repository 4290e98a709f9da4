/*
 * Corvane: client library for the open-platform payment and member service.
 *
 * ABI rules, the same for every function below:
 *  - 32-bit Windows: undecorated names, __stdcall. Linux: default C calling convention.
 *  - Every argument is a pointer to a NUL-terminated text in the caller's ANSI code page
 *    (on Linux: the character set of the calling thread's LC_CTYPE locale; the C locale is
 *    taken as UTF-8). A null input pointer reads as the empty text.
 *  - Output buffers belong to the caller. A result is copied whole, with its terminating
 *    NUL and without a size limit: size buffers for the longest reply the call can yield
 *    (list replies run to several kilobytes). A null output pointer is skipped. A buffer
 *    that an outcome does not name is left untouched.
 *  - The result is 1 on success and 0 on failure; test the low byte. On failure an error
 *    text goes into the buffer that the function's description names.
 *  - Calls are synchronous and not thread-safe: call the library from one thread at a time.
 */
#ifndef CORVANE_H
#define CORVANE_H

/* Laid out by hand: the nested directives and the declarations read as the ABI's table. */
/* clang-format off */

#if defined(_WIN32)
#  define CORVANE_CALL __stdcall
#  if defined(CORVANE_BUILDING)
     /* Corvane.def exports the undecorated names; dllexport would add the decorated ones. */
#    define CORVANE_API
#  else
#    define CORVANE_API __declspec(dllimport)
#  endif
#else
#  define CORVANE_CALL
#  define CORVANE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int CorvaneBool; /* 1 success, 0 failure */
typedef const char* CorvaneIn;
typedef char* CorvaneOut;

/* Login state, primary client: log in with the login data {"phone":...,"psw":...}. */
CORVANE_API CorvaneBool CORVANE_CALL GetTokenEx(CorvaneOut accessTokenOut, CorvaneOut refreshTokenOut,
    CorvaneOut apiKeyOut, CorvaneOut expiresInOut, CorvaneIn loginData, CorvaneOut errorText);
/* Hands a kept login state to both clients. Always 1. */
CORVANE_API CorvaneBool CORVANE_CALL SetTokenEx(CorvaneIn accessToken, CorvaneIn refreshToken,
    CorvaneIn apiKey, CorvaneIn expiresInText);
/* The primary client's login state. Always 1. */
CORVANE_API CorvaneBool CORVANE_CALL GetCurrentTokenEx(CorvaneOut accessTokenOut, CorvaneOut refreshTokenOut,
    CorvaneOut apiKeyOut, CorvaneOut expiresInOut);

/* Customer-service discovery on the primary client. */
CORVANE_API CorvaneBool CORVANE_CALL GetCustServiceList(CorvaneIn serviceID, CorvaneOut serviceListOut,
    CorvaneIn spareParam, CorvaneOut errorText);

/* Pay configuration. */
CORVANE_API CorvaneBool CORVANE_CALL GetPayConfig(CorvaneIn custServiceID, CorvaneIn channel,
    CorvaneOut payConfigOut, CorvaneIn loginData, CorvaneOut errorText);
CORVANE_API CorvaneBool CORVANE_CALL GetPayConfigEx(CorvaneIn channel, CorvaneOut outText);

/* Authorisation-code login; spareOut is never read or written. */
CORVANE_API CorvaneBool CORVANE_CALL AuthCodeLogin(CorvaneIn softID, CorvaneIn softName, CorvaneIn softIdentify,
    CorvaneIn phone, CorvaneIn authCode, CorvaneIn softKey, CorvaneOut phoneOut, CorvaneOut pswOut,
    CorvaneOut codeOut, CorvaneOut spareOut, CorvaneOut outText);

/* Payments, primary client. outText stays untouched on success. */
CORVANE_API CorvaneBool CORVANE_CALL RequestMicroPay(CorvaneIn channel, CorvaneIn tradeNo, CorvaneIn authCode,
    CorvaneIn totalFee, CorvaneIn subject, CorvaneIn operatorText, CorvaneIn gateParams, CorvaneIn loginData,
    CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL QueryPayStatus(CorvaneIn channel, CorvaneIn tradeNo, CorvaneIn gateParams,
    CorvaneIn loginData, CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL RevokePayOrder(CorvaneIn channel, CorvaneIn tradeNo, CorvaneIn reason,
    CorvaneIn operatorText, CorvaneIn gateParams, CorvaneIn loginData, CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL RefundPayOrder(CorvaneIn channel, CorvaneIn tradeNo, CorvaneIn refundNo,
    CorvaneIn refundFee, CorvaneIn reason, CorvaneIn operatorText, CorvaneIn gateParams, CorvaneIn loginData,
    CorvaneOut outText);

/* Members, secondary client (hand it the login state with SetTokenEx first). */
CORVANE_API CorvaneBool CORVANE_CALL GetMemberList(CorvaneIn pageIndex, CorvaneIn pageSize, CorvaneIn cardId,
    CorvaneIn search, CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL GetMemberInfo(CorvaneIn openId, CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL QueryMemberOpenId(CorvaneIn qrValue, CorvaneIn openIdTail, CorvaneIn phone,
    CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL GetWXAccountInfo(CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL GetFansTagList(CorvaneIn pageIndex, CorvaneIn pageSize, CorvaneIn search,
    CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL FansTagging(CorvaneIn openIdList, CorvaneIn tagIdList, CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL GetMemberCardList(CorvaneIn pageIndex, CorvaneIn pageSize, CorvaneIn search,
    CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL MemberCarding(CorvaneIn openIdList, CorvaneIn cardId, CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL SetMemberConsumeInfo(CorvaneIn openId, CorvaneIn balance, CorvaneIn consume,
    CorvaneIn credit, CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL GetMemberConsumeUploadDate(CorvaneIn openId, CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL GetMemberConsumeDetail(CorvaneIn openId, CorvaneIn type, CorvaneIn onlyWX,
    CorvaneIn fromDate, CorvaneIn pageIndex, CorvaneIn pageSize, CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL ClearMemberConsumeDetail(CorvaneIn openId, CorvaneIn type, CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL AddMemberMsg(CorvaneIn openId, CorvaneIn title, CorvaneIn msg,
    CorvaneIn linkUrl, CorvaneOut outText);
/* A record (consume, balance, credit) is sent only when its sn is not blank. */
CORVANE_API CorvaneBool CORVANE_CALL UploadMemberConsumeDetail(CorvaneIn openId,
    CorvaneIn consumeSn, CorvaneIn consumeTitle, CorvaneIn consumeMoney, CorvaneIn consumeTotal,
    CorvaneIn consumeSetInfo, CorvaneIn consumeDate,
    CorvaneIn balanceSn, CorvaneIn balanceTitle, CorvaneIn balanceBefore, CorvaneIn balanceChange,
    CorvaneIn balanceAfter, CorvaneIn balanceSetInfo, CorvaneIn balanceDate,
    CorvaneIn creditSn, CorvaneIn creditTitle, CorvaneIn creditBefore, CorvaneIn creditChange,
    CorvaneIn creditAfter, CorvaneIn creditSetInfo, CorvaneIn creditDate, CorvaneOut outText);

/* Template messages, secondary client. SendTemplateMsg leaves outText untouched on success. */
CORVANE_API CorvaneBool CORVANE_CALL GetTemplateList(CorvaneIn pageIndex, CorvaneIn pageSize, CorvaneIn search,
    CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL AddTemplate(CorvaneIn code, CorvaneIn dna, CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL QueryTemplate(CorvaneIn id, CorvaneIn dna, CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL DeleTemplate(CorvaneIn id, CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL SendTemplateMsg(CorvaneIn openId, CorvaneIn templateId, CorvaneIn templateValue,
    CorvaneIn mpTemplateId, CorvaneIn mpTemplateValue, CorvaneIn url, CorvaneOut outText);

/* WeChat card coupons, secondary client. WXCardCodeConsume yields the consumer's openId. */
CORVANE_API CorvaneBool CORVANE_CALL GetWXCardList(CorvaneIn pageIndex, CorvaneIn pageSize, CorvaneIn cardType,
    CorvaneIn search, CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL WXCardCodeConsume(CorvaneIn code, CorvaneIn cardId, CorvaneIn testCondition,
    CorvaneIn consumeMoney, CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL GetWXCardInfo(CorvaneIn cardId, CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL GetMemberWXCardList(CorvaneIn openId, CorvaneIn pageIndex, CorvaneIn pageSize,
    CorvaneIn cardId, CorvaneIn search, CorvaneIn testCondition, CorvaneIn consumeMoney, CorvaneIn forceRefresh,
    CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL GetWXCardLandingToken(CorvaneIn openId, CorvaneIn title, CorvaneIn describe,
    CorvaneIn cardId, CorvaneIn code, CorvaneOut outText);

#ifdef __cplusplus
}
#endif
/* clang-format on */

#endif /* CORVANE_H */
