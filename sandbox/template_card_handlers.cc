// Message templates and WeChat card coupons.
#include <algorithm>

#include "handlers.h"

namespace sandbox {
namespace {

Json TemplateRow(const Template& item) {
  return {{"id", item.id},
          {"templateId", item.template_id},
          {"code", item.code},
          {"title", item.title}};
}

// Looks up by id, the plain number, not by templateId. It returns an iterator so that DeleTemplate
// can erase what it finds; Refuse does not return, so the iterator never equals end().
std::vector<Template>::iterator RequireTemplate(Call& call) {
  std::string id = call.Text("id");
  auto& templates = call.state.templates;
  auto found = std::find_if(templates.begin(), templates.end(),
                            [&](const Template& item) { return item.id == id; });
  if (found == templates.end()) Refuse(status::kUnknownTemplate, "模板不存在:id '" + id + "'");
  return found;
}

bool IsTemplateId(const State& state, const std::string& template_id) {
  return std::any_of(state.templates.begin(), state.templates.end(),
                     [&](const Template& item) { return item.template_id == template_id; });
}

// An empty text passes, which makes the field optional. Parsing with exceptions off yields a
// discarded value for bad JSON, so that case and a valid array or number end in the same refusal.
void RequireJsonObjectText(const std::string& text, const char* key) {
  if (text.empty()) return;
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    Refuse(status::kBadTemplateValue, std::string(key) + "必须是JSON对象文本");
  }
}

Card& RequireCard(Call& call, const std::string& card_id) {
  for (Card& card : call.state.cards) {
    if (card.card_id == card_id) return card;
  }
  Refuse(status::kUnknownCard, "卡券不存在:cardId '" + card_id + "'");
}

// The code is matched before the card, so a known code sent with another card's id is told apart
// from an unknown code: 880000000003 with pCorvaneCard001 gives kCodeNotOfCard. An empty card_id
// skips that check.
CardCode& RequireCode(Call& call, const std::string& code, const std::string& card_id) {
  for (CardCode& held : call.state.card_codes) {
    if (held.code != code) continue;
    if (!card_id.empty() && held.card_id != card_id) {
      Refuse(status::kCodeNotOfCard, "卡券code '" + code + "'不属于cardId '" + card_id + "'");
    }
    return held;
  }
  Refuse(status::kUnknownCardCode, "卡券code不存在:'" + code + "'");
}

Json CardRow(const Card& card) {
  return {{"cardId", card.card_id},
          {"cardType", card.card_type},
          {"title", card.title},
          {"leastCost", YuanText(card.least_cost_fen)}};
}

// With testCondition "1" the card must allow a consumption of consumeMoney.
bool MeetsCondition(Call& call, const Card& card) {
  if (call.Text("testCondition") != "1") return true;
  // Compared in fen, and the limit itself passes: a card with least_cost_fen 5000 accepts 50.00
  // and turns down 49.99.
  return ParseYuan(call.Text("consumeMoney"), "consumeMoney") >= card.least_cost_fen;
}

}  // namespace

Json GetTemplateList(Call& call) {
  std::vector<Json> rows;
  for (const Template& item : call.state.templates) {
    if (Matches(item.title, call.Text("search"))) rows.push_back(TemplateRow(item));
  }
  return PageOf(rows, ParsePage(call));
}

Json AddTemplate(Call& call) {
  State& state = call.state;
  if (call.Text("code").empty()) Refuse(status::kEmptyTemplateCode, "code不能为空");
  // Taken after the check, so a refused request uses up no number. The counter just grows, so a
  // deleted template's number does not come back.
  std::string number = std::to_string(state.next_template_number++);
  // Pads to five digits: number 2 gives TM00002. The min keeps the unsigned subtraction from
  // wrapping once the number has more than five digits.
  Template added{number, "TM" + std::string(5 - std::min<size_t>(5, number.size()), '0') + number,
                 call.Text("code"), "模板" + call.Text("code")};
  state.templates.push_back(added);
  Json reply = Success();
  reply.update(TemplateRow(added));
  return reply;
}

Json QueryTemplate(Call& call) {
  Json reply = Success();
  reply.update(TemplateRow(*RequireTemplate(call)));
  return reply;
}

