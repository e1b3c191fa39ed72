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
    if (logger) {
      logger->emit(helpers::ZirudezeLogLevel::verbose, "Auth state changed: " + describe(event, session),
                   helpers::LogSite{"Auth/EventEmitter.cpp", "attach(_:)", static_cast<std::uint64_t>(__LINE__)});
    }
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
    Slot listener;
    const void* token;
    // The last event it heard or was passed by; it hears only later ones.
    std::uint64_t heard;
    // Heard only by its subscribing thread, until deliverInitial hands it to the line.
    bool awaiting;
    // The number of its initial event, once posted.
    std::uint64_t initial = 0;
    AtEnd atEnd = AtEnd::removed;
    // Once its client is gone, the last event it hears; it is let go of after that.
    std::uint64_t last = kNobody;
  };

  explicit Line(std::shared_ptr<const helpers::ZirudezeLogger> logger) : logger(std::move(logger)) {}

  helpers::ObservationToken attach(Listener listener, bool awaiting, AtEnd atEnd) {
    Slot wrapped(delivery(std::move(listener), logger));
    std::uint64_t id = 0;
    {
      const velmoria::base::MutexLock lock(mutex);
      id = ++lastID;
    }
    auto token = helpers::ObservationToken::removedOnEveryCancel(wrapped.removal([line = weak_from_this(), id] {
      if (const auto alive = line.lock()) alive->leave(id);
    }));
    const velmoria::base::MutexLock lock(mutex);
    positions.emplace(id, Position{std::move(wrapped), token.identity(), posted, awaiting, 0, atEnd});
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

  // Keeps what is still to be delivered, and what an awaiting subscriber has yet to hear.
  void trim() VM_REQUIRES(mutex) {
    std::uint64_t keepFrom = taken + 1;
    for (const auto& [id, position] : positions)
      if (position.awaiting) keepFrom = std::min(keepFrom, position.heard + 1);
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
      std::optional<Slot> done;
      std::optional<Slot::Call> call;
      {
        const velmoria::base::MutexLock lock(mutex);
        const auto next = positions.upper_bound(after);
        if (next == positions.end()) return;
        after = next->first;
        Position& position = next->second;
        if (position.awaiting || position.heard >= change.number) continue;
        position.heard = change.number;
        if (change.target == kEveryone || change.target == after) call.emplace(position.listener.lookUp());
        // The call holds the listener: its stream ends after it.
        if (position.heard >= position.last) {
          done.emplace(std::move(position.listener));
          positions.erase(next);
        }
      }
      if (call) std::move(*call).start(change.event, change.session);
    }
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
        call.emplace(position.listener.lookUp());
      }
      std::move(*call).start(next->event, next->session);
    }
  }

  // The listener is let go of with no lock held: what it captured may run code, remove a registration too.
  void leave(std::uint64_t id) {
    std::optional<Slot> listener;
    const velmoria::base::MutexLock lock(mutex);
    const auto found = positions.find(id);
    if (found == positions.end()) return;
    listener.emplace(std::move(found->second.listener));
    positions.erase(found);
    trim();
  }

  // Every listener leaves, let go of with no lock held, but a stream's with events in line after it, which
  // leaves once the line delivered them; as a removal, it returns once the calls looked up started.
  void leaveAll() {
    std::map<std::uint64_t, Position> left;
    {
      const velmoria::base::MutexLock lock(mutex);
      for (auto it = positions.begin(); it != positions.end();) {
        Position& position = it->second;
        if (position.atEnd == AtEnd::afterWhatIsInLine && !position.awaiting && position.heard < posted) {
          position.last = std::min(position.last, posted);
          ++it;
        } else {
          left.insert(positions.extract(it++));
        }
      }
      trim();
    }
    for (const auto& [id, position] : left) position.listener.awaitStarts();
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
  return line_->attach(std::move(listener), false, AtEnd::removed);
}

AuthStateChangeListenerRegistration AuthStateChangeEventEmitter::attachAwaitingInitial(Listener listener, AtEnd atEnd) {
  return line_->attach(std::move(listener), true, atEnd);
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
