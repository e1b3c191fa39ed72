/*
 * Adapts a transport::Connection to the SocketTransport interface: the public class forwards each
 * call to a shared Core, which keeps all state under one mutex. connect starts a handshake whose
 * outcome arrives in onConnected, which either reports a failure or keeps the connection, flushes
 * sends queued while opening, reports open and starts reading with Core as the listener for
 * onText, onBinary, onWriteFailure and onEnd. Every report is posted to a SerialDelivery and reads
 * readyState and the delegate only when it runs, so reports stay in order and off the I/O thread.
 * disconnect either sends a close frame under a deadline or cuts at once, and onEnd turns how the
 * connection ended into onClose and onError.
 */
#include "realtime/legacy/URLSessionTransport.hpp"

#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "SerialDelivery.hpp"
#include "base/ThreadSafety.hpp"
#include "base/Unicode.hpp"
#include "helpers/URLError.hpp"
#include "realtime/WebSocket.hpp"
#include "realtime/legacy/TimerQueue.hpp"
#include "realtime/transport/Connection.hpp"
#include "realtime/transport/ReadBacklog.hpp"

namespace zirudeze::realtime {

namespace {

// Code passed to onClose after onError for failed connects and receive failures.
constexpr int kAbnormalCloseCode = 999;
// Reported when the peer's close frame carries no status code.
constexpr int kNoStatusReceived = 1005;
// Byte limit for the close reason sent in a close frame.
constexpr std::size_t kCloseReasonLimit = 123;
// How long a close this side starts waits for the peer's answering close frame before the connection is
// cut: a peer that stopped reading never answers, and the owner hears of the close only at its end.
constexpr double kCloseAnswerLimit = 3.0;

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Writes the line to stdout and flushes it at once.
void writeLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Valid UTF-8 of at most 123 bytes, cut at a character boundary.
std::string sendableReason(const std::optional<std::string>& reason) {
  std::string text = velmoria::base::repairUTF8(reason.value_or(""));
  if (text.size() <= kCloseReasonLimit) return text;
  std::size_t end = kCloseReasonLimit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

velmoria::base::URL legacyWebSocketURL(const velmoria::base::URL& url) {
  const std::string text = replacingAll(replacingAll(url.absoluteString(), "http://", "ws://"), "https://", "wss://");
  // If the rewritten text does not parse, the URL given is used unchanged.
  return velmoria::base::URL::parse(text).value_or(url);
}

std::optional<std::string> decodeLegacyCloseReason(std::string_view bytes) {
  // An empty reason yields none rather than an empty string.
  if (bytes.empty() || !velmoria::base::isValidUTF8(bytes)) return std::nullopt;
  return std::string(bytes);
}

struct URLSessionTransport::Core final : transport::ConnectionEvents, std::enable_shared_from_this<Core> {
  Core(velmoria::base::URL target, WebSocketConfiguration settings)
      : url(std::move(target)), configuration(std::move(settings)), delivery(std::make_shared<SerialDelivery>()) {}

  struct RequestedClose {
    int code;
    std::optional<std::string> reason;
  };

  const velmoria::base::URL url;
  const WebSocketConfiguration configuration;
  const std::shared_ptr<SerialDelivery> delivery;
  // The clock on which the close deadline runs.
  const std::shared_ptr<TimerQueue> timers = TimerQueue::main();

  mutable velmoria::base::Mutex mutex;
  SocketTransportReadyState readyState VM_GUARDED_BY(mutex) = SocketTransportReadyState::closed;
  std::weak_ptr<SocketTransportDelegate> delegate VM_GUARDED_BY(mutex);
  std::shared_ptr<transport::PendingConnect> pending VM_GUARDED_BY(mutex);
  std::shared_ptr<transport::Connection> connection VM_GUARDED_BY(mutex);
  std::vector<std::string> queuedSends VM_GUARDED_BY(mutex);
  // Set by disconnect and cleared by connect; onConnected reads it to drop a connection that
  // opened after a disconnect.
  bool disconnectRequested VM_GUARDED_BY(mutex) = false;
  // The close asked for when the connection had to be cut instead.
  std::optional<RequestedClose> cutFor VM_GUARDED_BY(mutex);
  // Cuts a close the peer does not answer in time.
  std::shared_ptr<WorkItem> closeDeadline VM_GUARDED_BY(mutex);
  // The messages read and not yet handled, with the callbacks they called out: past its bound the
  // connection stops reading until the delegate's side catches up.
  std::shared_ptr<transport::ReadBacklog> backlog VM_GUARDED_BY(mutex);
  // Set once onEnd has run; after that, disconnect arms no deadline and giveUpClose does nothing.
  bool ended VM_GUARDED_BY(mutex) = false;

  // Runs `report` on the delivery context with the delegate as it is then, after `update`. `hold` is kept
  // until the report and what it called out have run.
  template <class Update, class Report>
  void report(Update update, Report report, std::shared_ptr<void> hold = nullptr) {
    // The state update and the delegate lookup happen at delivery time, so readyState changes in
    // report order and a delegate cleared meanwhile gets nothing. The report itself runs outside
    // the mutex, so the delegate may call back into this transport.
    delivery->post(
        [self = shared_from_this(), update = std::move(update), report = std::move(report)] {
          std::shared_ptr<SocketTransportDelegate> target;
          {
            velmoria::base::MutexLock lock(self->mutex);
            update(self->readyState);
            target = self->delegate.lock();
          }
          if (target) report(*target);
        },
        std::move(hold));
  }

  void reportClosed(int code, std::optional<std::string> reason) {
    report([](SocketTransportReadyState& state) { state = SocketTransportReadyState::closed; },
           [code, reason = std::move(reason)](SocketTransportDelegate& target) { target.onClose(code, reason); });
  }

  // Both calls run in one piece of work, so nothing else is delivered between onError and onClose.
  void reportAbnormal(const helpers::URLError& error, std::optional<helpers::HTTPURLResponse> response) {
    report([](SocketTransportReadyState& state) { state = SocketTransportReadyState::closed; },
           [failure = std::make_exception_ptr(error), description = error.localizedDescription(),
            response = std::move(response)](SocketTransportDelegate& target) {
             target.onError(failure, response);
             target.onClose(kAbnormalCloseCode, description);
           });
  }

  void connect(const std::map<std::string, std::string>& headers) {
    velmoria::base::MutexLock lock(mutex);
    // Does nothing while a handshake is pending or a connection is open.
    if (pending || connection) return;
    readyState = SocketTransportReadyState::connecting;
    disconnectRequested = false;
    transport::HandshakeRequest request{
        url,
        std::vector<std::pair<std::string, std::string>>(headers.begin(), headers.end()),
        configuration.httpAdditionalHeaders,
        {},
        configuration.handshakeLimit};
    try {
      pending =
          transport::startConnect(std::move(request), [weak = weak_from_this()](transport::ConnectOutcome outcome) {
            if (auto self = weak.lock()) return self->onConnected(std::move(outcome));
            // If Core is already gone, an opened connection is cut so it does not stay open with
            // no owner.
            if (auto* opened = std::get_if<transport::Opened>(&outcome)) opened->connection->cut();
          });
    } catch (const std::invalid_argument& refused) {
      // A request that startConnect refuses is reported as a bad URL through the delivery context,
      // not thrown to the caller.
      reportAbnormal(helpers::URLError(helpers::URLError::Code::badURL, url.absoluteString(), refused.what()),
                     std::nullopt);
    }
  }

  void onConnected(transport::ConnectOutcome outcome) {
    if (auto* failure = std::get_if<transport::ConnectFailure>(&outcome)) {
      {
        velmoria::base::MutexLock lock(mutex);
        pending.reset();
      }
      return reportAbnormal(failure->failure.urlError(url.absoluteString()), std::move(failure->response));
    }
    auto& opened = std::get<transport::Opened>(outcome);
    velmoria::base::MutexLock lock(mutex);
    pending.reset();
    // A disconnect made while opening whose cancel did not stop the open: the new connection is
    // cut and reported as cancelled.
    if (disconnectRequested) {
      opened.connection->cut();
      return reportAbnormal(helpers::URLError(helpers::URLError::Code::cancelled, url.absoluteString()), std::nullopt);
    }
    connection = opened.connection;
    const std::weak_ptr<transport::Connection> reader = connection;
    // The backlog's pause and resume reach the connection through a weak pointer, so the backlog
    // does not keep it alive.
    backlog = std::make_shared<transport::ReadBacklog>(
        [reader] {
          if (const auto alive = reader.lock()) alive->pauseReading();
        },
        [reader] {
          if (const auto alive = reader.lock()) alive->resumeReading();
        });
    // Sends queued while opening go out before the open is reported and before reading starts,
    // keeping their order.
    for (auto& text : queuedSends) connection->sendText(std::move(text));
    queuedSends.clear();
    report(
        [](SocketTransportReadyState& state) {
          // Only connecting becomes open, so a disconnect that set closing before this report runs
          // keeps closing.
          if (state == SocketTransportReadyState::connecting) state = SocketTransportReadyState::open;
        },
        [response = std::move(opened.response)](SocketTransportDelegate& target) { target.onOpen(response); });
    // Reading starts last, so each event finds connection and backlog already set.
    connection->start(weak_from_this());
  }

  void disconnect(int code, const std::optional<std::string>& reason) {
    velmoria::base::MutexLock lock(mutex);
    // Set to closing even when nothing is open or pending.
    readyState = SocketTransportReadyState::closing;
    disconnectRequested = true;
    if (connection) {
      if (!transport::isSendableCloseCode(code)) {
        // Recorded so that onEnd's cut case reports this code and reason. Example: 999 cuts at
        // once and onClose later gets 999.
        cutFor = RequestedClose{code, reason};
        return connection->cut();
      }
      connection->close(code, sendableReason(reason));
      // Arms one deadline at most, and none once the connection has ended.
      if (closeDeadline || ended) return;
      closeDeadline = std::make_shared<WorkItem>([weak = weak_from_this(), code, reason] {
        if (const auto self = weak.lock()) self->giveUpClose(RequestedClose{code, reason});
      });
      return timers->queue(kCloseAnswerLimit, closeDeadline);
    }
    // Before open, the pending handshake is cancelled; if it opens anyway, onConnected sees
    // disconnectRequested.
    if (pending) pending->cancel();
  }

  // The peer did not answer the close: the connection ends as if it had, with the close asked for.
  void giveUpClose(RequestedClose requested) {
    velmoria::base::MutexLock lock(mutex);
    if (ended || !connection) return;
    cutFor = std::move(requested);
    connection->cut();
  }

  // Caller holds mutex; cancelling the work item and dropping it lets a later close arm a new one.
  void stopCloseDeadline() VM_REQUIRES(mutex) {
    if (closeDeadline) closeDeadline->cancel();
    closeDeadline.reset();
  }

  void send(std::string text) {
    velmoria::base::MutexLock lock(mutex);
    if (connection) return connection->sendText(std::move(text));
    // With neither a connection nor a pending handshake, the text is dropped.
    if (pending) queuedSends.push_back(std::move(text));
  }

  void shutdown() {
    velmoria::base::MutexLock lock(mutex);
    stopCloseDeadline();
    if (connection) connection->cut();
    if (pending) pending->cancel();
  }

  void onText(std::string text) override {
    std::shared_ptr<transport::ReadBacklog> waiting;
    {
      velmoria::base::MutexLock lock(mutex);
      waiting = backlog;
    }
    // The hold charges the backlog with the text's size until onMessage and the work it queued
    // have run; past the backlog's bound, reading pauses.
    auto hold = transport::ReadBacklog::hold(waiting, text.size());
    report([](SocketTransportReadyState&) {},
           [text = std::move(text)](SocketTransportDelegate& target) { target.onMessage(text); }, std::move(hold));
  }

  void onBinary(velmoria::base::Data) override {
    // Binary frames never reach the delegate; the notice goes through the delivery context, so it
    // stays in order with the reports.
    delivery->post([] { writeLine("Data received. This method is unsupported by the Client"); });
  }

  void onWriteFailure(const transport::Failure&) override {}

  void onEnd(const transport::ConnectionEnd& end) override {
    {
      velmoria::base::MutexLock lock(mutex);
      // Marked ended under the mutex before reporting, so a disconnect racing with the end arms no
      // deadline.
      ended = true;
      stopCloseDeadline();
    }
    switch (end.kind) {
      case transport::ConnectionEnd::Kind::peerClosed:
        return reportClosed(end.frame.code.value_or(kNoStatusReceived), decodeLegacyCloseReason(end.frame.reason));
      case transport::ConnectionEnd::Kind::failed: {
        const helpers::URLError error = end.failure.urlError(url.absoluteString());
        // Posted before reportAbnormal, so the log line comes first.
        delivery->post([line = std::string("Error when receiving ") + error.what()] { writeLine(line); });
        return reportAbnormal(error, std::nullopt);
      }
      case transport::ConnectionEnd::Kind::cut: {
        // A cut reports 1006 with no reason unless disconnect or giveUpClose recorded the close
        // that was asked for.
        RequestedClose requested{1006, std::nullopt};
        {
          velmoria::base::MutexLock lock(mutex);
          if (cutFor) requested = *cutFor;
        }
        return reportClosed(requested.code, requested.reason);
      }
    }
  }
};

URLSessionTransport::URLSessionTransport(const velmoria::base::URL& url, WebSocketConfiguration configuration)
    : core_(std::make_shared<Core>(legacyWebSocketURL(url), std::move(configuration))) {}

// Cuts the connection; Core itself lives on through the captures of queued reports until they have
// been delivered.
URLSessionTransport::~URLSessionTransport() { core_->shutdown(); }

const velmoria::base::URL& URLSessionTransport::url() const noexcept { return core_->url; }

const WebSocketConfiguration& URLSessionTransport::configuration() const noexcept { return core_->configuration; }

SocketTransportReadyState URLSessionTransport::readyState() const {
  velmoria::base::MutexLock lock(core_->mutex);
  return core_->readyState;
}

std::shared_ptr<SocketTransportDelegate> URLSessionTransport::delegate() const {
  velmoria::base::MutexLock lock(core_->mutex);
  return core_->delegate.lock();
}

void URLSessionTransport::setDelegate(std::weak_ptr<SocketTransportDelegate> delegate) {
  velmoria::base::MutexLock lock(core_->mutex);
  core_->delegate = std::move(delegate);
}

void URLSessionTransport::connect(const std::map<std::string, std::string>& headers) { core_->connect(headers); }

void URLSessionTransport::disconnect(int code, const std::optional<std::string>& reason) {
  core_->disconnect(code, reason);
}

bool URLSessionTransport::messagesWaiting() const {
  std::shared_ptr<transport::ReadBacklog> backlog;
  {
    velmoria::base::MutexLock lock(core_->mutex);
    // The backlog is copied out under the lock and queried outside it.
    backlog = core_->backlog;
  }
  return backlog && backlog->anyWaiting();
}

void URLSessionTransport::send(const velmoria::base::Data& data) {
  // The bytes are read as chars and invalid UTF-8 is repaired before the text is queued or sent.
  core_->send(velmoria::base::repairUTF8(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
}

}  // namespace zirudeze::realtime
