// A loopback listener that counts the connections it is offered: for showing that a refused
// host reached no peer at all, not even without sending anything.
#ifndef CORVANE_TESTS_SUPPORT_COUNTING_LISTENER_H
#define CORVANE_TESTS_SUPPORT_COUNTING_LISTENER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "port/port.h"
#include "support/listener.h"

namespace corvane::test {

class CountingListener {
 public:
  CountingListener() : listener_(ListenLoopback()) {
    if (listener_) thread_ = std::thread([this] { Serve(); });
  }
  ~CountingListener() {
    if (listener_) listener_->Close();
    if (thread_.joinable()) thread_.join();
  }
  CountingListener(const CountingListener&) = delete;
  CountingListener& operator=(const CountingListener&) = delete;

  uint16_t port() const { return listener_ ? listener_->port() : 0; }

  // The connections offered so far, -1 when that cannot be told. Connections are taken in
  // the order they were made, so a marker connection of its own, once taken, shows that
  // every one before it was counted; one that stays open without sending keeps the marker
  // from being taken, and gives -1 after a generous wait.
  int CountSoFar() {
    if (!listener_) return -1;
    const std::unique_ptr<port::Connection> marker =
        port::Connect("127.0.0.1", port(), port::DeadlineIn(30));
    if (!marker || !marker->SendAll(std::string_view(&kMarker, 1))) return -1;
    std::unique_lock lock(mutex_);
    if (!seen_.wait_for(lock, std::chrono::seconds(30), [&] { return markers_ > 0; })) return -1;
    --markers_;
    return count_;
  }

 private:
  static constexpr char kMarker = '\x7F';

  // Each peer is taken, read for a byte (a request, the marker, or its end) and closed.
  void Serve() {
    while (std::unique_ptr<port::Connection> peer = listener_->Accept()) {
      char first = 0;
      const bool marker = peer->Receive(&first, 1) == 1 && first == kMarker;
      std::lock_guard lock(mutex_);
      (marker ? markers_ : count_) += 1;
      seen_.notify_all();
    }
  }

  std::unique_ptr<Listener> listener_;
  std::mutex mutex_;
  std::condition_variable seen_;
  int count_ = 0;
  int markers_ = 0;
  std::thread thread_;
};

}  // namespace corvane::test

#endif
