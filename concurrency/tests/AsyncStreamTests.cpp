/*
 * Exercises AsyncStream and AsyncThrowingStream through their producer-side Continuation. It
 * checks how each buffering policy keeps or drops elements and how an error is delivered. It also
 * checks how a stop token or a cancelled Task ends a blocked consumer, and that the termination
 * handler runs exactly once however the stream ends. makeStream returns the stream and its
 * continuation as a pair, and copies of either end share one stream, so the tests hand them to
 * consumer, producer, finisher and canceller threads by value. The race tests loop many rounds and
 * join every thread before the locals it captures go away.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "concurrency/AsyncStream.hpp"
#include "concurrency/Task.hpp"

using namespace zirudeze::helpers;
using namespace std::chrono_literals;

namespace {

// Collects elements through the range-for, which stops once the stream has ended and its buffer is
// empty. It blocks until then, so callers finish the stream first or run it on another thread.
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
  // Finish closes only the producer side: a later yield is refused as terminated, yet the four
  // buffered elements still drain, and after them next returns nullopt.
  EXPECT_EQ(continuation.yield(9).kind(), YieldResult<int>::Kind::terminated);
  EXPECT_EQ(drain(stream), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(AsyncStreamBuffering, NewestDropsTheOldestAndOldestDropsTheNewcomer) {
  auto [newest, toNewest] = AsyncStream<int>::makeStream(BufferingPolicy::bufferingNewest(2));
  // With capacity 2 the remaining count falls from 1 to 0. The third yield evicts the oldest
  // element, 1, and reports it as dropped, leaving 2 and 3.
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
  // bufferingOldest keeps 1 and 2 and hands back the newcomer 3 as the dropped element.
  EXPECT_EQ(toOldest.yield(3).droppedElement(), 3);
  toOldest.finish();
  EXPECT_EQ(drain(oldest), (std::vector<int>{1, 2}));

  // A capacity of zero buffers nothing, so a yield drops its own element at once.
  auto [none, toNone] = AsyncStream<int>::makeStream(BufferingPolicy::bufferingNewest(0));
  EXPECT_EQ(toNone.yield(5).droppedElement(), 5);
}

TEST(AsyncThrowingStream, ErrorComesAfterTheBufferedElementsAndOnlyOnce) {
  auto [stream, continuation] = AsyncThrowingStream<int>::makeStream();
  continuation.yield(1);
  continuation.finish(std::make_exception_ptr(std::runtime_error("down")));
  // The buffered 1 comes before the error, only the next call throws it, and after that the stream
  // is simply over.
  EXPECT_EQ(stream.next(), 1);
  EXPECT_THROW(stream.next(), std::runtime_error);
  EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(AsyncStreamCancellation, StopTokenWakesABlockedNextAndEndsTheStream) {
  auto [stream, continuation] = AsyncStream<int>::makeStream();
  std::atomic<int> reason{-1};
  continuation.setOnTermination([&](StreamTermination why) { reason = static_cast<int>(why); });
  std::stop_source stop;
  // The consumer blocks in next on an empty stream. The stop request must wake it, end the stream
  // with the cancelled reason and make later yields terminated.
  std::thread consumer([&, s = stream] { EXPECT_EQ(s.next(stop.get_token()), std::nullopt); });
  // Gives the consumer time to reach its blocking wait before the stop is requested.
  std::this_thread::sleep_for(20ms);
  stop.request_stop();
  consumer.join();
  EXPECT_EQ(reason.load(), static_cast<int>(StreamTermination::cancelled));
  EXPECT_EQ(continuation.yield(1).kind(), YieldResult<int>::Kind::terminated);
}

// A stop landing between the consumer's last look at its token and its sleep, at a spread of moments.
TEST(AsyncStreamCancellation, AStopRequestRacingTheConsumersSleepAlwaysWakesIt) {
  for (int round = 0; round < 3000; ++round) {
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    std::stop_source stop;
    std::atomic<bool> entering{false};
    std::promise<void> woke;
    std::thread consumer([&, s = stream] {
      entering = true;
      EXPECT_EQ(s.next(stop.get_token()), std::nullopt);
      woke.set_value();
    });
    // Busy-waits until the consumer thread runs, so the stop lands close to its call of next.
    while (!entering) {
    }
    // Spins between 0 and 199 signal fences, a count that changes each round, to move the stop
    // request across different points of the consumer's path into its sleep.
    for (int spin = 0; spin < round % 200; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
    stop.request_stop();
    // The ten-second bound turns a lost wake-up into a failed round instead of a hang.
    const bool stopped = woke.get_future().wait_for(10s) == std::future_status::ready;
    continuation.finish();  // wakes one that slept through the stop
    consumer.join();
    ASSERT_TRUE(stopped) << "round " << round;
  }
}

TEST(AsyncStreamCancellation, ACancelledConsumerStillGetsWhatWasBufferedBeforeTheEnd) {
  auto [stream, continuation] = AsyncStream<int>::makeStream();
  int cancelled = 0;
  continuation.setOnTermination([&](StreamTermination why) { cancelled += why == StreamTermination::cancelled; });
  continuation.yield(1);
  continuation.yield(2);
  std::stop_source stop;
  stop.request_stop();
  // The stop is already requested, yet next still returns the first buffered element. The
  // cancellation ends the stream there: the handler fires, yield 3 is refused, and 2 stays
  // readable.
  EXPECT_EQ(stream.next(stop.get_token()), 1);
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(continuation.yield(3).kind(), YieldResult<int>::Kind::terminated);
  EXPECT_EQ(stream.next(), 2);
  EXPECT_EQ(stream.next(), std::nullopt);
  // The handler still ran only once, though the consumer kept reading after the cancellation.
  EXPECT_EQ(cancelled, 1);
}

TEST(AsyncStreamCancellation, CancellingTheConsumingTaskReachesNextWithoutAToken) {
  auto [stream, continuation] = AsyncStream<int>::makeStream();
  continuation.yield(1);
  // The Task body passes no token, so cancelling the Task must reach the blocked next by itself.
  // drain then ends with just the one element yielded.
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
    // A second finish changes nothing, so the handler count stays at 1.
    continuation.finish();
    continuation.finish();
  }
  EXPECT_EQ(calls.load(), 1);
  std::optional<AsyncStream<int>::Continuation> kept;
  {
    auto [stream, continuation] = AsyncStream<int>::makeStream();
    continuation.setOnTermination(counting);
    // Only this copy of the continuation outlives the block. When the stream and its copy are
    // destroyed at the block's end, the stream ends and the handler runs.
    kept = continuation;
    const auto copy = stream;
  }
  EXPECT_EQ(calls.load(), 2);
  // Finishing a stream that already ended does not run the handler again.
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
    // The main thread drops its own stream copy while finish, the stop request and the consumer's
    // wait race. Whichever ends the stream first, the handler must run exactly once.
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
  // The handler calls yield on a continuation copy from inside finish, so it re-enters the stream.
  // By then the stream has ended, and the yield reports terminated.
  continuation.setOnTermination([&seen, c = continuation](StreamTermination) { seen = c.yield(1).kind(); });
  continuation.finish();
  EXPECT_EQ(seen, YieldResult<int>::Kind::terminated);
}

TEST(AsyncStreamDelivery, ManyProducersLoseNothing) {
  auto [stream, continuation] = AsyncStream<int>::makeStream();
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    // Four producers each yield 1 five hundred times while a Task sums, so a total of 2000 shows
    // that no yield was lost under contention.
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
  // Finish comes only after every producer has joined, so no yield lands after the end and is
  // refused.
  continuation.finish();
  EXPECT_EQ(consumer.value(), 2000);
}

}  // namespace
