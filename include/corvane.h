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
 *    (list replies run to several kilobytes), or set a limit with SetOutputLimit. The texts
 *    the library makes itself are the exception: each fits its CORVANE_*_SIZE below. A null
 *    output pointer is skipped. A buffer that an outcome does not name is left untouched.
 *  - The result is 1 on success and 0 on failure; test the low byte. On failure an error
 *    text goes into the function's last output buffer (errorText or outText), and only
 *    there; the comment above each group says its form. docs/integrating.md has the table.
 *  - Calls are synchronous. Calls from several threads are safe: they run one after the
 *    other, each whole (a call waits while another one runs).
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

/* Buffer sizes, NUL included, that hold whatever the library itself writes, whatever the
   inputs, paths and replies. A longer text is cut at a character boundary of the ANSI code
   page (a double-byte character is never split) and ends in the mark "..." (three full
   stops, the same bytes in every code page). Texts of the service (its errMsg, payStatus,
   whole replies) are copied whole, as above. */
#define CORVANE_KIND_SIZE 16     /* GetLastOutcome: kindOut */
#define CORVANE_CODE_SIZE 64     /* GetLastOutcome: codeOut, a service's "status" included */
#define CORVANE_DETAIL_SIZE 1024 /* GetLastOutcome: detailOut */
#define CORVANE_VERDICT_SIZE 16  /* TakeMicroPay: verdictOut */
#define CORVANE_VERSION_SIZE 32  /* GetLibraryVersion: versionOut */
#define CORVANE_TEXT_SIZE 1024   /* an error text of the library's own, in errorText or outText:
                                    the settings refusal, why TakeMicroPay sent nothing */
#define CORVANE_LINES_SIZE 4096  /* ResolvePendingPays: outText, cut after its last whole line
                                    that fits, then a line "..." */

/* Login state, primary client: log in with the login data {"phone":...,"psw":...}.
   Success: the four login values. Failure: errorText = the service's errMsg. */
CORVANE_API CorvaneBool CORVANE_CALL GetTokenEx(CorvaneOut accessTokenOut, CorvaneOut refreshTokenOut,
    CorvaneOut apiKeyOut, CorvaneOut expiresInOut, CorvaneIn loginData, CorvaneOut errorText);
/* Hands a kept login state to both clients. Always 1. */
CORVANE_API CorvaneBool CORVANE_CALL SetTokenEx(CorvaneIn accessToken, CorvaneIn refreshToken,
    CorvaneIn apiKey, CorvaneIn expiresInText);
/* The primary client's login state. Always 1. */
CORVANE_API CorvaneBool CORVANE_CALL GetCurrentTokenEx(CorvaneOut accessTokenOut, CorvaneOut refreshTokenOut,
    CorvaneOut apiKeyOut, CorvaneOut expiresInOut);

/* Customer-service discovery on the primary client. Success: serviceListOut = the whole
   reply. Failure: errorText = the service's errMsg, or "no record" in Chinese. */
CORVANE_API CorvaneBool CORVANE_CALL GetCustServiceList(CorvaneIn serviceID, CorvaneOut serviceListOut,
    CorvaneIn spareParam, CorvaneOut errorText);

/* Pay configuration. GetPayConfig: payConfigOut = the whole reply; on failure errorText =
   the errMsg, or "Error:GetCustServiceList_" and the reason when discovery failed.
   GetPayConfigEx: 1 when the channel has a configuration item, outText untouched; on
   failure outText = "NotOpen", the errMsg, or the discovery reason alone. */
CORVANE_API CorvaneBool CORVANE_CALL GetPayConfig(CorvaneIn custServiceID, CorvaneIn channel,
    CorvaneOut payConfigOut, CorvaneIn loginData, CorvaneOut errorText);
CORVANE_API CorvaneBool CORVANE_CALL GetPayConfigEx(CorvaneIn channel, CorvaneOut outText);

/* Authorisation-code login. Success: phoneOut, pswOut, codeOut = the account, outText =
   "Success"; spareOut is never read or written. Failure: outText = the errMsg. */
CORVANE_API CorvaneBool CORVANE_CALL AuthCodeLogin(CorvaneIn softID, CorvaneIn softName, CorvaneIn softIdentify,
    CorvaneIn phone, CorvaneIn authCode, CorvaneIn softKey, CorvaneOut phoneOut, CorvaneOut pswOut,
    CorvaneOut codeOut, CorvaneOut spareOut, CorvaneOut outText);

/* Payments, primary client. Success (for RequestMicroPay and QueryPayStatus: paid): outText
   untouched. Failure: outText = the payStatus when it is not "Success" (e.g. "USERPAYING":
   not final yet), the errMsg, or "Error:GetCustServiceList_" and the reason. */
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

