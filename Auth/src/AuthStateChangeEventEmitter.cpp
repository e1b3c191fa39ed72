#include "auth/AuthStateChangeEventEmitter.hpp"

#include <algorithm>
#include <any>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/ThreadSafety.hpp"
#include "concurrency/Task.hpp"
#include "helpers/ErrorDescription.hpp"
#include "helpers/ListenerSlot.hpp"
#include "helpers/LogRedaction.hpp"
#include "helpers/NotificationCenter.hpp"
#include "issuereporting/ReportIssue.hpp"

namespace zirudeze::auth {
namespace {

// Readable, with the tokens masked: a log must never carry them whole.
std::string describe(AuthChangeEvent event, const std::optional<Session>& session) {
  std::string text = "(" + std::string(rawValue(event)) + ", ";
  if (!session) return text + "no session)";
  text += "Session(user: " + session->user.id.uuidString() +
          ", accessToken: " + helpers::maskedSecret(session->accessToken) +
          ", refreshToken: " + helpers::maskedSecret(session->refreshToken) +
          ", expiresAt: " + std::to_string(session->expiresAt) + "))";
  return text;
}

void logDelivery(const helpers::ZirudezeLogger* logger, AuthChangeEvent event, const std::optional<Session>& session) {
  if (!logger) return;
  logger->emit(helpers::ZirudezeLogLevel::verbose, "Auth state changed: " + describe(event, session),
               helpers::LogSite{"Auth/EventEmitter.cpp", "attach(_:)", static_cast<std::uint64_t>(__LINE__)});
}

// Calls the listener, then logs the delivery when there is a logger.
AuthStateChangeEventEmitter::Listener delivery(AuthStateChangeEventEmitter::Listener listener,
                                               std::shared_ptr<const helpers::ZirudezeLogger> logger) {
  return [listener = std::move(listener), logger = std::move(logger)](AuthChangeEvent event,
                                                                      const std::optional<Session>& session) {
    try {
      listener(event, session);
    } catch (...) {
      // A listener has no one to hand a failure to: the thread delivering may be any, and the listeners
      // after it and the events after this one must still be heard.
      VM_REPORT_ISSUE("An auth state change listener failed: " +
                      helpers::localizedDescription(std::current_exception()));
    }
    logDelivery(logger.get(), event, session);
  };
}

constexpr std::uint64_t kEveryone = 0;
constexpr std::uint64_t kNobody = std::numeric_limits<std::uint64_t>::max();

// The lines whose delivery this thread leaves to other threads for now (DeliveryHold).
thread_local std::vector<const void*> heldHere;

}  // namespace

// The events in line, numbered in the order they were posted, and each listener's place in it.
struct AuthStateChangeEventEmitter::Line : std::enable_shared_from_this<Line> {
  struct Change {
    std::uint64_t number;
    // kEveryone, or the one listener it is for.
    std::uint64_t target;
    AuthChangeEvent event;
    std::optional<Session> session;
  };
  using Slot = helpers::ListenerSlot<Listener>;
  struct Position {
    // The application's, called with no lock held; none for a stream.
    std::optional<Slot> listener;
    // A stream's (Subscriber::streamFeed), handed each change under the lock.
    Listener feed;
    const void* token;
    // The last event it heard or was passed by; it hears only later ones.
    std::uint64_t heard;
    // Heard only by its subscribing thread, until deliverInitial hands it to the line.
    bool awaiting;
    // The number of its initial event, once posted.
    std::uint64_t initial = 0;
  };

  explicit Line(std::shared_ptr<const helpers::ZirudezeLogger> logger) : logger(std::move(logger)) {}

  helpers::ObservationToken attach(Listener listener, bool awaiting, Subscriber subscriber) {
    std::uint64_t id = 0;
    {
      const velmoria::base::MutexLock lock(mutex);
      id = ++lastID;
    }
    std::function<void()> takeOut = [line = weak_from_this(), id] {
      if (const auto alive = line.lock()) alive->leave(id);
    };
    std::optional<Slot> wrapped;
    Listener feed;
    if (subscriber == Subscriber::listener) {
      wrapped.emplace(delivery(std::move(listener), logger));
      takeOut = wrapped->removal(std::move(takeOut));
    } else {
      feed = std::move(listener);
    }
    auto token = helpers::ObservationToken::removedOnEveryCancel(std::move(takeOut));
    const velmoria::base::MutexLock lock(mutex);
    positions.emplace(id, Position{std::move(wrapped), std::move(feed), token.identity(), posted, awaiting});
    return token;
  }

  // The newest registration first: a new registration may carry the identity of a removed one.
  std::uint64_t targetOf(const helpers::ObservationToken& token) const VM_REQUIRES(mutex) {
    for (auto it = positions.rbegin(); it != positions.rend(); ++it)
      if (it->second.token == token.identity()) return it->first;
    return kNobody;
  }

