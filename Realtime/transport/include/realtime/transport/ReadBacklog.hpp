#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace zirudeze::realtime::transport {

// What the consumer of a connection has yet to handle of the frames read, weighed in bytes. Past 1 MiB the
// connection is asked to pause reading, so that TCP holds the peer back instead of the process queueing
// every frame; once the consumer has brought it under half of that, to resume. Nothing read is dropped.
// Thread-safe; a frame costs one allocation and two atomic updates, whoever takes and lets go of it.
class ReadBacklog {
 public:
  // `pause` runs when what waits passes the bound, `resume` once it is back under half of it: each pause
  // is followed by one resume. Both run on the thread that crossed the line, outside any lock.
  ReadBacklog(std::function<void()> pause, std::function<void()> resume);

  // Counts a frame of `payloadBytes` handed on to the consumer until the last copy of what it returns is
  // gone, which the consumer lets go once it is done with the frame.
  static std::shared_ptr<void> hold(const std::shared_ptr<ReadBacklog>& backlog, std::size_t payloadBytes);

  // Whether a frame read is still held: a reply the consumer waits for may be among what waits, or behind
  // it in TCP while reading is paused.
  bool anyWaiting() const noexcept { return waiting_.load(std::memory_order_acquire) > 0; }

 private:
  struct Hold;

  // Room for a great many ordinary messages, or one large one at a time.
  static constexpr std::size_t kBound = 1024 * 1024;
  // What a frame weighs beyond its payload: the event or report that carries it on, so that a flood of
  // empty messages is held back too.
  static constexpr std::size_t kFrameWeight = 256;

  void add(std::size_t weight);
  void release(std::size_t weight);

  const std::function<void()> pause_;
  const std::function<void()> resume_;
  std::atomic<std::size_t> waiting_{0};
  // Set by the add that asked for a pause, cleared by the release that asked for its resume.
  std::atomic<bool> paused_{false};
};

}  // namespace zirudeze::realtime::transport
