#include "sandbox_client.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace sandbox::test {

std::string Aes256CbcBase64(const std::string& plain, const std::string& key) {
  // Zero-filled, so a key shorter than 32 bytes is padded with zeros and a longer one is cut. The
  // IV is the first 16 bytes of the same key, which makes equal inputs give equal ciphertext.
  unsigned char key_bytes[32] = {}, iv[16] = {};
  std::copy_n(key.begin(), std::min<size_t>(32, key.size()), key_bytes);
  std::copy_n(key.begin(), std::min<size_t>(16, key.size()), iv);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key_bytes, iv);
  // The default padding adds 1 to 16 bytes, so 16 spare bytes are enough: 20 bytes of text become
  // 32, 16 from the update and 16 from the final call.
  std::vector<unsigned char> cipher(plain.size() + 16);
  int length = 0, last = 0;
  EVP_EncryptUpdate(context, cipher.data(), &length,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(context, cipher.data() + length, &last);
  EVP_CIPHER_CTX_free(context);
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. 32 cipher bytes give 4 * 11 + 1 = 45, and the resize to the returned
  // 44 drops the NUL.
  std::string text(4 * ((length + last + 2) / 3) + 1, '\0');
  int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), cipher.data(), length + last);
  text.resize(written);
  return text;
}

std::string Sha1UpperHex(const std::string& text) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  char hex[41];
  // Each call writes two digits and a NUL that the next call overwrites; the last NUL lands in
  // hex[40], hence 41 bytes.
  for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
  return hex;
}

std::string NewNonce() {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  // 32 hex digits, 4 hyphens and 2 braces make 38 characters, plus the NUL.
  char text[39];
  std::snprintf(text, sizeof text,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

// Integer division drops the seconds: 125 / 60 * 60 is 120. It reads the system clock, so Advance
// does not move it.
std::string CurrentTimestamp() { return std::to_string(std::time(nullptr) / 60 * 60); }

std::string FlatMessage(const Fields& fields) {
  std::string text = "{";
  for (const auto& [name, value] : fields) {
    // dump() quotes and escapes the value, while the name goes in as it is. The comma after each
    // pair is valid because encryptMsg always follows: {a, 1} and {b, null} give
    // {"a":"1","b":null,"encryptMsg":null}.
    text += "\"" + name + "\":" + (value == "null" ? value : nlohmann::json(value).dump()) + ",";
  }
  return text + "\"encryptMsg\":null}";
}

void SandboxTest::SetUp() {
  state_ = std::make_unique<State>();
  ServiceOptions options;
  options.sleeper = [this](std::chrono::seconds duration) {
    std::lock_guard lock(slept_mutex_);
    slept_.push_back(duration);
  };
  options.clock = [this] {
    std::lock_guard lock(slept_mutex_);
    return now_;
  };
  service_ = std::make_unique<Service>(*state_, "127.0.0.1:0", std::move(options));
  server_ = std::make_unique<Server>(*service_, tls_cert_, tls_key_, limits_);
  ASSERT_TRUE(server_->valid()) << server_->error();
  int port = server_->Bind("127.0.0.1", 0);
  ASSERT_GT(port, 0);
  port_ = static_cast<uint16_t>(port);
  thread_ = std::thread([this] { server_->Run(); });
}

void SandboxTest::TearDown() {
  server_->Stop();
  // The join waits for Run to return, so Stop comes first. GoogleTest calls TearDown even after a
  // failed SetUp, when there may be no thread to join.
  if (thread_.joinable()) thread_.join();
}

std::vector<std::chrono::seconds> SandboxTest::Slept() {
  std::lock_guard lock(slept_mutex_);
  return slept_;
}

void SandboxTest::Advance(std::chrono::seconds duration) {
  std::lock_guard lock(slept_mutex_);
  now_ += duration;
}

void SandboxTest::SetTokenLifetime(std::chrono::seconds lifetime) {
  // The token lifetime belongs to the shared state and is guarded by the state's own mutex, not by
  // slept_mutex_.
  std::lock_guard lock(state_->mutex);
  state_->token_lifetime = lifetime;
}

Wire SandboxTest::Build(const std::string& api, const std::string& token, const std::string& key,
                        const std::string& text, const std::string& path) const {
  // Kept in locals because the signature and the query must carry the same two values.
  std::string nonce = NewNonce(), timestamp = CurrentTimestamp();
  // The digest covers the plain text, not the ciphertext, and includes the key, which is itself
  // never put in the query or the body.
  std::string signature = Sha1UpperHex(app_id_ + token + timestamp + nonce + key + text);
  Wire wire;
  wire.path = path;
  wire.query =
      "nonce=" + nonce + "&timestamp=" + timestamp + "&signature=" + signature + "&rnd=004217";
  // The api and token are pasted in without escaping, so they must not contain quotes or
  // backslashes.
  wire.body = "{\"api\":\"" + api + "\",\"accessToken\":\"" + token + "\",\"encryptMsg\":\"" +
              Aes256CbcBase64(text, key) + "\"}";
  return wire;
}

namespace {

// One HTTP/1.0 exchange shaped like the library's: the query unencoded, the body raw.
// Returns the bytes received, up to the end of the first answer or, with until_close, up
// to the end of the connection; *error gets the errno of a receive that failed.
std::string Exchange(uint16_t port, const std::string& request, int* error,
                     bool until_close = false) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
  std::string answer;
  // A failed connect or a short send skips the reading: the answer is empty and *error keeps the
  // caller's value.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (;;) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0) *error = errno;
      if (n <= 0) break;
      answer.append(buffer, n);
      size_t end = answer.find("\r\n\r\n");
      size_t length_at = answer.find("Content-Length: ");
      // Stops once the head, its 4-byte blank line and the announced body are in: with end at 100
      // and a length of 32, at 136 bytes. Without a Content-Length it reads until the connection
      // ends.
      if (!until_close && end != std::string::npos && length_at != std::string::npos &&
          answer.size() >= end + 4 + std::stoul(answer.substr(length_at + 16))) {
        break;
      }
    }
  }
  close(fd);
  return answer;
}

}  // namespace

