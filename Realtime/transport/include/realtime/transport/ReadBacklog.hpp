#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "base/ThreadSafety.hpp"

namespace zirudeze::realtime::transport {

// What the consumer of a connection has yet to handle of the frames read, weighed in bytes. Past 1 MiB the
// connection is asked to pause reading, so that TCP holds the peer back instead of the process queueing
// every frame; once the consumer has brought it under half of that, to resume. Nothing read is dropped.
// Thread-safe.
class ReadBacklog {
 public:
  // `pause` runs when what waits passes the bound, `resume` once it is back under half of it: each pause
  // is followed by one resume. Both run on the thread that crossed the line, outside the backlog's lock.
  ReadBacklog(std::function<void()> pause, std::function<void()> resume);

  // Counts a frame of `payloadBytes` handed on to the consumer until the last copy of what it returns is
  // gone, which the consumer lets go once it is done with the frame.
  static std::shared_ptr<void> hold(const std::shared_ptr<ReadBacklog>& backlog, std::size_t payloadBytes);

 private:
  // Room for a great many ordinary messages, or one large one at a time.
  static constexpr std::size_t kBound = 1024 * 1024;
  // What a frame weighs beyond its payload: the event or report that carries it on.
  static constexpr std::size_t kFrameWeight = 256;

  void add(std::size_t weight);
  void release(std::size_t weight);

  const std::function<void()> pause_;
  const std::function<void()> resume_;
  velmoria::base::Mutex mutex_;
  std::size_t waiting_ VM_GUARDED_BY(mutex_) = 0;
  bool paused_ VM_GUARDED_BY(mutex_) = false;
};

}  // namespace zirudeze::realtime::transport