/* Members, templates and cards: secondary client (hand it the login state with SetTokenEx
   first). Success: outText = the whole reply, except FansTagging, MemberCarding,
   SetMemberConsumeInfo and UploadMemberConsumeDetail (the empty text), SendTemplateMsg
   (untouched) and WXCardCodeConsume (the consumer's openId). Failure: outText =
   status ":" errMsg, or "Error:GetCustServiceList_" and the reason. */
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

/* Template messages. */
CORVANE_API CorvaneBool CORVANE_CALL GetTemplateList(CorvaneIn pageIndex, CorvaneIn pageSize, CorvaneIn search,
    CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL AddTemplate(CorvaneIn code, CorvaneIn dna, CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL QueryTemplate(CorvaneIn id, CorvaneIn dna, CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL DeleTemplate(CorvaneIn id, CorvaneOut outText);
CORVANE_API CorvaneBool CORVANE_CALL SendTemplateMsg(CorvaneIn openId, CorvaneIn templateId, CorvaneIn templateValue,
    CorvaneIn mpTemplateId, CorvaneIn mpTemplateValue, CorvaneIn url, CorvaneOut outText);

/* WeChat card coupons. */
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

/* Output limit: from now on no function writes more than bytes bytes, its NUL included, into
   any one output buffer; 0, the default, means no limit. A call whose outputs would not all
   fit writes none of them, returns 0 and puts the text "result exceeds the buffer" (in Chinese,
   U+7ED3 U+679C U+8D85 U+51FA U+7F13 U+51B2 U+533A) into its error buffer when that fits.
   Always 1. */
CORVANE_API CorvaneBool CORVANE_CALL SetOutputLimit(unsigned int bytes);

/* The last call's outcome as values a program decides from, plain ASCII in every code page:
   the last call made on the calling thread before this one. kindOut = "ok", "refused",
   "unknown" or "invalid"; codeOut = the payStatus (ok, payments), the service's "status"
   (refused), the cause (unknown: resolve, connect, tls, timeout, closed, http-NNN,
   unreadable, proxy; invalid: see docs/integrating.md); detailOut = a readable text. Buffers of
   CORVANE_KIND_SIZE, CORVANE_CODE_SIZE and CORVANE_DETAIL_SIZE hold them. 1 when there
   was such a call; else 0, kindOut and codeOut empty and detailOut saying so. */
CORVANE_API CorvaneBool CORVANE_CALL GetLastOutcome(CorvaneOut kindOut, CorvaneOut codeOut,
    CorvaneOut detailOut);

/* One payment the safe way: journalFile records the order (flushed to disk) before the
   request; then queries every pollSeconds while the outcome is not final, a revoke at
   deadlineSeconds, one more query after a refused revoke (0 seconds: 5 and 60). verdictOut
   = "paid", "not-paid" (the service confirmed it will not be charged) or "unresolved" (it
   stays in the journal); outText = the last service text. 1 only when paid. The journal is
   locked for the whole call (a second call on it fails at once, sending nothing); the
   library-wide lock is held only for each request, not while the flow waits. Under an
   output limit each output is written when it fits, and a paid sale still returns 1. */
CORVANE_API CorvaneBool CORVANE_CALL TakeMicroPay(CorvaneIn channel, CorvaneIn tradeNo,
    CorvaneIn authCode, CorvaneIn totalFee, CorvaneIn subject, CorvaneIn operatorText,
    CorvaneIn gateParams, CorvaneIn loginData, CorvaneIn journalFile, unsigned int pollSeconds,
    unsigned int deadlineSeconds, CorvaneOut verdictOut, CorvaneOut outText);
/* Resolves every unfinished order of journalFile (query, then revoke). outText = one line
   "tradeNo verdict" per order it touched, at most CORVANE_LINES_SIZE bytes. 1 when none is
   left unresolved. */
CORVANE_API CorvaneBool CORVANE_CALL ResolvePendingPays(CorvaneIn journalFile, CorvaneIn loginData,
    CorvaneOut outText);

/* The library's version, e.g. "1.0.0"; "1.0.0+custom" when it was built with an endpoint,
   service ids or I/O time-out of its own. Needs neither the settings file nor the service:
   it answers even when every other call is refused. 1 unless the output limit is under the
   version's length. */
CORVANE_API CorvaneBool CORVANE_CALL GetLibraryVersion(CorvaneOut versionOut);

#ifdef __cplusplus
}
#endif
/* clang-format on */

#endif /* CORVANE_H */