  std::uint64_t post(AuthChangeEvent event, const std::optional<Session>& session, std::uint64_t target)
      VM_REQUIRES(mutex) {
    line.push_back(Change{++posted, target, event, session});
    return posted;
  }

  const Change& at(std::uint64_t number) const VM_REQUIRES(mutex) { return line[number - line.front().number]; }

  // Keeps what is still to be delivered, and what an awaiting subscriber or a stream has yet to hear: a stream
  // takes it at once as its client goes.
  void trim() VM_REQUIRES(mutex) {
    std::uint64_t keepFrom = taken + 1;
    for (const auto& [id, position] : positions)
      if (position.awaiting || !position.listener) keepFrom = std::min(keepFrom, position.heard + 1);
    while (!line.empty() && line.front().number < keepFrom) line.pop_front();
  }

  bool isHeldHere() const { return std::find(heldHere.begin(), heldHere.end(), this) != heldHere.end(); }

  void deliverPending() {
    if (isHeldHere()) return;
    {
      const velmoria::base::MutexLock lock(mutex);
      if (delivering || taken == posted) return;
      delivering = true;
    }
    for (;;) {
      std::optional<Change> next;
      {
        const velmoria::base::MutexLock lock(mutex);
        // Found empty and handed back in one step: an event posted after this is delivered by its poster.
        if (taken == posted) {
          delivering = false;
          return;
        }
        next = at(++taken);
        trim();
      }
      deliver(*next);
    }
  }

  // Hands what a held thread left in line to a thread that holds nothing up.
  void deliverElsewhere() {
    {
      const velmoria::base::MutexLock lock(mutex);
      if (delivering || taken == posted) return;
    }
    concurrency::Task([line = shared_from_this()] { line->deliverPending(); });
  }

  void deliver(const Change& change) {
    try {
      helpers::NotificationCenter::defaultCenter().post(
          std::string(kDidChangeAuthStateNotification), {},
          {{std::string(kAuthChangeEventKey), change.event}, {std::string(kAuthChangeSessionKey), change.session}});
    } catch (...) {
      // As for a listener: the client's own listeners still hear the event.
      VM_REPORT_ISSUE("An auth state change observer failed: " +
                      helpers::localizedDescription(std::current_exception()));
    }
    // In the order they attached; one attached after the event was taken has passed it already.
    for (std::uint64_t after = 0;;) {
      std::optional<Slot::Call> call;
      {
        const velmoria::base::MutexLock lock(mutex);
        const auto next = positions.upper_bound(after);
        if (next == positions.end()) return;
        after = next->first;
        Position& position = next->second;
        if (position.awaiting || position.heard >= change.number) continue;
        position.heard = change.number;
        if (change.target != kEveryone && change.target != after) continue;
        if (!position.listener) {
          handTo(position, change);
        } else {
          call.emplace(position.listener->lookUp());
        }
      }
      if (call) {
        std::move(*call).start(change.event, change.session);
      } else {
        logDelivery(logger.get(), change.event, change.session);
      }
    }
  }

  // A stream's feed only buffers what it is handed: under the lock, its changes keep the line's order whichever
  // thread hands them over, its end's too.
  static void handTo(const Position& position, const Change& change) noexcept {
    position.feed(change.event, change.session);
  }

  void postInitial(const helpers::ObservationToken& token, const std::optional<Session>& session, Earlier earlier) {
    const velmoria::base::MutexLock lock(mutex);
    const std::uint64_t target = targetOf(token);
    const std::uint64_t number = post(AuthChangeEvent::initialSession, session, target);
    const auto found = positions.find(target);
    if (found == positions.end() || !found->second.awaiting || found->second.initial != 0) return;
    found->second.initial = number;
    if (earlier == Earlier::inInitial) {
      found->second.heard = number - 1;
      trim();
    }
  }

  // Ahead of the line where it is held up, and behind it where it has passed: each event once, in order.
  void deliverInitial(const helpers::ObservationToken& token) {
    std::uint64_t id = kNobody;
    {
      const velmoria::base::MutexLock lock(mutex);
      id = targetOf(token);
    }
    for (;;) {
      std::optional<Change> next;
      std::optional<Slot::Call> call;
      {
        const velmoria::base::MutexLock lock(mutex);
        const auto found = positions.find(id);
        if (found == positions.end()) return;
        Position& position = found->second;
        if (!position.awaiting || position.initial == 0) return;
        const std::uint64_t through = std::max(position.initial, taken);
        for (std::uint64_t number = position.heard + 1; number <= through && !next; ++number) {
          const Change& change = at(number);
          if (change.target == kEveryone || change.target == id) next = change;
        }
        if (!next) {
          // The line delivers to it from here on: it has passed it by everything up to here.
          position.heard = through;
          position.awaiting = false;
          trim();
          return;
        }
        position.heard = next->number;
        if (!position.listener) {
          handTo(position, *next);
        } else {
          call.emplace(position.listener->lookUp());
        }
      }
      if (call) {
        std::move(*call).start(next->event, next->session);
      } else {
        logDelivery(logger.get(), next->event, next->session);
      }
    }
  }

