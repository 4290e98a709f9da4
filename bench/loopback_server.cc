/*
 * Answers connections one at a time on a background thread, reading one request from each and
 * sending the same fixed reply. The mutex guards only the first request, which other threads may
 * fetch while serving goes on.
 */
#include "loopback_server.h"

#include <cstdlib>

namespace corvane::bench {

LoopbackServer::LoopbackServer(std::string reply)
    : LoopbackServer(std::move(reply), test::ListenLoopback(0), "http://127.0.0.1") {}

LoopbackServer::LoopbackServer(std::string reply, std::unique_ptr<test::Listener> listener,
                               std::string origin)
    : reply_(std::move(reply)), listener_(std::move(listener)), origin_(std::move(origin)) {
  if (!listener_) std::abort();
  // Started last, since Serve uses the listener and reply at once.
  thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
  // Must precede the join: Serve returns only once Accept yields null.
  listener_->Close();
  thread_.join();
}

std::string LoopbackServer::Url(const std::string& path) const {
  return origin_ + ":" + std::to_string(port()) + path;
}

std::string LoopbackServer::FirstRequest() const {
  std::lock_guard lock(mutex_);
  return first_request_;
}

void LoopbackServer::Serve() {
  std::string request;
  char buffer[16384];
  while (std::unique_ptr<port::Connection> connection = listener_->Accept()) {
    request.clear();
    // npos means the head is still incomplete, so reading continues.
    size_t wanted = std::string::npos;
    while (request.size() < wanted) {
      const long got = connection->Receive(buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
      const size_t head_end = request.find("\r\n\r\n");
      if (wanted == std::string::npos && head_end != std::string::npos) {
        const size_t at = request.find("Content-Length: ");
        // Without the header, at is npos and the length 0. With head_end 100 and length 20, wanted
        // is 124.
        const size_t length =
            at < head_end ? std::strtoul(request.c_str() + at + 16, nullptr, 10) : 0;
        wanted = head_end + 4 + length;
      }
    }
    {
      std::lock_guard lock(mutex_);
      if (first_request_.empty()) first_request_ = request;
    }
    connection->SendAll(reply_);
  }
}

}  // namespace corvane::bench
