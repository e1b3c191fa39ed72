/*
 * Shared helpers for the transport tests. They include a printer that makes gtest show
 * WebSocketEvent values readably, and an EventLog that collects events from a socket's handler and
 * lets the test thread wait for a count or a close. There are also small factories for URLs and
 * for a configuration with a short handshake limit. fillTheWire pushes more data than the
 * connection's buffers hold, so a test can stall a socket's writes on purpose.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "realtime/URLSessionWebSocket.hpp"
#include "testsupport/Eventually.hpp"
#include "testsupport/FakeBackend.hpp"
#include "testsupport/FakeWebSockets.hpp"

namespace zirudeze::realtime {

// gtest finds this printer by argument-dependent lookup, so it sits in the event's namespace; each
// branch prints one case of the event.
inline void PrintTo(const WebSocketEvent& event, std::ostream* out) {
  if (const auto* text = event.asText()) *out << "text(" << ::testing::PrintToString(text->text) << ")";
  if (const auto* binary = event.asBinary()) *out << "binary(" << binary->data.size() << " bytes)";
  if (const auto* close = event.asClose()) {
    *out << "close(" << (close->code ? std::to_string(*close->code) : "none") << ", "
         << ::testing::PrintToString(close->reason) << ")";
  }
}

}  // namespace zirudeze::realtime

namespace zirudeze::realtime::testing {

using namespace std::chrono_literals;

// Collects what a socket delivers; the handler only appends, as handlers must.
class EventLog : public std::enable_shared_from_this<EventLog> {
 public:
  WebSocket::EventHandler handler() {
    // The handler keeps the log alive through shared_from_this, so an EventLog must already be
    // owned by a shared_ptr when handler() is called.
    return [log = shared_from_this()](const WebSocketEvent& event) {
      {
        std::lock_guard lock(log->mutex_);
        log->events_.push_back(event);
      }
      // Notified after the lock is released, so a woken waiter does not block again on the mutex.
      log->changed_.notify_all();
    };
  }

  bool waitFor(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    // Returns false if fewer than count events arrived within the timeout.
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }

  bool waitForClose(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex_);
    // True only when the newest event is a close, so a close followed by later events would not
    // count.
    return changed_.wait_for(lock, timeout, [&] { return !events_.empty() && events_.back().isClose(); });
  }

  std::vector<WebSocketEvent> events() {
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, which the caller can inspect while events keep
    // arriving.
    return events_;
  }

  std::size_t closeCount() {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& event : events_) count += event.isClose() ? 1 : 0;
    return count;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WebSocketEvent> events_;
};

// Dereferences the parse result without checking, so callers pass only text that parses.
inline velmoria::base::URL url(const std::string& text) { return *velmoria::base::URL::parse(text); }

using velmoria::testsupport::eventually;

// A loopback port nothing listens on.
std::uint16_t refusingPort();

// More than the connection's buffers take in: the socket's writes stop going out while the server reads
// nothing.
inline void fillTheWire(WebSocket& socket) {
  // Two messages of 16 << 20 bytes each, 32 MiB in all.
  for (int message = 0; message < 2; ++message) socket.send(std::string(16 << 20, 'w'));
}

inline WebSocketConfiguration quickConfiguration(std::vector<std::pair<std::string, std::string>> headers = {}) {
  WebSocketConfiguration configuration;
  configuration.httpAdditionalHeaders = std::move(headers);
  // A 3 second handshake limit keeps a failing connect from holding a test for long.
  configuration.handshakeLimit = 3s;
  return configuration;
}

}  // namespace zirudeze::realtime::testing
