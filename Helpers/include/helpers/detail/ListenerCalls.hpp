#pragma once

#include <cstdint>
#include <map>
#include <thread>

#include "base/ThreadSafety.hpp"

namespace zirudeze::helpers::detail {

// The listener calls under way, by listener, so that removing a listener can wait for them: once its
// removal has returned, a listener is never called again. The one exception is a call the removing thread
// is itself inside of (a listener removing itself, or one removed from within its own call), which the
// removal cannot wait for.
class ListenerCalls {
 public:
  // One call, from its start to the end of its scope.
  class Call {
   public:
    Call(ListenerCalls& calls, std::uint64_t listener) : calls_(calls), listener_(listener) { calls_.begin(listener_); }
    ~Call() { calls_.end(listener_); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    ListenerCalls& calls_;
    const std::uint64_t listener_;
  };

  // Waits until no call of `listener` runs on another thread. The owner takes the listener out first, under
  // the lock it found the listener under before starting a call, so that a call either was started before
  // (and is waited for) or finds the listener gone; and it waits with no lock of its own held.
  void awaitOthers(std::uint64_t listener) {
    const auto self = std::this_thread::get_id();
    velmoria::base::MutexLock lock(mutex_);
    ended_.wait(lock, [&]() VM_REQUIRES(mutex_) {
      const auto [first, last] = running_.equal_range(listener);
      for (auto it = first; it != last; ++it)
        if (it->second != self) return false;
      return true;
    });
  }

 private:
  void begin(std::uint64_t listener) {
    const velmoria::base::MutexLock lock(mutex_);
    running_.emplace(listener, std::this_thread::get_id());
  }

  void end(std::uint64_t listener) {
    {
      const velmoria::base::MutexLock lock(mutex_);
      const auto [first, last] = running_.equal_range(listener);
      for (auto it = first; it != last; ++it) {
        if (it->second == std::this_thread::get_id()) {
          running_.erase(it);
          break;
        }
      }
    }
    ended_.notifyAll();
  }

  velmoria::base::Mutex mutex_;
  velmoria::base::ConditionVariable ended_;
  std::multimap<std::uint64_t, std::thread::id> running_ VM_GUARDED_BY(mutex_);
};

}  // namespace zirudeze::helpers::detail
