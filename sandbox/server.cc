// The HTTP side of the sandbox: requests read off the wire and handed to the Service.
#include <httplib.h>

#include <charconv>
#include <string>

#include "connection.h"
#include "service.h"

namespace sandbox {

namespace {

std::unique_ptr<httplib::Server> NewServer(const std::string& tls_cert,
                                           const std::string& tls_key) {
  if (tls_cert.empty()) return std::make_unique<httplib::Server>();
  return std::make_unique<httplib::SSLServer>(tls_cert.c_str(), tls_key.c_str());
}

}  // namespace

namespace {

// How much of a request body was read.
enum class BodyRead { kWhole, kTooLarge, kLeft };

// Reads the body into `body`, kMostBodyBytes at most. A stated length over that is refused
// before a byte of the body is read; a chunked one is read up to the limit. A multipart
// form carries no envelope, so it is left unread.
BodyRead ReadBody(const httplib::Request& request, const httplib::ContentReader& reader,
                  std::string& body) {
  std::string stated = request.get_header_value("Content-Length");
  uint64_t length = 0;
  auto [end, error] = std::from_chars(stated.data(), stated.data() + stated.size(), length);
  if (!stated.empty() && error == std::errc() && end == stated.data() + stated.size() &&
      length > kMostBodyBytes) {
    return BodyRead::kTooLarge;
  }
  if (request.is_multipart_form_data()) return BodyRead::kLeft;
  bool too_large = false;
  reader([&](const char* data, size_t size) {
    too_large = body.size() + size > kMostBodyBytes;
    if (!too_large) body.append(data, size);
    return !too_large;
  });
  return too_large ? BodyRead::kTooLarge : BodyRead::kWhole;
}

// What the service makes of the request, as cpp-httplib's answer.
void Serve(Service& service, const httplib::Request& request, std::string body,
           httplib::Response& response) {
  ServedReply outcome = service.Handle({.method = request.method,
                                        .path = request.path,
                                        .target = request.target,
                                        .host = request.get_header_value("Host"),
                                        .body = std::move(body),
                                        .peer = request.remote_addr,
                                        .control = request.get_header_value("X-Sandbox-Control"),
                                        .port = request.local_port});
  if (outcome.delivery != Delivery::kHttp) {
    if (EndConnection(
            {request.local_addr, request.local_port, request.remote_addr, request.remote_port},
            outcome.body, outcome.delivery == Delivery::kReset)) {
      return;
    }
    outcome = {.http_status = 500,
               .body = "corvane-sandbox: the fault found no connection to end\n",
               .content_type = "text/plain; charset=utf-8"};
  }
  response.status = outcome.http_status;
  for (const auto& [name, value] : outcome.headers) response.set_header(name, value);
  response.set_content(outcome.body, outcome.content_type);
}

}  // namespace

Server::Server(Service& service, const std::string& tls_cert, const std::string& tls_key)
    : service_(service), http_(NewServer(tls_cert, tls_key)) {
  auto handler = [&service](const httplib::Request& request, httplib::Response& response) {
    Serve(service, request, request.body, response);
  };
  // Bodies are read here rather than by cpp-httplib, which would keep any length and
  // refuses a form body over 8 KiB, the type the library sends.
  auto with_body = [&service](const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader& reader) {
    std::string body;
    BodyRead read = ReadBody(request, reader, body);
    if (read == BodyRead::kTooLarge) {
      response.status = 413;
      response.set_content("corvane-sandbox: a request body is at most " +
                               std::to_string(kMostBodyBytes) + " bytes\n",
                           "text/plain; charset=utf-8");
    } else {
      Serve(service, request, std::move(body), response);
    }
    // What was left unread must not be taken for the next request.
    if (read != BodyRead::kWhole) response.set_header("Connection", "close");
  };
  // cpp-httplib keeps a connection open whatever its answer says, so one whose body was
  // left unread stops reading once the answer is written, and so closes.
  http_->set_logger([](const httplib::Request& request, const httplib::Response& response) {
    if (response.get_header_value("Connection") == "close") {
      StopReading(
          {request.local_addr, request.local_port, request.remote_addr, request.remote_port});
    }
  });
  // A body that cpp-httplib reads itself (a GET's) is refused with 413 over the same limit.
  http_->set_payload_max_length(kMostBodyBytes);
  // SO_REUSEADDR only: the library's default SO_REUSEPORT would let a second sandbox share
  // a busy port and split a session's requests between the two.
  http_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http_->Post(".*", with_body);
  http_->Get(".*", handler);
  http_->Put(".*", with_body);
  http_->Delete(".*", with_body);
  http_->Patch(".*", with_body);
}

Server::~Server() = default;

bool Server::valid() const { return http_->is_valid(); }

int Server::Bind(const std::string& host, int port) {
  if (port == 0) return http_->bind_to_any_port(host);
  return http_->bind_to_port(host, port) ? port : -1;
}

void Server::Run() { http_->listen_after_bind(); }

void Server::Stop() {
  service_.Stop();
  http_->stop();
}

}  // namespace sandbox