HttpAnswer SandboxTest::Post(const Wire& wire, const std::string& method) const {
  std::string target = wire.path + (wire.query.empty() ? "" : "?" + wire.query);
  std::string request =
      method + " " + target + " HTTP/1.0\r\n" +
      "Connection: keep-alive\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(wire.body.size()) + "\r\n" +
      "Host: " + (wire.host.empty() ? "127.0.0.1:" + std::to_string(port_) : wire.host) + "\r\n" +
      "Accept: text/html, */*\r\n"
      "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n" +
      wire.body;
  HttpAnswer result;
  result.raw = Exchange(port_, request, &result.error);
  const std::string& answer = result.raw;
  // The code sits at offsets 9 to 11 of "HTTP/1.1 404". Without a status line the status stays 0,
  // and without a blank line the body stays empty, on which Json() throws.
  if (answer.size() > 12 && answer.starts_with("HTTP/")) {
    result.status = std::stoi(answer.substr(9, 3));
  }
  size_t end = answer.find("\r\n\r\n");
  if (end != std::string::npos) result.body = answer.substr(end + 4);
  return result;
}

std::string SandboxTest::Raw(const std::string& bytes) const {
  int error = 0;
  return Exchange(port_, bytes, &error, /*until_close=*/true);
}

HttpAnswer SandboxTest::Control(const std::string& method, const std::string& path,
                                const std::string& body, bool with_header) const {
  httplib::Client client("127.0.0.1", port_);
  httplib::Headers headers;
  if (with_header) headers.emplace("X-Sandbox-Control", "1");
  // A method other than GET or DELETE goes out as POST, and GET ignores the body. With no response
  // at all the status stays 0.
  httplib::Result result = method == "GET" ? client.Get(path, headers)
                           : method == "DELETE"
                               ? client.Delete(path, headers, body, "application/json")
                               : client.Post(path, headers, body, "application/json");
  HttpAnswer answer;
  if (result) {
    answer.status = result->status;
    answer.body = result->body;
  }
  return answer;
}

HttpAnswer SandboxTest::SetFault(const std::string& rule) const {
  return Control("POST", "/_sandbox/faults", nlohmann::json{{"fault", rule}}.dump());
}

