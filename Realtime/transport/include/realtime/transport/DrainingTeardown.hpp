#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <utility>

#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace zirudeze::realtime::transport {

// Beast 1.81's TCP teardown stops reading after the first chunk (it tests a stale byte count), then
// closes a socket that still holds unread data, which resets the connection: a peer that is still
// sending when we close or fail the connection (1009 on an oversized message) loses our close frame.
// A stream with this rate policy (as unlimited as Beast's own) finds the teardowns below by
// argument-dependent lookup instead: over TCP it reads to the end before it closes, and over either it
// waits for the peer's end only up to kTeardownLimit.
//
// It also tells a WebSocketSession what its reads of the socket do, to find a read of the session that
// waits for a write in flight.
struct DrainingRatePolicy {
  // A read of the socket is under way.
  bool reading = false;
  // A ping was read since the last read of the socket began: its pong waits for the write in flight.
  bool pingOwed = false;
  // Runs as each read of the socket completes, before what it read is worked through.
  std::function<void()> afterRead;

  std::size_t available_read_bytes() noexcept {
    reading = true;
    pingOwed = false;
    return std::numeric_limits<std::size_t>::max();
  }
  std::size_t available_write_bytes() const noexcept { return std::numeric_limits<std::size_t>::max(); }
  void transfer_read_bytes(std::size_t) {
    reading = false;
    if (afterRead) afterRead();
  }
  void transfer_write_bytes(std::size_t) const noexcept {}
  void on_timer() const noexcept {}
};

// How long a teardown waits for the peer to end the connection before it closes the socket itself.
// Beast arms its own timer only for a close we start: a teardown after the peer's close frame, or after
// failing the connection ourselves (1009, 1007), would otherwise wait for as long as the peer ignores it.
// Cut short, the teardown counts as done, so the connection ends as it would have with the peer's end.
inline constexpr std::chrono::seconds kTeardownLimit{5};

}  // namespace zirudeze::realtime::transport

namespace zirudeze::realtime::transport::detail {

// Closes a teardown's socket at kTeardownLimit, unless the teardown ended first.
class TeardownDeadline {
 public:
  template <class Socket>
  static std::shared_ptr<TeardownDeadline> arm(Socket& socket) {
    auto deadline = std::make_shared<TeardownDeadline>(socket.get_executor());
    deadline->timer_.expires_after(kTeardownLimit);
    // The socket outlives a teardown in flight; once it ended, the socket is not touched.
    deadline->timer_.async_wait([deadline, &socket](boost::system::error_code error) {
      if (error || deadline->ended_) return;
      deadline->passed_ = true;
      boost::system::error_code ignored;
      socket.close(ignored);
    });
    return deadline;
  }

  template <class Executor>
  explicit TeardownDeadline(const Executor& executor) : timer_(executor) {}

  // The teardown's outcome: none when the limit cut it short.
  boost::system::error_code end(boost::system::error_code outcome) {
    ended_ = true;
    timer_.cancel();
    return passed_ ? boost::system::error_code() : outcome;
  }

 private:
  boost::asio::steady_timer timer_;
  bool ended_ = false;
  bool passed_ = false;
};

template <class Socket>
struct DrainThenClose {
  boost::beast::role_type role;
  Socket& socket;
  std::unique_ptr<std::array<char, 4096>> buffer;
  std::shared_ptr<TeardownDeadline> deadline;

  template <class Self>
  void operator()(Self& self, boost::system::error_code error = {}, std::size_t = 0) {
    boost::system::error_code ignored;
    if (!deadline) {
      deadline = TeardownDeadline::arm(socket);
      buffer = std::make_unique<std::array<char, 4096>>();
      if (role == boost::beast::role_type::server) socket.shutdown(Socket::shutdown_send, ignored);
    } else if (error) {
      if (role == boost::beast::role_type::client) socket.shutdown(Socket::shutdown_send, ignored);
      socket.close(ignored);
      return self.complete(deadline->end(error == boost::asio::error::eof ? boost::system::error_code() : error));
    }
    socket.async_read_some(boost::asio::buffer(*buffer), std::move(self));
  }
};

// Beast's own TLS teardown (close_notify both ways, then the TCP teardown above), within the limit.
template <class Stream>
struct BoundedTLSTeardown {
  boost::beast::role_type role;
  Stream& stream;
  std::shared_ptr<TeardownDeadline> deadline;

  template <class Self>
  void operator()(Self& self) {
    deadline = TeardownDeadline::arm(boost::beast::get_lowest_layer(stream).socket());
    boost::beast::async_teardown(role, stream, std::move(self));
  }

  template <class Self>
  void operator()(Self& self, boost::system::error_code error) {
    self.complete(deadline->end(error));
  }
};

}  // namespace zirudeze::realtime::transport::detail

namespace zirudeze::realtime::transport {

template <class Protocol, class Executor, class Handler>
auto async_teardown(boost::beast::role_type role,
                    boost::beast::basic_stream<Protocol, Executor, DrainingRatePolicy>& stream, Handler&& handler) {
  using Socket = typename boost::beast::basic_stream<Protocol, Executor, DrainingRatePolicy>::socket_type;
  return boost::asio::async_compose<Handler, void(boost::system::error_code)>(
      detail::DrainThenClose<Socket>{role, stream.socket(), {}, {}}, handler, stream.socket());
}

template <class Protocol, class Executor, class Handler>
auto async_teardown(
    boost::beast::role_type role,
    boost::beast::ssl_stream<boost::beast::basic_stream<Protocol, Executor, DrainingRatePolicy>>& stream,
    Handler&& handler) {
  using Stream = boost::beast::ssl_stream<boost::beast::basic_stream<Protocol, Executor, DrainingRatePolicy>>;
  return boost::asio::async_compose<Handler, void(boost::system::error_code)>(
      detail::BoundedTLSTeardown<Stream>{role, stream, {}}, handler, stream);
}

}  // namespace zirudeze::realtime::transport
