#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

namespace zirudeze::helpers {

namespace detail {
// Tests hold a call here, looked up and not started, to see what a removal does meanwhile.
inline std::atomic<void (*)()> beforeCallStarts{nullptr};
}  // namespace detail

// A listener as its emitter keeps it, so that no call of it starts once its removal has returned while
// the removal never waits for the listener's code. A call is looked up under the emitter's lock and
// started once the emitter let go of it; a removal takes the slot out under that lock and then waits,
// with no lock held, for the calls looked up before to start: a few instructions of the emitter's.
template <class Listener>
class ListenerSlot {
  static constexpr int kYields = 100;
  struct State {
    explicit State(Listener given) : listener(std::move(given)) {}

    // A poll, so that the emitter wakes nobody between a start and its call: the wait is a few of its
    // instructions, longer only while its thread is not running.
    void awaitStarts() const {
      for (int round = 0; pending.load(std::memory_order_acquire) != 0; ++round) {
        if (round < kYields)
          std::this_thread::yield();
        else
          std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }

    const Listener listener;
    // Calls looked up and not started yet.
    std::atomic<std::uint32_t> pending{0};
  };

 public:
  // One call of the listener, to start after letting go of the emitter's lock; dropped unstarted, it
  // holds up no removal.
  class Call {
   public:
    Call(Call&& other) noexcept : state_(std::move(other.state_)) {}
    Call& operator=(Call&&) = delete;
    ~Call() {
      if (state_) state_->pending.fetch_sub(1, std::memory_order_release);
    }

    template <class... Args>
    void start(Args&&... args) && {
      if (const auto hold = detail::beforeCallStarts.load(std::memory_order_relaxed)) hold();
      const auto state = std::move(state_);
      state->pending.fetch_sub(1, std::memory_order_release);
      state->listener(std::forward<Args>(args)...);
    }

   private:
    friend class ListenerSlot;
    explicit Call(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  explicit ListenerSlot(Listener listener) : state_(std::make_shared<State>(std::move(listener))) {}

  // Under the emitter's lock, while the slot is registered.
  Call lookUp() const {
    state_->pending.fetch_add(1, std::memory_order_relaxed);
    return Call(state_);
  }

  // After taking the slot out under the emitter's lock and letting go of the lock.
  void awaitStarts() const { state_->awaitStarts(); }

  // What a registration's token runs on every cancel: `takeOut` takes the slot out of its emitter, if it is
  // still there; then, whichever cancel took it out, the calls looked up before are waited for.
  std::function<void()> removal(std::function<void()> takeOut) const {
    return [takeOut = std::move(takeOut), watched = std::weak_ptr<State>(state_)] {
      takeOut();
      // Alive only while a call holds it.
      if (const auto state = watched.lock()) state->awaitStarts();
    };
  }

 private:
  std::shared_ptr<State> state_;
};

// The continuation of a stream as the listener feeding it holds it: the stream finishes, what it holds still
// handed out, once its emitter lets go of the listener (on removal, or as the emitter goes away), after any
// call of it under way.
template <class Continuation>
std::shared_ptr<const Continuation> finishedWhenLetGo(Continuation continuation) {
  return std::shared_ptr<const Continuation>(new Continuation(std::move(continuation)), [](const Continuation* ending) {
    ending->finish();
    delete ending;
  });
}

}  // namespace zirudeze::helpers
