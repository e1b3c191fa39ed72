#include "realtime/transport/IoThread.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <thread>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "base/ThreadSafety.hpp"
#include "concurrency/CurrentTask.hpp"

namespace zirudeze::realtime::transport {

namespace {

using Clock = std::chrono::steady_clock;

thread_local bool isIoThread = false;

// How long the context may go unrun after a consumer stopped running it before the I/O thread takes
// it back: a consumer that comes back for its next event within this keeps running it, and nobody
// wakes up. Work posted meanwhile runs at once; events of other sockets and timers wait at most about
// twice this. It is also how often the I/O thread looks at a consumer that keeps coming back: each
// look is a wake-up, which a busy machine pays for with every round trip near it, so it is long. (An
// interval of the I/O machinery, like its own timers on the machine's clock, not a time the program
// waits for.)
constexpr auto kGrace = std::chrono::milliseconds(50);

// Runs a handler of the context; a throwing handler must not take every socket of the process down.
void runOne(boost::asio::io_context& context) {
  try {
    context.run_one();
  } catch (...) {
  }
}

// Marks this thread as the one running the context while it lives.
class RunningHere {
 public:
  RunningHere() { isIoThread = true; }
  ~RunningHere() { isIoThread = false; }
  RunningHere(const RunningHere&) = delete;
  RunningHere& operator=(const RunningHere&) = delete;
};

// The context is run by one thread at a time: the I/O thread; a consumer waiting for what the context's
// handlers hand it, while it is the only consumer waiting; or a caller writing a frame while nobody
// runs it. A consumer takes the context when it is free, or has the I/O thread hand it over after its
// current handler. Once the consumer gives it back, the I/O thread leaves it free for a grace period,
// since the consumer is likely back soon, and then takes it. Nobody spins: every wait is a sleep, the
// I/O thread looks at a consumer that keeps coming back once per grace period, and sleeps until it is
// told of a give-back while a consumer waits for long.
class Runner final : public concurrency::WaitLender {
 public:
  Runner() {
    std::thread([this] {
      // Named, so a profile or a benchmark can tell its time from the callers'.
      pthread_setname_np(pthread_self(), "realtime-io");
      isIoThread = true;
      serve();
    }).detach();
  }

  boost::asio::io_context& context() { return context_; }

  void wait(const std::function<bool()>& ready, const std::function<void()>& sleep,
            const std::stop_token& stop) override {
    // A handler that waits cannot run the context it runs in.
    if (isIoThread) return sleep();
    if (!take(stop)) {
      sleep();
      const velmoria::base::MutexLock lock(mutex_);
      --waiting_;
      return;
    }
    {
      const std::stop_callback onStop(stop, [this] { wake(); });
      // Handlers are no part of the consumer's task.
      const concurrency::CurrentStopTokenScope outsideTask{std::stop_token{}};
      const RunningHere running;
      while (!ready() && !stop.stop_requested()) runOne(context_);
    }
    giveBack(true);
  }

  void wake() override {
    boost::asio::post(context_, [] {});
  }

  void notePosted() {
    if (isIoThread) return;
    const velmoria::base::MutexLock lock(mutex_);
    switch (holder_) {
      case Holder::ioThread:
        // The post itself ends its wait for events.
        return;
      case Holder::consumer:
        // It may have run its last handler already: it looks before it gives the context back.
        postedWhileLent_ = true;
        return;
      case Holder::none:
      case Holder::caller:
        takeNow_ = true;
        if (holder_ == Holder::none && ioWait_ == IoWait::deadline) ioWake_.notifyOne();
        return;
    }
  }

  bool runHereIfIdle(void (*work)(void*), void* context) {
    if (isIoThread) return false;
    {
      const velmoria::base::MutexLock lock(mutex_);
      if (holder_ != Holder::none) return false;
      holder_ = Holder::caller;
    }
    struct GiveBack {
      Runner& runner;
      ~GiveBack() { runner.giveBack(false); }
    } giveBack{*this};
    const RunningHere running;
    work(context);
    return true;
  }

 private:
  enum class Holder { none, ioThread, consumer, caller };
  // What the I/O thread sleeps for, so a change it waits for wakes it and no other does.
  enum class IoWait { none, deadline, caller, giveBack };

  void serve() {
    for (;;) {
      {
        velmoria::base::MutexLock lock(mutex_);
        if (!awaitTurn(lock)) continue;
      }
      runOne(context_);
      const velmoria::base::MutexLock lock(mutex_);
      if (!handOver()) holder_ = Holder::none;
    }
  }

  // One sleep of the I/O thread, or its taking the context (true).
  bool awaitTurn(velmoria::base::MutexLock& lock) VM_REQUIRES(mutex_) {
    const auto sleep = [&](IoWait kind, auto&& until) VM_REQUIRES(mutex_) {
      ioWait_ = kind;
      until();
      ioWait_ = IoWait::none;
    };
    switch (holder_) {
      case Holder::none: {
        const auto due = releasedAt_ + kGrace;
        if (takeNow_ || Clock::now() >= due) {
          takeNow_ = false;
          holder_ = Holder::ioThread;
          return true;
        }
        sleep(IoWait::deadline, [&]() VM_REQUIRES(mutex_) {
          ioWake_.waitUntil(lock, due, [this]() VM_REQUIRES(mutex_) { return takeNow_; });
        });
        return false;
      }
      case Holder::caller:
        // A frame being written from a caller's thread: a moment.
        sleep(IoWait::caller, [&]() VM_REQUIRES(mutex_) {
          ioWake_.wait(lock, [this]() VM_REQUIRES(mutex_) { return holder_ != Holder::caller; });
        });
        return false;
      case Holder::consumer:
        if (takes_ != takesSeen_) {
          // The consumer keeps coming back: look again after a grace period.
          takesSeen_ = takes_;
          sleep(IoWait::deadline, [&]() VM_REQUIRES(mutex_) {
            ioWake_.waitFor(lock, kGrace, [this]() VM_REQUIRES(mutex_) { return takeNow_; });
          });
          return false;
        }
        // It has held the context for a whole grace period: it waits for long, and tells of its give-back.
        sleep(IoWait::giveBack, [&]() VM_REQUIRES(mutex_) {
          ioWake_.wait(lock, [this]() VM_REQUIRES(mutex_) { return holder_ != Holder::consumer; });
        });
        return false;
      case Holder::ioThread:
        break;
    }
    return true;
  }

