#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "testsupport/FakeWebSockets.hpp"

namespace velmoria::testsupport {

// The slow consumer of a flood of equal messages: held at the first until the test lets it go, then 100 ms
// each for the next ten. In bytes, how far it fell behind what the server had handed to the connection since
// the probe was made. Callbacks hold it, so a late one is harmless.
class FloodProbe {
 public:
  FloodProbe(std::shared_ptr<WebSocketPeer> peer, std::size_t messageBytes)
      : peer_(std::move(peer)), messageBytes_(messageBytes), sentBefore_(peer_->sentBytes()) {}

  // From one thread at a time.
  void take() {
    held_ = true;
    letGo_.wait();
    mostBehind_ = std::max(mostBehind_.load(), peer_->sentBytes() - sentBefore_ - taken_ * messageBytes_);
    if (taken_ < 10) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ++taken_;
  }
  // Lets the consumer go on: a test calls it on every path, or the consumer waits for good.
  void letGo() { gate_.set_value(); }

  bool held() const { return held_; }
  std::size_t taken() const { return taken_; }
  std::size_t mostBehind() const { return mostBehind_; }

 private:
  const std::shared_ptr<WebSocketPeer> peer_;
  const std::size_t messageBytes_;
  const std::size_t sentBefore_;
  std::promise<void> gate_;
  const std::shared_future<void> letGo_ = gate_.get_future().share();
  std::atomic<bool> held_{false};
  std::atomic<std::size_t> taken_{0};
  std::atomic<std::size_t> mostBehind_{0};
};

}  // namespace velmoria::testsupport
