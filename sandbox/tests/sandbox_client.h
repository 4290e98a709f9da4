// A test-side client of the sandbox: it builds requests the way the library does, with its
// own OpenSSL calls, and runs the sandbox in-process on an ephemeral port.
#ifndef CORVANE_SANDBOX_TESTS_SANDBOX_CLIENT_H
#define CORVANE_SANDBOX_TESTS_SANDBOX_CLIENT_H

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server.h"
#include "service.h"
#include "state.h"

namespace sandbox::test {

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string Aes256CbcBase64(const std::string& plain, const std::string& key);
std::string Sha1UpperHex(const std::string& text);
std::string NewNonce();
std::string CurrentTimestamp();  // start of the current minute
// The message writer's form: string pairs in order, a value of exactly "null" as the
// literal null, then "encryptMsg":null.
std::string FlatMessage(const Fields& fields);

struct Wire {
  std::string path = "/OpenApi.ashx";
  std::string query;  // "nonce=...&timestamp=...&signature=...&rnd=..."
  std::string body;
  std::string host;  // the Host header; empty: 127.0.0.1 and the sandbox's port
};

struct HttpAnswer {
  int status = 0;
  std::string body;
  std::string raw;  // every byte received
  int error = 0;    // errno of a receive that failed (ECONNRESET), 0 after an orderly end
  nlohmann::json Json() const { return nlohmann::json::parse(body); }
};

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A correctly built request; tests then spoil one piece of it.
  Wire Build(const std::string& api, const std::string& token, const std::string& key,
             const std::string& text, const std::string& path = "/OpenApi.ashx") const;
  HttpAnswer Post(const Wire& wire, const std::string& method = "POST") const;
  nlohmann::json Send(const Wire& wire) const { return Post(wire).Json(); }
  // Sends these bytes as they are and returns all that comes back until the sandbox closes.
  std::string Raw(const std::string& bytes) const;

  // Sends one operation with the common fields first, signed as the library signs it.
  nlohmann::json Login(const std::string& api, const Fields& fields);
  nlohmann::json Gateway(const std::string& api, const std::string& gate, const Fields& fields);
  Wire GatewayWire(const std::string& api, const std::string& gate, const Fields& fields) const;
  nlohmann::json Pay(const std::string& api, const Fields& fields);
  Wire PayWire(const std::string& api, const Fields& fields) const;
  nlohmann::json Member(const std::string& api, const Fields& fields);
  nlohmann::json MicroPay(const std::string& trade_no, const std::string& auth_code,
                          const std::string& fee = "0.01");
  nlohmann::json Query(const std::string& trade_no);
  nlohmann::json Revoke(const std::string& trade_no);
  nlohmann::json Refund(const std::string& trade_no, const std::string& refund_no,
                        const std::string& fee);
  // The request MicroPay sends, for a test that looks at the exchange itself.
  Wire MicroPayWire(const std::string& trade_no, const std::string& auth_code,
                    const std::string& fee = "0.01") const;
  Fields Common(const std::string& token) const;
  void LogIn();  // OAuthLogin + GetAccessToken with the demo merchant

  // A request to the /_sandbox/ endpoints through cpp-httplib's client, with the control
  // header unless told otherwise.
  HttpAnswer Control(const std::string& method, const std::string& path,
                     const std::string& body = "", bool with_header = true) const;
  HttpAnswer SetFault(const std::string& rule) const;  // POST /_sandbox/faults

  // The delays the service waited out, in place of sleeping them.
  std::vector<std::chrono::seconds> Slept();
  // The service's clock, which moves only by this.
  void Advance(std::chrono::seconds duration);
  void SetTokenLifetime(std::chrono::seconds lifetime);

  // What the server is made with; a fixture sets them before SetUp.
  ServerLimits limits_;
  std::string tls_cert_, tls_key_;  // both set: https

  std::string app_id_ = seed::kAppId;
  std::string access_token_, api_key_;
  uint16_t port_ = 0;

 private:
  std::mutex slept_mutex_;
  std::vector<std::chrono::seconds> slept_;
  std::chrono::steady_clock::time_point now_ =
      std::chrono::steady_clock::time_point() + std::chrono::hours(1000);
  std::unique_ptr<State> state_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

}  // namespace sandbox::test

#endif  // CORVANE_SANDBOX_TESTS_SANDBOX_CLIENT_H