Json DeleTemplate(Call& call) {
  call.state.templates.erase(RequireTemplate(call));
  return Success();
}

Json SendTemplateMsg(Call& call) {
  RequireMember(call, call.Text("openId"));
  std::string template_id = call.Text("templateId");
  // Here the template is named by templateId (TM00001), unlike the query and delete calls, which
  // take id.
  if (!IsTemplateId(call.state, template_id)) {
    Refuse(status::kUnknownTemplate, "模板不存在:templateId '" + template_id + "'");
  }
  RequireJsonObjectText(call.Text("templateValue"), "templateValue");
  RequireJsonObjectText(call.Text("mpTemplateValue"), "mpTemplateValue");
  Json reply = Success();
  // The serial is drawn after all the checks, so a refused message leaves no gap in the numbers.
  reply["msgId"] = call.state.NextSerial("TMSG");
  return reply;
}

Json GetWXCardList(Call& call) {
  std::string type = call.Text("cardType");
  std::vector<Json> rows;
  for (const Card& card : call.state.cards) {
    if ((type.empty() || card.card_type == type) && Matches(card.title, call.Text("search"))) {
      rows.push_back(CardRow(card));
    }
  }
  return PageOf(rows, ParsePage(call));
}

Json WXCardCodeConsume(Call& call) {
  // A reference into the state, so that setting consumed below lasts beyond this request.
  CardCode& held = RequireCode(call, call.Text("code"), call.Text("cardId"));
  if (held.consumed) Refuse(status::kCodeConsumed, "卡券code已核销:'" + held.code + "'");
  // The parsed amount is dropped: the call is made for its check of the text, even when
  // testCondition is not "1".
  if (!call.Text("consumeMoney").empty()) ParseYuan(call.Text("consumeMoney"), "consumeMoney");
  // Uses the card the code belongs to, since the request's cardId may be empty.
  if (!MeetsCondition(call, RequireCard(call, held.card_id))) {
    Refuse(status::kConditionNotMet, "消费金额不满足卡券使用条件");
  }
  // Set after the last refusal, so a coupon that fails a check can still be used later.
  held.consumed = true;
  Json reply = Success();
  reply["openId"] = held.open_id;
  reply["cardId"] = held.card_id;
  reply["code"] = held.code;
  return reply;
}

Json GetWXCardInfo(Call& call) {
  Json reply = Success();
  reply.update(CardRow(RequireCard(call, call.Text("cardId"))));
  return reply;
}

Json GetMemberWXCardList(Call& call) {
  std::string open_id = RequireMember(call, call.Text("openId")).open_id;
  std::string card_id = call.Text("cardId");
  std::vector<Json> rows;
  for (const CardCode& held : call.state.card_codes) {
    // Fetched before the filters because two of them need it. A code whose card is missing from
    // the state would refuse the whole list.
    const Card& card = RequireCard(call, held.card_id);
    if (held.open_id != open_id || (!card_id.empty() && held.card_id != card_id) ||
        !Matches(card.title, call.Text("search")) || !MeetsCondition(call, card)) {
      continue;
    }
    // One row per code, not per card: oCorvaneDemo0001 holds two codes of pCorvaneCard001 and gets
    // two rows. Used codes stay listed, marked CONSUMED.
    Json row = CardRow(card);
    row["code"] = held.code;
    row["state"] = held.consumed ? "CONSUMED" : "NORMAL";
    rows.push_back(row);
  }
  return PageOf(rows, ParsePage(call));
}

Json GetWXCardLandingToken(Call& call) {
  // Only the first item counts. The reference is const, so a missing key cannot be added on
  // access: code and cardId must already be present.
  const Json& item = call.message["items"][0];
  std::string code = item["code"];
  RequireCard(call, item["cardId"]);
  // Without a code the token is for the card alone; a code that is given must exist and belong to
  // that card.
  if (!code.empty()) RequireCode(call, code, item["cardId"]);
  if (!call.Text("openId").empty()) RequireMember(call, call.Text("openId"));
  Json reply = Success();
  reply["token"] = "LT" + RandomText(30);
  reply["expiresIn"] = seed::kExpiresIn;
  return reply;
}

}  // namespace sandbox
