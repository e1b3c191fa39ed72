#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <utility>

#include "testsupport/FakeWebSockets.hpp"

namespace velmoria::testsupport {

// The consumer of a server's flood of equal messages, slow for a while as a callback with real work is,
// and how far it fell behind: what the server had handed to the connection and it had yet to take. Held
// by the callbacks that take, so one that comes late writes into nothing of the test's.
class FloodProbe {
 public:
  FloodProbe(std::shared_ptr<WebSocketPeer> peer, std::size_t messageBytes)
      : peer_(std::move(peer)), messageBytes_(messageBytes) {}

  // One message, from one thread at a time: 100 ms each for the first ten.
  void take() {
    const std::size_t taken = taken_.load();
    mostBehind_ = std::max(mostBehind_.load(), peer_->sentBytes() - taken * messageBytes_);
    if (taken < 10) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ++taken_;
  }

  std::size_t taken() const { return taken_.load(); }
  // In bytes.
  std::size_t mostBehind() const { return mostBehind_.load(); }

 private:
  const std::shared_ptr<WebSocketPeer> peer_;
  const std::size_t messageBytes_;
  std::atomic<std::size_t> taken_{0};
  std::atomic<std::size_t> mostBehind_{0};
};

}  // namespace velmoria::testsupport
