#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "concurrency/AsyncStream.hpp"
#include "concurrency/Task.hpp"

using namespace zirudeze::helpers;
using namespace std::chrono_literals;

namespace {

template <class Stream>
std::vector<int> drain(const Stream& stream) {
  std::vector<int> seen;
  for (const int value : stream) seen.push_back(value);
  return seen;
}

TEST(AsyncStreamBuffering, UnboundedKeepsEverythingInOrderAndDrainsAfterFinish) {
  auto [stream, continuation] = AsyncStream<int>::makeStream();
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(continuation.yield(i).kind(), YieldResult<int>::Kind::enqueued);
  }
  continuation.finish();
  EXPECT_EQ(continuation.yield(9).kind(), YieldResult<int>::Kind::terminated);
  EXPECT_EQ(drain(stream), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(AsyncStreamBuffering, NewestDropsTheOldestAndOldestDropsTheNewcomer) {
  auto [newest, toNewest] = AsyncStream<int>::makeStream(BufferingPolicy::bufferingNewest(2));
  EXPECT_EQ(toNewest.yield(1).remaining(), 1);
  EXPECT_EQ(toNewest.yield(2).remaining(), 0);
  const auto dropped = toNewest.yield(3);
  EXPECT_EQ(dropped.kind(), YieldResult<int>::Kind::dropped);
  EXPECT_EQ(dropped.droppedElement(), 1);
  toNewest.finish();
  EXPECT_EQ(drain(newest), (std::vector<int>{2, 3}));

  auto [oldest, toOldest] = AsyncStream<int>::makeStream(BufferingPolicy::bufferingOldest(2));
  toOldest.yield(1);
  toOldest.yield(2);
  EXPECT_EQ(toOldest.yield(3).droppedElement(), 3);
  toOldest.finish();
  EXPECT_EQ(drain(oldest), (std::vector<int>{1, 2}));

  auto [none, toNone] = AsyncStream<int>::makeStream(BufferingPolicy::bufferingNewest(0));
  EXPECT_EQ(toNone.yield(5).droppedElement(), 5);
}

TEST(AsyncThrowingStream, ErrorComesAfterTheBufferedElementsAndOnlyOnce) {
  auto [stream, continuation] = AsyncThrowingStream<int>::makeStream();
  continuation.yield(1);
  continuation.finish(std::make_exception_ptr(std::runtime_error("down")));
  EXPECT_EQ(stream.next(), 1);
  EXPECT_THROW(stream.next(), std::runtime_error);
  EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(AsyncStreamCancellation, StopTokenWakesABlockedNextAndEndsTheStream) {
  auto [stream, continuation] = AsyncStream<int>::makeStream();
  std::atomic<int> reason{-1};
  continuation.setOnTermination([&](StreamTermination why) { reason = static_cast<int>(why); });
  std::stop_source stop;
  std::thread consumer([&, s = stream] { EXPECT_EQ(s.next(stop.get_token()), std::nullopt); });
  std::this_thread::sleep_for(20ms);
  stop.request_stop();
  consumer.join();
  EXPECT_EQ(reason.load(), static_cast<int>(StreamTermination::cancelled));
  EXPECT_EQ(continuation.yield(1).kind(), YieldResult<int>::Kind::terminated);
}

TEST(AsyncStreamCancellation, ACancelledConsumerStillGetsWhatWasBufferedBeforeTheEnd) {
  auto [stream, continuation] = AsyncStream<int>::makeStream();
  int cancelled = 0;
  continuation.setOnTermination([&](StreamTermination why) { cancelled += why == StreamTermination::cancelled; });
  continuation.yield(1);
  continuation.yield(2);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(stream.next(stop.get_token()), 1);
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(continuation.yield(3).kind(), YieldResult<int>::Kind::terminated);
  EXPECT_EQ(stream.next(), 2);
  EXPECT_EQ(stream.next(), std::nullopt);
  EXPECT_EQ(cancelled, 1);
}

TEST(AsyncStreamCancellation, CancellingTheConsumingTaskReachesNextWithoutAToken) {
  auto [stream, continuation] = AsyncStream<int>::makeStream();
  continuation.yield(1);
  Task<std::vector<int>> consumer([s = stream] { return drain(s); });
  std::this_thread::sleep_for(20ms);
  consumer.cancel();
  EXPECT_EQ(consumer.value(), std::vector<int>{1});
}

TEST(AsyncStreamTermination, HandlerRunsOnceForEachWayOfEnding) {
  std::atomic<int> calls{0};
  auto counting = [&](StreamTermination) { ++calls; };
  {
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    continuation.setOnTermination(counting);
    continuation.finish();
    continuation.finish();
  }
  EXPECT_EQ(calls.load(), 1);
  std::optional<AsyncStream<int>::Continuation> kept;
  {
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    continuation.setOnTermination(counting);
    kept = continuation;
    const auto copy = stream;
  }
  EXPECT_EQ(calls.load(), 2);
  kept->finish();
  EXPECT_EQ(calls.load(), 2);
  // A handler set after the end runs at once.
  kept->setOnTermination(counting);
  EXPECT_EQ(calls.load(), 3);
}

TEST(AsyncStreamTermination, RacingFinishDropAndCancelRunTheHandlerExactlyOnce) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> calls{0};
    std::optional<AsyncStream<int>> stream;
    std::optional<AsyncStream<int>::Continuation> continuation;
    {
      auto made = AsyncStream<int>::makeStream();
      stream.emplace(std::move(made.first));
      continuation.emplace(std::move(made.second));
    }
    continuation->setOnTermination([&](StreamTermination) { ++calls; });
    std::stop_source stop;
    std::thread consumer([&, s = *stream] { s.next(stop.get_token()); });
    std::thread finisher([c = *continuation] { c.finish(); });
    std::thread canceller([&] { stop.request_stop(); });
    stream.reset();
    finisher.join();
    canceller.join();
    consumer.join();
    EXPECT_EQ(calls.load(), 1) << "round " << round;
  }
}

TEST(AsyncStreamTermination, HandlerRunsOutsideTheLockSoItMayUseTheStream) {
  auto [stream, continuation] = AsyncStream<int>::makeStream();
  YieldResult<int>::Kind seen = YieldResult<int>::Kind::enqueued;
  continuation.setOnTermination([&seen, c = continuation](StreamTermination) { seen = c.yield(1).kind(); });
  continuation.finish();
  EXPECT_EQ(seen, YieldResult<int>::Kind::terminated);
}

TEST(AsyncStreamDelivery, ManyProducersLoseNothing) {
  auto [stream, continuation] = AsyncStream<int>::makeStream();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([c = continuation] {
      for (int i = 0; i < 500; ++i) c.yield(1);
    });
  }
  Task<long> consumer([s = stream] {
    long sum = 0;
    for (const int value : s) sum += value;
    return sum;
  });
  for (auto& producer : producers) producer.join();
  continuation.finish();
  EXPECT_EQ(consumer.value(), 2000);
}

