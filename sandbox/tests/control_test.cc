// The /_sandbox/ endpoints: who may use them, what they refuse, and the world they show.
#include "control.h"

#include <gmock/gmock.h>

#include "sandbox_client.h"

namespace sandbox::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(ControlPeers, OnlyLoopbackAddressesAreLoopback) {
  const std::pair<const char*, bool> kCases[] = {
      {"127.0.0.1", true},
      {"127.8.9.10", true},
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"::ffff:127.0.0.1", true},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"::2", false},
      {"fe80::1", false},
      {"", false},
      {"localhost", false},
      {"127.0.0.1 ", false},
      {"127.1", false},
  };
  for (const auto& [address, loopback] : kCases) {
    EXPECT_EQ(IsLoopback(address), loopback) << address;
  }
}

struct AccessCase {
  const char* method;
  const char* path;
  const char* peer;
  const char* control;  // the X-Sandbox-Control header
  int status;
};

const AccessCase kAccessCases[] = {
    {"GET", "/_sandbox/state", "192.0.2.7", "", 403},
    {"GET", "/_sandbox/faults", "10.0.0.1", "1", 403},
    {"POST", "/_sandbox/faults", "::ffff:192.0.2.7", "1", 403},
    {"POST", "/_sandbox/faults", "127.0.0.1", "", 403},
    {"POST", "/_sandbox/faults", "127.0.0.1", "true", 403},
    {"DELETE", "/_sandbox/faults", "::1", "", 403},
    {"GET", "/_sandbox/state", "127.0.0.1", "", 200},
    {"GET", "/_sandbox/faults", "::1", "", 200},
    {"POST", "/_sandbox/faults", "127.0.0.1", "1", 200},
    {"POST", "/_sandbox/faults", "::ffff:127.0.0.1", "1", 200},
    {"PUT", "/_sandbox/faults", "127.0.0.1", "1", 405},
    {"POST", "/_sandbox/state", "127.0.0.1", "1", 405},
    {"GET", "/_sandbox/", "127.0.0.1", "", 404},
};

// Decided in the service from the peer's address, which no test can fake over loopback.
TEST(ControlAccess, RefusesOtherPeersAndChangesWithoutTheHeader) {
  for (const AccessCase& row : kAccessCases) {
    SCOPED_TRACE(std::string(row.method) + " " + row.path + " from " + row.peer + " with '" +
                 row.control + "'");
    State state;
    Service service(state, "127.0.0.1:0");
    Outcome outcome = service.Handle({.method = row.method,
                                      .path = row.path,
                                      .target = row.path,
                                      .host = "",
                                      .body = R"({"fault":"RequestMicroPay=reset"})",
                                      .peer = row.peer,
                                      .control = row.control});
    EXPECT_EQ(outcome.http_status, row.status) << outcome.body;
    bool added = row.status == 200 && row.method == std::string("POST");
    EXPECT_EQ(service.faults().Rules().size(), added ? 1u : 0u);
    EXPECT_TRUE(json::parse(outcome.body).is_object()) << outcome.body;
  }
}

class ControlEndpoints : public SandboxTest {};

TEST_F(ControlEndpoints, ChangesWithoutTheHeaderAreRefused) {
  HttpAnswer added = Control("POST", "/_sandbox/faults", R"({"fault":"RequestMicroPay=reset"})",
                             /*with_header=*/false);
  EXPECT_EQ(added.status, 403);
  EXPECT_THAT(added.Json()["error"].get<std::string>(), HasSubstr("X-Sandbox-Control: 1"));
  ASSERT_EQ(SetFault("RequestMicroPay=reset").status, 200);
  EXPECT_EQ(Control("DELETE", "/_sandbox/faults", "", false).status, 403);
  EXPECT_EQ(Control("GET", "/_sandbox/faults", "", false).Json()["faults"].size(), 1u);
}

TEST_F(ControlEndpoints, RefusesABodyThatIsNoRule) {
  const std::pair<const char*, const char*> kCases[] = {
      {"RequestMicroPay=reset", "expected the JSON body {\"fault\":"},
      {"[\"RequestMicroPay=reset\"]", "expected the JSON body {\"fault\":"},
      {R"({"fault":5})", "expected the JSON body {\"fault\":"},
      {R"({"rule":"RequestMicroPay=reset"})", "expected the JSON body {\"fault\":"},
      {R"({"fault":"RequestMicroPay=explode"})", "unknown kind 'explode'"},
  };
  for (const auto& [body, error] : kCases) {
    HttpAnswer answer = Control("POST", "/_sandbox/faults", body);
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_THAT(answer.Json()["error"].get<std::string>(), HasSubstr(error)) << body;
  }
  EXPECT_EQ(Control("GET", "/_sandbox/faults").Json()["faults"], json::array());
}

TEST_F(ControlEndpoints, TheStateShowsTheLedgerWithoutSecrets) {
  LogIn();
  json paid = MicroPay("T1", seed::kPaysAtOnce, "0.05");
  ASSERT_EQ(Refund("T1", "R1", "0.03")["status"], "0");
  json waiting = MicroPay("T2", seed::kNeverConfirms, "0.10");
  Query("T2");
  json revoked = MicroPay("T3", seed::kPaysAtOnce, "1.00");
  ASSERT_EQ(Revoke("T3")["status"], "0");
  ASSERT_EQ(Member("WXCardCodeConsume", {{"code", "880000000001"},
                                         {"cardId", "pCorvaneCard001"},
                                         {"testCondition", ""},
                                         {"consumeMoney", "0"}})["status"],
            "0");

  HttpAnswer answer = Control("GET", "/_sandbox/state", "", false);
  ASSERT_EQ(answer.status, 200);
  json state = answer.Json();
  auto payment = [](const char* trade_no, const char* status, const char* total,
                    const char* refunded, const json& reply) {
    return json{{"tradeNo", trade_no},     {"channel", "WXPAY"},
                {"payStatus", status},     {"totalFee", total},
                {"refundedFee", refunded}, {"transactionId", reply["transactionId"]}};
  };
  EXPECT_EQ(state["payments"], json::array({payment("T1", "Refund", "0.05", "0.03", paid),
                                            payment("T2", "USERPAYING", "0.10", "0.00", waiting),
                                            payment("T3", "Revoked", "1.00", "0.00", revoked)}));
  EXPECT_EQ(state["refunds"],
            json::parse(R"([{"tradeNo":"T1","refundNo":"R1","refundFee":"0.03"}])"));
  EXPECT_EQ(state["couponsUsed"], json::parse(R"([{"cardId":"pCorvaneCard001",
                                                    "code":"880000000001",
                                                    "openId":"oCorvaneDemo0001"}])"));
  ASSERT_EQ(state["members"].size(), 4u);
  json member = Member("GetMemberInfo", {{"openId", "oCorvaneDemo0001"}});
  member.erase("status");
  member.erase("errMsg");
  EXPECT_EQ(state["members"][0], member);

  for (const std::string& secret :
       {access_token_, api_key_, std::string(seed::kPassword), std::string(seed::kSoftKey)}) {
    EXPECT_THAT(answer.body, Not(HasSubstr(secret)));
  }
}

}  // namespace
}  // namespace sandbox::test
