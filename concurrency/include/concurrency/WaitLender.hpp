#pragma once

#include <functional>
#include <stop_token>

namespace zirudeze::concurrency {

// Work a waiting consumer may do itself instead of sleeping until another thread has done it: a
// consumer whose element comes from an event loop runs that loop while it waits, so the element is
// made on its own thread and nobody has to wake it.
class WaitLender {
 public:
  virtual ~WaitLender() = default;

  // Returns once `ready()` holds or `stop` is requested. Meanwhile it runs the work on the calling
  // thread where it can; where it cannot (another thread runs the work, or lending would cost more
  // wake-ups than it saves), it calls `sleep`, the consumer's own wait, which must block until
  // `ready()` or `stop`. `ready` is called on this thread, between pieces of work.
  virtual void wait(const std::function<bool()>& ready, const std::function<void()>& sleep,
                    const std::stop_token& stop) = 0;

  // Has a consumer running the work look at its `ready` again: for a change made on another thread.
  virtual void wake() = 0;
};

}  // namespace zirudeze::concurrency