// An event loop a consumer can run: jobs posted to it run on whichever thread lends itself. The first
// `declines` waits sleep instead.
class FakeLoop final : public zirudeze::concurrency::WaitLender {
 public:
  static constexpr int kAlways = 1 << 30;

  explicit FakeLoop(int declines = 0) : declinesLeft_(declines) {}

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
  }

  void wait(const std::function<bool()>& ready, const std::function<void()>& sleep,
            const std::stop_token& stop) override {
    ++waits_;
    if (declinesLeft_.fetch_sub(1) > 0) return sleep();
    const int now = ++lending_;
    int seen = mostAtOnce_.load();
    while (now > seen && !mostAtOnce_.compare_exchange_weak(seen, now)) {
    }
    const std::stop_callback onStop(stop, [this] { wake(); });
    std::unique_lock lock(mutex_);
    for (;;) {
      lock.unlock();
      const bool done = ready() || stop.stop_requested();
      lock.lock();
      if (done) break;
      idle_ = true;
      changed_.wait(lock, [&] { return !jobs_.empty() || woken_; });
      idle_ = false;
      woken_ = false;
      if (jobs_.empty()) continue;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
    --lending_;
  }

  void wake() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    changed_.notify_all();
  }

  int mostAtOnce() const { return mostAtOnce_.load(); }
  int waits() const { return waits_.load(); }
  int lendingNow() const { return lending_.load(); }
  // A lending consumer waits for a job or a wake.
  bool idle() {
    std::lock_guard lock(mutex_);
    return idle_;
  }

 private:
  std::atomic<int> declinesLeft_;
  std::atomic<int> waits_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool woken_ = false;
  bool idle_ = false;
  std::atomic<int> lending_{0};
  std::atomic<int> mostAtOnce_{0};
};

// Ends a wait that would otherwise hang the test, and tells whether it had to.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit = 5s)
      : thread_([this, limit](std::stop_token own) {
          std::mutex mutex;
          std::condition_variable_any idle;
          std::unique_lock lock(mutex);
          if (!idle.wait_for(lock, own, limit, [] { return false; }) && !own.stop_requested()) {
            fired_ = true;
            stop_.request_stop();
          }
        }) {}

  std::stop_token token() const { return stop_.get_token(); }
  bool fired() const { return fired_.load(); }

 private:
  std::stop_source stop_;
  std::atomic<bool> fired_{false};
  std::jthread thread_;
};

