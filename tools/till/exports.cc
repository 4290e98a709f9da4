#include "exports.h"

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace till {
namespace {

// Reads an export's type off corvane.h, so the table below cannot drift from the header.
template <class F>
struct Signature;

template <class... A>
struct Signature<CorvaneBool CORVANE_CALL(A...)> {
  static constexpr std::array<bool, sizeof...(A)> outs{std::is_same_v<A, CorvaneOut>...};
  static constexpr bool kAllTexts =
      ((std::is_same_v<A, CorvaneIn> || std::is_same_v<A, CorvaneOut>)&&...);

  static CorvaneBool Invoke(Symbol fn, char* const* args) {
    using Exact = CorvaneBool(CORVANE_CALL*)(A...);
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return reinterpret_cast<Exact>(fn)(static_cast<A>(args[I])...);
    }
    (std::index_sequence_for<A...>{});
  }
};

// A '*' in front of a name marks an output buffer; the header's CorvaneOut must agree.
template <class F>
constexpr bool Agrees(std::string_view params) {
  using S = Signature<F>;
  std::size_t i = 0;
  while (!params.empty()) {
    std::size_t space = params.find(' ');
    std::string_view word = params.substr(0, space);
    params = space == std::string_view::npos ? std::string_view{} : params.substr(space + 1);
    if (word.empty()) continue;
    if (i >= S::outs.size() || (word[0] == '*') != S::outs[i]) return false;
    ++i;
  }
  return S::kAllTexts && i == S::outs.size();
}

struct Row {
  std::string_view name;
  std::string_view params;
  Invoker invoke;
};

#define TILL_EXPORTS(X)                                                                           \
  X(GetTokenEx, "*accessTokenOut *refreshTokenOut *apiKeyOut *expiresInOut loginData *errorText") \
  X(SetTokenEx, "accessToken refreshToken apiKey expiresInText")                                  \
  X(GetCurrentTokenEx, "*accessTokenOut *refreshTokenOut *apiKeyOut *expiresInOut")               \
  X(GetCustServiceList, "serviceID *serviceListOut spareParam *errorText")                        \
  X(GetPayConfig, "custServiceID channel *payConfigOut loginData *errorText")                     \
  X(GetPayConfigEx, "channel *outText")                                                           \
  X(AuthCodeLogin,                                                                                \
    "softID softName softIdentify phone authCode softKey *phoneOut *pswOut "                      \
    "*codeOut *spareOut *outText")                                                                \
  X(RequestMicroPay,                                                                              \
    "channel tradeNo authCode totalFee subject operatorText gateParams "                          \
    "loginData *outText")                                                                         \
  X(QueryPayStatus, "channel tradeNo gateParams loginData *outText")                              \
  X(RevokePayOrder, "channel tradeNo reason operatorText gateParams loginData *outText")          \
  X(RefundPayOrder,                                                                               \
    "channel tradeNo refundNo refundFee reason operatorText gateParams "                          \
    "loginData *outText")                                                                         \
  X(GetMemberList, "pageIndex pageSize cardId search *outText")                                   \
  X(GetMemberInfo, "openId *outText")                                                             \
  X(QueryMemberOpenId, "qrValue openIdTail phone *outText")                                       \
  X(GetWXAccountInfo, "*outText")                                                                 \
  X(GetFansTagList, "pageIndex pageSize search *outText")                                         \
  X(FansTagging, "openIdList tagIdList *outText")                                                 \
  X(GetMemberCardList, "pageIndex pageSize search *outText")                                      \
  X(MemberCarding, "openIdList cardId *outText")                                                  \
  X(SetMemberConsumeInfo, "openId balance consume credit *outText")                               \
  X(GetMemberConsumeUploadDate, "openId *outText")                                                \
  X(GetMemberConsumeDetail, "openId type onlyWX fromDate pageIndex pageSize *outText")            \
  X(ClearMemberConsumeDetail, "openId type *outText")                                             \
  X(AddMemberMsg, "openId title msg linkUrl *outText")                                            \
  X(UploadMemberConsumeDetail,                                                                    \
    "openId consumeSn consumeTitle consumeMoney consumeTotal consumeSetInfo consumeDate "         \
    "balanceSn balanceTitle balanceBefore balanceChange balanceAfter balanceSetInfo "             \
    "balanceDate creditSn creditTitle creditBefore creditChange creditAfter creditSetInfo "       \
    "creditDate *outText")                                                                        \
  X(GetTemplateList, "pageIndex pageSize search *outText")                                        \
  X(AddTemplate, "code dna *outText")                                                             \
  X(QueryTemplate, "id dna *outText")                                                             \
  X(DeleTemplate, "id *outText")                                                                  \
  X(SendTemplateMsg, "openId templateId templateValue mpTemplateId mpTemplateValue url *outText") \
  X(GetWXCardList, "pageIndex pageSize cardType search *outText")                                 \
  X(WXCardCodeConsume, "code cardId testCondition consumeMoney *outText")                         \
  X(GetWXCardInfo, "cardId *outText")                                                             \
  X(GetMemberWXCardList,                                                                          \
    "openId pageIndex pageSize cardId search testCondition consumeMoney "                         \
    "forceRefresh *outText")                                                                      \
  X(GetWXCardLandingToken, "openId title describe cardId code *outText")

#define TILL_CHECK(name, params) \
  static_assert(Agrees<decltype(::name)>(params), #name ": parameters disagree with corvane.h");
TILL_EXPORTS(TILL_CHECK)

#define TILL_ROW(name, params) Row{#name, params, &Signature<decltype(::name)>::Invoke},
constexpr Row kRows[] = {TILL_EXPORTS(TILL_ROW)};

// Every name compiled against the header, none twice, 35 in all: the table is the whole ABI.
constexpr bool Distinct() {
  for (std::size_t i = 0; i < std::size(kRows); ++i)
    for (std::size_t j = i + 1; j < std::size(kRows); ++j)
      if (kRows[i].name == kRows[j].name) return false;
  return true;
}
static_assert(std::size(kRows) == 35 && Distinct());

std::vector<Export> Build() {
  std::vector<Export> all;
  for (const Row& row : kRows) {
    Export e{row.name, {}, row.invoke};
    std::string_view rest = row.params;
    while (!rest.empty()) {
      std::size_t space = rest.find(' ');
      std::string_view word = rest.substr(0, space);
      rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
      if (word.empty()) continue;
      bool out = word[0] == '*';
      e.params.push_back({out ? word.substr(1) : word, out});
    }
    all.push_back(std::move(e));
  }
  return all;
}

}  // namespace

int Export::OutCount() const {
  int n = 0;
  for (const Param& p : params) n += p.out ? 1 : 0;
  return n;
}

std::span<const Export> Exports() {
  static const std::vector<Export> all = Build();
  return all;
}

const Export* FindExport(std::string_view name) {
  for (const Export& e : Exports())
    if (e.name == name) return &e;
  return nullptr;
}

const Param* FindParam(const Export& e, std::string_view name) {
  for (const Param& p : e.params)
    if (p.name == name) return &p;
  return nullptr;
}

}  // namespace till
