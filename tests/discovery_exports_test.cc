/*
 * Runs service discovery through the exported functions against a scripted test server, and checks
 * the texts handed out, the record kept in softBind and the requests sent. The fixture sets a
 * token but no service record, so the first payment or member call has to discover before it can
 * send its own request. Replies are used up in the order they are scripted, so each script follows
 * the expected order of requests. The failure cases pass the same bad replies through three entry
 * points: the export itself, a payment call and a member call.
 */
#include <gtest/gtest.h>

#include "corvane.h"
#include "support/fixture.h"

namespace corvane {
namespace {

using test::Buffer;
using test::Json;

// Two records, so that a test can tell the first was stored. The gateways go into the JSON
// unescaped and must hold no quotes or backslashes.
std::string ListReply(const std::string& gate1, const std::string& gate2) {
  return R"({"status":"0","errMsg":"","items":[{"custServiceID":"CS-1","serviceApiGate":")" +
         gate1 + R"("},{"custServiceID":"CS-2","serviceApiGate":")" + gate2 + R"("}]})";
}

class Discovery : public test::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // Sets the token and key only. custServiceID stays empty, which is what makes later calls
    // discover.
    SetTokenEx(test::kToken, "r", test::kApiKey, "7200");
  }
  Buffer list, spare, error;
};

TEST_F(Discovery, ExportStoresTheFirstRecordAndHandsOutTheWholeList) {
  // This address is on the same server, so a discovery request wrongly sent to the old gateway
  // would be recorded under /old-gate.
  primary().softBind.serviceApiGate = server.Url("/old-gate");
  const std::string reply = ListReply(server.Url("/gate/1"), server.Url("/gate/2"));
  server.Script(Json(reply));
  ASSERT_EQ(GetCustServiceList("SVC-9", list, "spare", error), 1);
  EXPECT_EQ(list.text(), reply);
  EXPECT_TRUE(error.untouched());
  EXPECT_EQ(primary().softBind.custServiceID, "CS-1");
  EXPECT_EQ(primary().softBind.serviceApiGate, server.Url("/gate/1"));
  // The export fills the primary client's record only; the secondary has to discover for itself.
  EXPECT_EQ(secondary().softBind.custServiceID, "");

  const test::RecordedRequest request = server.Last();
  EXPECT_EQ(request.Path(), "/OpenApi.ashx");
  EXPECT_EQ(request.EnvelopeMember("api"), "GetCustServiceList");
  EXPECT_EQ(request.EnvelopeMember("accessToken"), test::kToken);
  // Compared as one string, so the order of the members, the empty softBindID and the literal null
  // are all fixed.
  EXPECT_EQ(request.Message(test::kApiKey),
            std::string(R"({"appID":")") + test::kAppID +
                R"(","appName":"Hestal","accessToken":"TOKEN-1","softBindID":"",)"
                R"("serviceID":"SVC-9","encryptMsg":null})");
}

// Replies that make discovery fail, and the bare reason expected, without any prefix. No replies
// at all means the connection fails.
struct DiscoveryFailureCase {
  std::string name;
  std::vector<test::ScriptedReply> replies;
  std::string reason;
};

// Discovery is already a GoogleTest fixture, so the parameter comes in through WithParamInterface,
// not a second TestWithParam base.
class DiscoveryFailure : public Discovery,
                         public ::testing::WithParamInterface<DiscoveryFailureCase> {};

TEST_P(DiscoveryFailure, ExportGivesTheBareReasonAndKeepsTheEarlierRecord) {
  // Recognisable values, so that a failure which cleared or half replaced the record would show.
  primary().softBind.custServiceID = "EARLIER";
  primary().softBind.serviceApiGate = "http://earlier/";
  for (const test::ScriptedReply& reply : GetParam().replies) server.Script(reply);
  EXPECT_EQ(GetCustServiceList("SVC", list, nullptr, error), 0);
  EXPECT_EQ(error.text(), GetParam().reason);
  EXPECT_TRUE(list.untouched());
  EXPECT_EQ(primary().softBind.custServiceID, "EARLIER");
  EXPECT_EQ(primary().softBind.serviceApiGate, "http://earlier/");
}