Fields SandboxTest::Common(const std::string& token) const {
  return {{"appID", app_id_}, {"appName", "Hestal"}, {"accessToken", token}};
}

nlohmann::json SandboxTest::Login(const std::string& api, const Fields& fields) {
  // No token exists yet at login, so the app id serves as both access token and key in the
  // message, the signature and the encryption.
  Fields all = Common(app_id_);
  all.insert(all.end(), fields.begin(), fields.end());
  return Send(Build(api, app_id_, app_id_, FlatMessage(all)));
}

Wire SandboxTest::GatewayWire(const std::string& api, const std::string& gate,
                              const Fields& fields) const {
  Fields all = Common(access_token_);
  all.insert(all.end(), fields.begin(), fields.end());
  return Build(api, access_token_, api_key_, FlatMessage(all), gate);
}

nlohmann::json SandboxTest::Gateway(const std::string& api, const std::string& gate,
                                    const Fields& fields) {
  return Send(GatewayWire(api, gate, fields));
}

Wire SandboxTest::PayWire(const std::string& api, const Fields& fields) const {
  // The service id comes after the three common fields and before the caller's, and FlatMessage
  // keeps that order in the signed text.
  Fields all{{"custServiceID", seed::kPayCustServiceId}};
  all.insert(all.end(), fields.begin(), fields.end());
  return GatewayWire(api, "/gate/pay", all);
}

nlohmann::json SandboxTest::Pay(const std::string& api, const Fields& fields) {
  return Send(PayWire(api, fields));
}

Wire SandboxTest::MicroPayWire(const std::string& trade_no, const std::string& auth_code,
                               const std::string& fee) const {
  return PayWire("RequestMicroPay", {{"channel", "WXPAY"},
                                     {"tradeNo", trade_no},
                                     {"authCode", auth_code},
                                     {"totalFee", fee},
                                     {"subject", "测试商品"},
                                     {"operator", "001"},
                                     {"gateParams", ""},
                                     {"extendParams", ""}});
}

nlohmann::json SandboxTest::MicroPay(const std::string& trade_no, const std::string& auth_code,
                                     const std::string& fee) {
  return Send(MicroPayWire(trade_no, auth_code, fee));
}

nlohmann::json SandboxTest::Query(const std::string& trade_no) {
  return Pay(
      "QueryPayStatus",
      {{"channel", "WXPAY"}, {"tradeNo", trade_no}, {"gateParams", ""}, {"extendParams", ""}});
}

nlohmann::json SandboxTest::Refund(const std::string& trade_no, const std::string& refund_no,
                                   const std::string& fee) {
  return Pay("RefundPayOrder", {{"channel", "WXPAY"},
                                {"tradeNo", trade_no},
                                {"refundNo", refund_no},
                                {"refundFee", fee},
                                {"reason", "顾客退货"},
                                {"operator", "001"},
                                {"gateParams", ""},
                                {"extendParams", ""}});
}

nlohmann::json SandboxTest::Revoke(const std::string& trade_no) {
  return Pay("RevokePayOrder", {{"channel", "WXPAY"},
                                {"tradeNo", trade_no},
                                {"reason", ""},
                                {"operator", "001"},
                                {"gateParams", ""},
                                {"extendParams", ""}});
}

nlohmann::json SandboxTest::Member(const std::string& api, const Fields& fields) {
  Fields all{{"custServiceID", seed::kMemberCustServiceId}};
  all.insert(all.end(), fields.begin(), fields.end());
  return Gateway(api, "/gate/member", all);
}

void SandboxTest::LogIn() {
  nlohmann::json code = Login("OAuthLogin", {{"phone", seed::kPhone}, {"psw", seed::kPassword}});
  // A failed assertion returns from LogIn only, not from the calling test, and leaves the token
  // and key as they were.
  ASSERT_EQ(code["status"], "0") << code.dump();
  nlohmann::json token = Login("GetAccessToken", {{"code", code["code"]}});
  ASSERT_EQ(token["status"], "0") << token.dump();
  access_token_ = token["accessToken"];
  api_key_ = token["apiKey"];
}

}  // namespace sandbox::test
