// The sandbox's request path: every check of wire.h in turn, then the operation's handler,
// with one log line per request. Server binds it to HTTP.
#ifndef CORVANE_SANDBOX_SERVICE_H
#define CORVANE_SANDBOX_SERVICE_H

#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "state.h"
#include "wire.h"

namespace httplib {
class Server;
}

namespace sandbox {

struct RawRequest {
  std::string method, path, target, host, body;  // target: path and query as sent
};

struct Outcome {
  int http_status = 200;
  std::string body;
};

class Service {
 public:
  // default_host: "host:port" for gateway URLs when a request names no Host; the gateway
  // URLs follow the scheme served (https when the server speaks TLS).
  Service(State& state, std::string default_host, const std::string& log_path = "",
          std::string scheme = "http");
  Outcome Handle(const RawRequest& request);

 private:
  Json Answer(const RawRequest& request, Json& log);
  void WriteLog(const Json& line);

  State& state_;
  std::string default_host_;
  std::string scheme_;
  std::mutex log_mutex_;
  std::unique_ptr<std::ofstream> log_;
};

// The value of a secret key is never written to the log.
Json Masked(const Json& value);

class Server {
 public:
  // Plain http; with a certificate and its key (PEM files), https.
  explicit Server(Service& service, const std::string& tls_cert = "",
                  const std::string& tls_key = "");
  // False when the certificate or key could not be loaded.
  bool valid() const;
  ~Server();
  // Port 0 picks a free one. Returns the bound port, or -1.
  int Bind(const std::string& host, int port);
  void Run();   // serves until Stop
  void Stop();

 private:
  std::unique_ptr<httplib::Server> http_;
};

}  // namespace sandbox

#endif  // CORVANE_SANDBOX_SERVICE_H
