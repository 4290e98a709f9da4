// Members of the public account: lookup, tags, member cards, consumption and messages.
#include "handlers.h"

namespace sandbox {

Json MemberRow(const Member& member) {
  return {{"openId", member.open_id},  {"nickname", member.nickname}, {"phone", member.phone},
          {"cardId", member.card_id},  {"tagIdList", member.tag_ids}, {"balance", member.balance},
          {"consume", member.consume}, {"credit", member.credit}};
}

namespace {

// A consume record answers money and total, the other types before, change and after; fields of
// the other shape are left out, not sent empty.
Json DetailRow(const DetailRecord& record) {
  Json row{{"type", record.type}, {"sn", record.sn}, {"title", record.title}};
  if (record.type == "consume") {
    row["money"] = record.money;
    row["total"] = record.total;
  } else {
    row["before"] = record.before;
    row["change"] = record.change;
    row["after"] = record.after;
  }
  row["setInfo"] = record.set_info;
  row["date"] = record.date;
  row["fromWX"] = record.from_wx;
  return row;
}

// "consume"/"balance"/"credit" or 1/2/3; empty or "0" means every type.
std::string DetailType(const Call& call) {
  // The numbers and the names both end up as the name, because that is what DetailRecord's type is
  // compared with.
  std::string type = call.Text("type");
  if (type == "" || type == "0") return "";
  if (type == "1" || type == "consume") return "consume";
  if (type == "2" || type == "balance") return "balance";
  if (type == "3" || type == "credit") return "credit";
  Refuse(status::kBadDetailType,
         "type无效:'" + type + "',可用consume(1)、balance(2)、credit(3),空或0表示全部");
}

// The search runs before the paging, so total counts the matching entries and not the whole list.
Json NamedPage(const std::vector<Named>& list, Call& call) {
  std::vector<Json> rows;
  for (const Named& item : list) {
    if (Matches(item.title, call.Text("search")))
      rows.push_back({{"id", item.id}, {"title", item.title}});
  }
  return PageOf(rows, ParsePage(call));
}

// Looks up each openId before the caller changes anything, so one unknown id refuses the whole
// list with no member touched. An id given twice yields the same pointer twice, which does no harm
// as the callers set the same value again.
std::vector<Member*> RequireMembers(Call& call) {
  std::vector<std::string> open_ids = SplitList(call.Text("openIdList"));
  if (open_ids.empty()) Refuse(status::kEmptyList, "openIdList不能为空(以逗号分隔)");
  std::vector<Member*> members;
  for (const std::string& open_id : open_ids) members.push_back(&RequireMember(call, open_id));
  return members;
}

bool IsKnown(const std::vector<Named>& list, const std::string& id) {
  for (const Named& item : list) {
    if (item.id == id) return true;
  }
  return false;
}

// Goes on after a match, because a second one must refuse instead of picking a member. With the
// ids "oA12" and "oB12", the tail "12" is refused and "A12" finds the first; no match gives null.
// The tail must not be empty, as every id ends with an empty text.
Member* FindByTail(Call& call, const std::string& tail) {
  Member* found = nullptr;
  for (Member& member : call.state.members) {
    if (!member.open_id.ends_with(tail)) continue;
    if (found != nullptr) Refuse(status::kAmbiguousTail, "openIdTail匹配多个会员:'" + tail + "'");
    found = &member;
  }
  return found;
}

// The first match in list order wins. Callers pass a value that is not empty, since an empty one
// would match a member whose field was never filled in.
Member* FindBy(Call& call, std::string Member::*field, const std::string& value) {
  for (Member& member : call.state.members) {
    if (member.*field == value) return &member;
  }
  return nullptr;
}

void AddRecord(Member& member, const Json& record, const char* type) {
  // A null record means the upload has nothing of this type.
  if (record.is_null()) return;
  // A key missing from the record reads as empty text.
  auto text = [&](const char* key) { return record.value(key, std::string()); };
  // Filled by position, so these texts must stay in the order in which DetailRecord takes them.
  DetailRecord added{type,           text("sn"),     text("title"), text("money"),   text("total"),
                     text("before"), text("change"), text("after"), text("setInfo"), text("date")};
  // An sn uploaded again replaces its record, so a till may retry an upload.
  std::erase_if(member.details,
                [&](const DetailRecord& old) { return old.type == type && old.sn == added.sn; });
  // A replaced record moves to the end, so the details stand in the order of their latest upload.
  member.details.push_back(added);
}

// Called only for the refusal ParseYuan makes; the fen are dropped, and the caller stores the text
// as it was sent.
void ParseYuanIfGiven(const std::string& text, const char* key) {
  if (!text.empty()) ParseYuan(text, key);
}

}  // namespace

Json GetWXAccountInfo(Call&) {
  Json reply = Success();
  reply["appId"] = "wxc0a1e2d3f4b5c6d7";
  reply["originalId"] = "gh_c0a1e2d3f4b5";
  reply["name"] = "Corvane演示商户";
  reply["serviceType"] = "服务号";
  reply["verified"] = true;
  return reply;
}

Json QueryMemberOpenId(Call& call) {
  std::string qr_value = call.Text("qrValue"), tail = call.Text("openIdTail");
  std::string phone = call.Text("phone");
  // The first key that is not empty decides, in the order qrValue, openIdTail, phone. The later
  // ones are not tried, even when it finds nobody.
  Member* member = !qr_value.empty() ? FindBy(call, &Member::qr_value, qr_value)
                   : !tail.empty()   ? FindByTail(call, tail)
                   : !phone.empty()  ? FindBy(call, &Member::phone, phone)
                                     : nullptr;
  // Must come before the null test: with no key given, member is null too, and the answer should
  // be kNoLookupKey and not kUnknownMember.
  if (qr_value.empty() && tail.empty() && phone.empty()) {
    Refuse(status::kNoLookupKey, "qrValue、openIdTail、phone至少填写一项");
  }
  if (member == nullptr) Refuse(status::kUnknownMember, "未找到会员");
  Json reply = Success();
  reply["openId"] = member->open_id;
  return reply;
}

Json GetMemberList(Call& call) {
  std::string card_id = call.Text("cardId"), search = call.Text("search");
  std::vector<Json> rows;
  for (const Member& member : call.state.members) {
    bool found = Matches(member.nickname, search) || Matches(member.phone, search) ||
                 Matches(member.open_id, search);
    // The search may hit any of the three texts, but a cardId, when given, must match exactly as
    // well.
    if (found && (card_id.empty() || member.card_id == card_id)) rows.push_back(MemberRow(member));
  }
  return PageOf(rows, ParsePage(call));
}

Json GetMemberInfo(Call& call) {
  Json reply = Success();
  // Merges the member's fields into the top level of the reply, where list operations put them
  // under items.
  reply.update(MemberRow(RequireMember(call, call.Text("openId"))));
  return reply;
}

Json GetFansTagList(Call& call) { return NamedPage(call.state.fans_tags, call); }

Json FansTagging(Call& call) {
  std::vector<Member*> members = RequireMembers(call);
  std::vector<std::string> tag_ids = SplitList(call.Text("tagIdList"));
  if (tag_ids.empty()) Refuse(status::kEmptyList, "tagIdList不能为空(以逗号分隔)");
  // All tags are checked before the first member is changed, so a refusal leaves nobody partly
  // tagged.
  for (const std::string& tag_id : tag_ids) {
    if (!IsKnown(call.state.fans_tags, tag_id))
      Refuse(status::kUnknownTag, "标签不存在:'" + tag_id + "'");
  }
  // Adds to the tags a member already has; none are taken away.
  for (Member* member : members) member->tag_ids.insert(tag_ids.begin(), tag_ids.end());
  return Success();
}

Json GetMemberCardList(Call& call) { return NamedPage(call.state.member_cards, call); }

Json MemberCarding(Call& call) {
  std::vector<Member*> members = RequireMembers(call);
  std::string card_id = call.Text("cardId");
  if (!IsKnown(call.state.member_cards, card_id)) {
    Refuse(status::kUnknownMemberCard, "会员卡不存在:'" + card_id + "'");
  }
  // A member holds one card at a time, so the new id replaces the old one.
  for (Member* member : members) member->card_id = card_id;
  return Success();
}

Json SetMemberConsumeInfo(Call& call) {
  Member& member = RequireMember(call, call.Text("openId"));
  // An empty amount leaves that figure as it was.
  const std::pair<const char*, std::string Member::*> figures[] = {
      {"balance", &Member::balance}, {"consume", &Member::consume}, {"credit", &Member::credit}};
  // A separate pass before the one that stores: a malformed credit must refuse before a new
  // balance has been written.
  for (const auto& [key, field] : figures) ParseYuanIfGiven(call.Text(key), key);
  for (const auto& [key, field] : figures) {
    if (!call.Text(key).empty()) member.*field = call.Text(key);
  }
  // Set even when all three amounts were empty, so the date tells of the last accepted call, not
  // of the last change.
  member.upload_date = NowText();
  return Success();
}

Json GetMemberConsumeUploadDate(Call& call) {
  Json reply = Success();
  reply["openId"] = call.Text("openId");
  reply["uploadDate"] = RequireMember(call, call.Text("openId")).upload_date;
  return reply;
}

Json GetMemberConsumeDetail(Call& call) {
  Member& member = RequireMember(call, call.Text("openId"));
  std::string type = DetailType(call), from = call.Text("fromDate");
  bool only_wx = call.Text("onlyWX") == "1";
  std::vector<Json> rows;
  for (const DetailRecord& record : member.details) {
    // Dates are compared as text, which follows time only when both are written year first in the
    // same form; "2024-05-10" passes a fromDate of "2024-05-02". An empty fromDate lets every
    // record through.
    if ((type.empty() || record.type == type) && (!only_wx || record.from_wx) &&
        record.date >= from) {
      rows.push_back(DetailRow(record));
    }
  }
  return PageOf(rows, ParsePage(call));
}

Json ClearMemberConsumeDetail(Call& call) {
  Member& member = RequireMember(call, call.Text("openId"));
  std::string type = DetailType(call);
  // erase_if returns how many records it removed; 0 is answered as a success too.
  size_t cleared = std::erase_if(member.details, [&](const DetailRecord& record) {
    return type.empty() || record.type == type;
  });
  Json reply = Success();
  reply["cleared"] = cleared;
  return reply;
}

Json AddMemberMsg(Call& call) {
  Member& member = RequireMember(call, call.Text("openId"));
  if (call.Text("title").empty()) Refuse(status::kEmptyTitle, "title不能为空");
  Json reply = Success();
  // The serial is drawn after both checks, so a refused message uses up no number.
  reply["msgId"] = call.state.NextSerial("MSG");
  member.message_ids.push_back(reply["msgId"]);
  return reply;
}

Json UploadMemberConsumeDetail(Call& call) {
  Member& member = RequireMember(call, call.Text("openId"));
  // Only the first element of items is read. The reference is const, and operator[] on a const
  // object needs the key to exist, so all three types must be present in it, with null for one
  // that has no record.
  const Json& set = call.message["items"][0];
  for (const char* type : {"consume", "balance", "credit"}) AddRecord(member, set[type], type);
  member.upload_date = NowText();
  return Success();
}

}  // namespace sandbox