  // Whether this consumer runs the context now: false where another consumer waits or runs it. A
  // consumer waiting alone while the I/O thread or a caller runs it has it handed over. Counts the
  // consumer as waiting either way, until its give-back or the end of its sleep.
  bool take(const std::stop_token& stop) {
    std::uint64_t ticket = 0;
    bool fromIoThread = false;
    {
      velmoria::base::MutexLock lock(mutex_);
      ++waiting_;
      if (waiting_ > 1 || holder_ == Holder::consumer) {
        // A consumer that sleeps needs the context run for it as soon as whoever runs it now is done.
        if (holder_ != Holder::ioThread) takeNow_ = true;
        if (holder_ == Holder::none && ioWait_ == IoWait::deadline) ioWake_.notifyOne();
        return false;
      }
      if (holder_ == Holder::none) {
        holder_ = Holder::consumer;
        ++takes_;
        return true;
      }
      ticket = ++lastTicket_;
      tickets_.push_back(ticket);
      fromIoThread = holder_ == Holder::ioThread;
    }
    // Ends the I/O thread's wait for events, so it hands the context over after this handler (a
    // caller hands it over when its frame is out).
    if (fromIoThread) wake();
    velmoria::base::MutexLock lock(mutex_);
    handedOver_.wait(lock, stop, [&]() VM_REQUIRES(mutex_) { return handedTo_ == ticket; });
    if (handedTo_ == ticket) return true;
    std::erase(tickets_, ticket);
    return false;
  }

  // Hands the context to the consumer waiting longest for it, if any.
  bool handOver() VM_REQUIRES(mutex_) {
    if (tickets_.empty()) return false;
    holder_ = Holder::consumer;
    handedTo_ = tickets_.front();
    tickets_.pop_front();
    ++takes_;
    handedOver_.notifyAll();
    return true;
  }

  void giveBack(bool consumer) {
    for (;;) {
      {
        const velmoria::base::MutexLock lock(mutex_);
        if (!std::exchange(postedWhileLent_, false)) {
          release(consumer);
          return;
        }
      }
      // Work posted while this thread ran the context may have come after its last handler.
      const RunningHere running;
      try {
        context_.poll();
      } catch (...) {
        // A throwing handler must not take every socket of the process down.
      }
    }
  }

  void release(bool consumer) VM_REQUIRES(mutex_) {
    if (consumer) --waiting_;
    if (handOver()) return;
    holder_ = Holder::none;
    if (consumer) releasedAt_ = Clock::now();
    const bool wanted =
        ioWait_ == IoWait::caller || ioWait_ == IoWait::giveBack || (ioWait_ == IoWait::deadline && takeNow_);
    if (wanted) ioWake_.notifyOne();
  }

  boost::asio::io_context context_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{context_.get_executor()};
  velmoria::base::Mutex mutex_;
  velmoria::base::PlainConditionVariable ioWake_;
  velmoria::base::ConditionVariable handedOver_;
  Holder holder_ VM_GUARDED_BY(mutex_) = Holder::none;
  IoWait ioWait_ VM_GUARDED_BY(mutex_) = IoWait::none;
  // Consumers waiting through the lender: one that is not alone sleeps as usual.
  int waiting_ VM_GUARDED_BY(mutex_) = 0;
  // Consumers waiting for the I/O thread or a caller to hand the context over, first come first.
  std::deque<std::uint64_t> tickets_ VM_GUARDED_BY(mutex_);
  std::uint64_t lastTicket_ VM_GUARDED_BY(mutex_) = 0;
  std::uint64_t handedTo_ VM_GUARDED_BY(mutex_) = 0;
  // Times a consumer took the context, and how many the I/O thread has seen.
  std::uint64_t takes_ VM_GUARDED_BY(mutex_) = 0;
  std::uint64_t takesSeen_ VM_GUARDED_BY(mutex_) = 0;
  // When a consumer last gave the context back; the I/O thread leaves it free for kGrace after.
  Clock::time_point releasedAt_ VM_GUARDED_BY(mutex_){};
  // Somebody needs the context run (a consumer that sleeps, work posted): the I/O thread takes it
  // without the grace.
  bool takeNow_ VM_GUARDED_BY(mutex_) = false;
  // Work was posted from outside while a consumer ran the context.
  bool postedWhileLent_ VM_GUARDED_BY(mutex_) = false;
};

Runner& runner() {
  // Made once and kept to the end of the process: sockets may still be in flight at exit.
  static Runner* const instance = new Runner();
  return *instance;
}

}  // namespace

boost::asio::io_context& ioContext() { return runner().context(); }

std::shared_ptr<concurrency::WaitLender> ioWaitLender() {
  static const std::shared_ptr<concurrency::WaitLender> lender(&runner(), [](concurrency::WaitLender*) {});
  return lender;
}

bool detail::runHereIfIdle(void (*work)(void*), void* context) { return runner().runHereIfIdle(work, context); }

void notePosted() { runner().notePosted(); }

bool onIoThread() noexcept { return isIoThread; }

}  // namespace zirudeze::realtime::transport