TEST(AsyncStreamLending, AWaitingConsumerRunsTheLoopAndGetsWhatItMadeOnItsOwnThread) {
  const auto loop = std::make_shared<FakeLoop>();
  auto [stream, continuation] = AsyncStream<int>::makeStream(BufferingPolicy::unbounded(), loop);
  std::thread::id madeOn;
  loop->post([&, c = continuation] {
    madeOn = std::this_thread::get_id();
    c.yield(42);
  });
  const Watchdog watchdog;
  EXPECT_EQ(stream.next(watchdog.token()), 42);
  EXPECT_EQ(madeOn, std::this_thread::get_id());
  EXPECT_FALSE(watchdog.fired());
}

TEST(AsyncStreamLending, ChangesFromAnotherThreadWakeALendingConsumer) {
  enum class Change { yield, finish };
  for (const auto change : {Change::yield, Change::finish}) {
    const auto loop = std::make_shared<FakeLoop>();
    auto [stream, continuation] = AsyncStream<int>::makeStream(BufferingPolicy::unbounded(), loop);
    const Watchdog watchdog;
    std::thread other([&, c = continuation] {
      std::this_thread::sleep_for(20ms);
      if (change == Change::yield) c.yield(7);
      if (change == Change::finish) c.finish();
    });
    const auto got = stream.next(watchdog.token());
    other.join();
    EXPECT_FALSE(watchdog.fired()) << "change " << static_cast<int>(change);
    EXPECT_EQ(got, change == Change::yield ? std::optional<int>(7) : std::nullopt);
  }
}

TEST(AsyncStreamLending, OneConsumerLendsAtATimeAndOthersOrADecliningLoopSleepAsUsual) {
  const auto loop = std::make_shared<FakeLoop>();
  auto [stream, continuation] = AsyncStream<int>::makeStream(BufferingPolicy::unbounded(), loop);
  const Watchdog watchdog;
  std::atomic<int> sum{0};
  std::vector<std::thread> consumers;
  for (int i = 0; i < 4; ++i) {
    consumers.emplace_back([&, s = stream] {
      while (const auto value = s.next(watchdog.token())) sum += *value;
    });
  }
  std::this_thread::sleep_for(20ms);
  for (int i = 1; i <= 100; ++i) loop->post([i, c = continuation] { c.yield(i); });
  loop->post([c = continuation] { c.finish(); });
  for (auto& consumer : consumers) consumer.join();
  EXPECT_EQ(sum.load(), 5050);
  EXPECT_FALSE(watchdog.fired());
  EXPECT_EQ(loop->mostAtOnce(), 1);

  const auto declining = std::make_shared<FakeLoop>(FakeLoop::kAlways);
  auto [asleep, toAsleep] = AsyncStream<int>::makeStream(BufferingPolicy::unbounded(), declining);
  std::thread producer([c = toAsleep] {
    std::this_thread::sleep_for(20ms);
    c.yield(3);
  });
  EXPECT_EQ(asleep.next(watchdog.token()), 3);
  producer.join();
  EXPECT_FALSE(watchdog.fired());
}

TEST(AsyncStreamLending, AConsumerWokenFromItsSleepLeavesTheLendingToTheConsumerThatTookItOver) {
  const auto loop = std::make_shared<FakeLoop>(1);
  auto [stream, continuation] = AsyncStream<int>::makeStream(BufferingPolicy::unbounded(), loop);
  const Watchdog watchdog;
  std::atomic<bool> sleeperGot{false};
  std::thread sleeper([&, s = stream] {
    EXPECT_EQ(s.next(watchdog.token()), 1);
    sleeperGot = true;
  });
  while (loop->waits() < 1 && !watchdog.fired()) std::this_thread::sleep_for(1ms);
  std::optional<int> lent;
  std::thread lender([&, s = stream] { lent = s.next(watchdog.token()); });
  while (loop->lendingNow() < 1 && !watchdog.fired()) std::this_thread::sleep_for(1ms);
  // Run by the lending consumer: the sleeper wakes and takes the element before the lender looks.
  loop->post([&, c = continuation] {
    c.yield(1);
    while (!sleeperGot.load() && !watchdog.fired()) std::this_thread::sleep_for(1ms);
  });
  sleeper.join();
  while (!loop->idle() && !watchdog.fired()) std::this_thread::sleep_for(1ms);
  // Yielded from elsewhere: only a wake through the loop reaches the consumer that still lends.
  continuation.yield(2);
  lender.join();
  EXPECT_EQ(lent, 2);
  EXPECT_FALSE(watchdog.fired());
}

}  // namespace