TEST_P(DiscoveryFailure, CallGuardPrefixesTheReasonAndSendsNoPayment) {
  for (const test::ScriptedReply& reply : GetParam().replies) server.Script(reply);
  Buffer out;
  EXPECT_EQ(QueryPayStatus("WXPAY", "T1", "", "{}", out), 0);
  // The Refused row, for example, gives "Error:GetCustServiceList_无权限", where the export gives
  // only "无权限".
  EXPECT_EQ(out.text(), "Error:GetCustServiceList_" + GetParam().reason);
  // The one request is the discovery. It is counted in the Unreachable row too, where it gets no
  // reply.
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST_P(DiscoveryFailure, SecondaryCheckPrefixesTheReasonAndSendsNoMemberRequest) {
  for (const test::ScriptedReply& reply : GetParam().replies) server.Script(reply);
  Buffer out;
  // Member calls go through the secondary client, whose own record is still empty.
  EXPECT_EQ(GetMemberInfo("o1", out), 0);
  EXPECT_EQ(out.text(), "Error:GetCustServiceList_" + GetParam().reason);
  EXPECT_EQ(server.RequestCount(), 1u);
}

// A list that is empty, absent, not an array or led by a non-object gives one and the same reason;
// only a reply that is not JSON gives another.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiscoveryFailure,
    ::testing::Values(
        DiscoveryFailureCase{"Refused", {Json(R"({"status":"3","errMsg":"无权限"})")}, "无权限"},
        DiscoveryFailureCase{"Unreachable", {}, test::kConnectionFailed},
        DiscoveryFailureCase{"EmptyItems", {Json(R"({"status":"0","items":[]})")}, "服务列表为空"},
        DiscoveryFailureCase{"NoItems", {Json(R"({"status":"0"})")}, "服务列表为空"},
        DiscoveryFailureCase{
            "ItemsNotArray", {Json(R"({"status":"0","items":"x"})")}, "服务列表为空"},
        DiscoveryFailureCase{
            "FirstItemNotObject", {Json(R"({"status":"0","items":[7]})")}, "服务列表为空"},
        DiscoveryFailureCase{"Unreadable", {Json("{")}, "意外未知错误"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Discovery, EachClientDiscoversOnceWithItsOwnServiceIdentifier) {
  // One list and two answers for each client. A second discovery by either would take a reply
  // meant for a later call and shift the paths checked below.
  server.Script({Json(ListReply(server.Url("/gate/pay"), "")),
                 Json(R"({"status":"0","payStatus":"Success"})"),
                 Json(R"({"status":"0","payStatus":"Success"})"),
                 Json(ListReply(server.Url("/gate/member"), "")), Json(R"({"status":"0"})"),
                 Json(R"({"status":"0"})")});
  Buffer out;
  EXPECT_EQ(QueryPayStatus("WXPAY", "T1", "", "", out), 1);
  EXPECT_EQ(QueryPayStatus("WXPAY", "T2", "", "", out), 1);
  EXPECT_EQ(GetMemberInfo("o1", out), 1);
  EXPECT_EQ(GetMemberInfo("o2", out), 1);

  const std::vector<test::RecordedRequest> requests = server.Requests();
  // Stops the test here on a wrong count, since the lines below index up to the sixth request.
  ASSERT_EQ(requests.size(), 6u);
  const std::vector<std::string> paths{"/OpenApi.ashx", "/gate/pay",    "/gate/pay",
                                       "/OpenApi.ashx", "/gate/member", "/gate/member"};
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(requests[i].Path(), paths[i]) << i;
  // The primary client asks with the application's identifier, the secondary with its own.
  EXPECT_NE(requests[0].Message(test::kApiKey).find(R"("serviceID":")" + std::string(test::kAppID)),
            std::string::npos);
  EXPECT_NE(requests[3]
                .Message(test::kApiKey)
                .find(R"("serviceID":")" + std::string(test::kSecondaryServiceID)),
            std::string::npos);
  EXPECT_NE(requests[1].Message(test::kApiKey).find(R"("custServiceID":"CS-1")"),
            std::string::npos);
}

// The first reply is accepted although its identifier is empty, but a record with an empty
// identifier counts as none.
TEST_F(Discovery, AnEmptyCustServiceIDMeansDiscoveryAgainNextTime) {
  server.Script({Json(R"({"status":"0","items":[{"custServiceID":"","serviceApiGate":""}]})"),
                 Json(R"({"status":"0","items":[]})")});
  Buffer out;
  // The payment goes to the empty gateway: no request, a connection failure.
  EXPECT_EQ(RevokePayOrder("WXPAY", "T1", "", "", "", "", out), 0);
  // No prefix here: discovery succeeded and it is the payment that failed.
  EXPECT_EQ(out.text(), test::kConnectionFailed);
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(RevokePayOrder("WXPAY", "T1", "", "", "", "", out), 0);
  // The prefix and the second scripted reason show that this call asked for the list again.
  EXPECT_EQ(out.text(), "Error:GetCustServiceList_服务列表为空");
}

TEST_F(Discovery, ExportReplacesTheRecordThatPaymentsThenUse) {
  // Starts with a record in place, so the payment's path shows that the export replaced it.
  LoggedIn();
  server.Script({Json(ListReply(server.Url("/gate/new"), "")),
                 Json(R"({"status":"0","payStatus":"Success"})")});
  ASSERT_EQ(GetCustServiceList("OTHER", list, nullptr, error), 1);
  Buffer out;
  EXPECT_EQ(QueryPayStatus("WXPAY", "T1", "", "", out), 1);
  const test::RecordedRequest payment = server.Last();
  EXPECT_EQ(payment.Path(), "/gate/new");
  EXPECT_NE(payment.Message(test::kApiKey).find(R"("custServiceID":"CS-1")"), std::string::npos);
}

}  // namespace
}  // namespace corvane
