#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "base/ThreadSafety.hpp"
#include "concurrency/AsyncStream.hpp"
#include "helpers/ListenerSlot.hpp"
#include "helpers/ObservationToken.hpp"

namespace zirudeze::helpers {

// One-to-many notification of one kind of event. A listener stays registered while the token that
// `attach` returns is alive and not cancelled, and the emitter lives. Listeners are called with no lock
// held, in the order they were attached, on the emitting thread. Once a listener's removal (or the
// emitter's destruction) has returned no call of it starts; a call already under way, on another thread
// or on the removing one, goes on to its end: removal never waits for it, only for a call looked up and
// not yet started (a few of the emitter's instructions). So a listener may be running
// after its owner removed it from another thread, and must not reach what that owner destroys next
// without a guard of its own (a weak_ptr, say). An emitter may be destroyed by one of its listeners.
template <class Event>
class EventEmitter {
 public:
  using Listener = std::function<void(const Event&)>;

  EventEmitter(Event initialEvent, bool emitsLastEventWhenAttaching)
      : shared_(std::make_shared<Shared>(std::move(initialEvent))),
        emitsLastEventWhenAttaching_(emitsLastEventWhenAttaching) {}

  ~EventEmitter() { shared_->removeAll(); }
  EventEmitter(const EventEmitter&) = delete;
  EventEmitter& operator=(const EventEmitter&) = delete;

  // Registers `listener`; when the emitter replays, it is called with the last event before this returns.
  ObservationToken attach(Listener listener) {
    std::uint64_t id = 0;
    {
      const velmoria::base::MutexLock lock(shared_->mutex);
      id = ++shared_->lastID;
    }
    Slot slot(std::move(listener));
    auto token = ObservationToken::removedOnEveryCancel(slot.removal([emitter = std::weak_ptr<Shared>(shared_), id] {
      if (const auto shared = emitter.lock()) shared->remove(id);
    }));
    {
      const velmoria::base::MutexLock lock(shared_->mutex);
      shared_->listeners.emplace(id, Entry{token.identity(), std::move(slot)});
    }
    if (emitsLastEventWhenAttaching_) {
      const Event last = lastEvent();
      if (auto call = shared_->lookUp(id)) std::move(*call).start(last);
    }
    return token;
  }

  // Records `event` and delivers it to every listener.
  void emit(Event event) {
    // Held for the whole delivery: a listener may destroy the emitter, which then removes the rest.
    const auto shared = shared_;
    const std::uint64_t last = shared->record(event);
    // A listener attached meanwhile does not hear it; one removed meanwhile no longer does.
    std::uint64_t after = 0;
    while (auto call = shared->next(after, last)) std::move(*call).start(event);
  }

  // Records `event` and delivers it only to the listener registered under `token`, if it still is.
  void emit(Event event, const ObservationToken& token) {
    const auto shared = shared_;
    shared->record(event);
    std::optional<typename Slot::Call> call;
    {
      const velmoria::base::MutexLock lock(shared->mutex);
      for (const auto& [id, entry] : shared->listeners)
        if (entry.key == token.identity()) call.emplace(entry.slot.lookUp());
    }
    if (call) std::move(*call).start(event);
  }

  Event lastEvent() const {
    const velmoria::base::MutexLock lock(shared_->mutex);
    return shared_->lastEvent;
  }

  // Every event from now on (and the last one first, when the emitter replays) until the consumer
  // stops reading; dropping or cancelling the stream detaches its listener. The stream ends when the
  // emitter goes away.
  AsyncStream<Event> stream() {
    // No structured binding: clang 14 (the fuzz build) cannot capture one.
    auto made = AsyncStream<Event>::makeStream(BufferingPolicy::unbounded());
    const auto continuation = finishedWhenLetGo(made.second);
    const auto token = attach([continuation](const Event& event) { continuation->yield(event); });
    made.second.setOnTermination([token](StreamTermination) { token.cancel(); });
    return std::move(made.first);
  }

 private:
  using Slot = ListenerSlot<Listener>;
  struct Entry {
    const void* key;
    Slot slot;
  };
  struct Shared {
    explicit Shared(Event initial) : lastEvent(std::move(initial)) {}

    // The call of the first listener after `after`, up to `last`, which becomes `after`.
    std::optional<typename Slot::Call> next(std::uint64_t& after, std::uint64_t last) {
      const velmoria::base::MutexLock lock(mutex);
      const auto found = listeners.upper_bound(after);
      if (found == listeners.end() || found->first > last) return std::nullopt;
      after = found->first;
      return found->second.slot.lookUp();
    }

    std::optional<typename Slot::Call> lookUp(std::uint64_t id) {
      const velmoria::base::MutexLock lock(mutex);
      const auto found = listeners.find(id);
      if (found == listeners.end()) return std::nullopt;
      return found->second.slot.lookUp();
    }

    // What the listeners captured is let go of after the lock: it may run code.
    void remove(std::uint64_t id) {
      std::optional<Entry> removed;
      const velmoria::base::MutexLock lock(mutex);
      if (const auto found = listeners.find(id); found != listeners.end()) {
        removed = std::move(found->second);
        listeners.erase(found);
      }
    }

    void removeAll() {
      std::map<std::uint64_t, Entry> removed;
      {
        const velmoria::base::MutexLock lock(mutex);
        removed.swap(listeners);
      }
      for (const auto& [id, entry] : removed) entry.slot.awaitStarts();
    }

    // The id of the newest listener when the event was recorded.
    std::uint64_t record(const Event& event) {
      const velmoria::base::MutexLock lock(mutex);
      lastEvent = event;
      return lastID;
    }

    velmoria::base::Mutex mutex;
    std::map<std::uint64_t, Entry> listeners VM_GUARDED_BY(mutex);
    Event lastEvent VM_GUARDED_BY(mutex);
    std::uint64_t lastID VM_GUARDED_BY(mutex) = 0;
  };

  std::shared_ptr<Shared> shared_;
  const bool emitsLastEventWhenAttaching_;
};

}  // namespace zirudeze::helpers
