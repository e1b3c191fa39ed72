#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "testsupport/FakeWebSockets.hpp"

namespace velmoria::testsupport {

// The slow consumer of a flood of equal messages (100 ms each for the first ten), and in bytes how far it
// fell behind what the server had handed to the connection since the probe was made. Callbacks hold it,
// so a late one is harmless.
class FloodProbe {
 public:
  FloodProbe(std::shared_ptr<WebSocketPeer> peer, std::size_t messageBytes)
      : peer_(std::move(peer)), messageBytes_(messageBytes), sentBefore_(peer_->sentBytes()) {}

  // From one thread at a time.
  void take() {
    mostBehind_ = std::max(mostBehind_.load(), peer_->sentBytes() - sentBefore_ - taken_ * messageBytes_);
    if (taken_ < 10) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ++taken_;
  }

  std::size_t taken() const { return taken_; }
  std::size_t mostBehind() const { return mostBehind_; }

 private:
  const std::shared_ptr<WebSocketPeer> peer_;
  const std::size_t messageBytes_;
  const std::size_t sentBefore_;
  std::atomic<std::size_t> taken_{0};
  std::atomic<std::size_t> mostBehind_{0};
};

}  // namespace velmoria::testsupport