  // The listener is let go of with no lock held: what it captured may run code, remove a registration too.
  void leave(std::uint64_t id) {
    std::optional<Position> left;
    const velmoria::base::MutexLock lock(mutex);
    const auto found = positions.find(id);
    if (found == positions.end()) return;
    left.emplace(std::move(found->second));
    positions.erase(found);
    trim();
  }

  // Every listener leaves, let go of with no lock held; a stream's feed takes first what is in line for it, so
  // that its end waits for no listener ahead of it. As a removal, it returns once the calls looked up started.
  void leaveAll() {
    std::map<std::uint64_t, Position> left;
    std::vector<Change> handed;
    {
      const velmoria::base::MutexLock lock(mutex);
      for (const auto& [id, position] : positions) {
        if (position.listener || position.awaiting) continue;
        for (const Change& change : line) {
          if (change.number <= position.heard || (change.target != kEveryone && change.target != id)) continue;
          handTo(position, change);
          if (logger) handed.push_back(change);
        }
      }
      left.swap(positions);
      trim();
    }
    for (const Change& change : handed) logDelivery(logger.get(), change.event, change.session);
    for (const auto& [id, position] : left)
      if (position.listener) position.listener->awaitStarts();
  }

  const std::shared_ptr<const helpers::ZirudezeLogger> logger;
  velmoria::base::Mutex mutex;
  std::deque<Change> line VM_GUARDED_BY(mutex);
  std::uint64_t posted VM_GUARDED_BY(mutex) = 0;
  // The last event handed to the line's delivery.
  std::uint64_t taken VM_GUARDED_BY(mutex) = 0;
  bool delivering VM_GUARDED_BY(mutex) = false;
  std::uint64_t lastID VM_GUARDED_BY(mutex) = 0;
  std::map<std::uint64_t, Position> positions VM_GUARDED_BY(mutex);
};

AuthStateChangeEventEmitter::DeliveryHold::DeliveryHold(std::shared_ptr<Line> line) : line_(std::move(line)) {
  heldHere.push_back(line_.get());
}

AuthStateChangeEventEmitter::DeliveryHold::~DeliveryHold() {
  heldHere.erase(std::find(heldHere.rbegin(), heldHere.rend(), line_.get()).base() - 1);
  if (!line_->isHeldHere()) line_->deliverElsewhere();
}

AuthStateChangeEventEmitter::AuthStateChangeEventEmitter(std::shared_ptr<const helpers::ZirudezeLogger> logger)
    : line_(std::make_shared<Line>(std::move(logger))) {}

AuthStateChangeEventEmitter::~AuthStateChangeEventEmitter() = default;

void AuthStateChangeEventEmitter::emit(AuthChangeEvent event, const std::optional<Session>& session,
                                       const std::optional<helpers::ObservationToken>& token) {
  post(event, session, token);
  deliverPending();
}

void AuthStateChangeEventEmitter::post(AuthChangeEvent event, const std::optional<Session>& session,
                                       const std::optional<helpers::ObservationToken>& token) {
  const velmoria::base::MutexLock lock(line_->mutex);
  line_->post(event, session, token ? line_->targetOf(*token) : kEveryone);
}

void AuthStateChangeEventEmitter::deliverPending() { line_->deliverPending(); }

AuthStateChangeListenerRegistration AuthStateChangeEventEmitter::attach(Listener listener) {
  return line_->attach(std::move(listener), false, Subscriber::listener);
}

AuthStateChangeListenerRegistration AuthStateChangeEventEmitter::attachAwaitingInitial(Listener listener,
                                                                                       Subscriber subscriber) {
  return line_->attach(std::move(listener), true, subscriber);
}

void AuthStateChangeEventEmitter::removeAll() { line_->leaveAll(); }

void AuthStateChangeEventEmitter::postInitial(const helpers::ObservationToken& token,
                                              const std::optional<Session>& session, Earlier earlier) {
  line_->postInitial(token, session, earlier);
}

void AuthStateChangeEventEmitter::deliverInitial(const helpers::ObservationToken& token) {
  line_->deliverInitial(token);
}

AuthStateChangeEventEmitter::DeliveryHold AuthStateChangeEventEmitter::holdDelivery() { return DeliveryHold(line_); }

}  // namespace zirudeze::auth
