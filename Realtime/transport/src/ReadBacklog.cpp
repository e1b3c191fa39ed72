#include "realtime/transport/ReadBacklog.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace zirudeze::realtime::transport {

ReadBacklog::ReadBacklog(std::function<void()> pause, std::function<void()> resume, std::size_t bound)
    : pause_(std::move(pause)), resume_(std::move(resume)), bound_(bound) {}

void ReadBacklog::add(std::size_t payloadBytes) {
  bool pause = false;
  {
    const velmoria::base::MutexLock lock(mutex_);
    waiting_ += payloadBytes + kFrameWeight;
    pause = !paused_ && waiting_ > bound_;
    paused_ = paused_ || pause;
  }
  if (pause) pause_();
}

void ReadBacklog::release(std::size_t payloadBytes) { letGo(payloadBytes + kFrameWeight); }

void ReadBacklog::releaseAll() { letGo(std::numeric_limits<std::size_t>::max()); }

std::shared_ptr<void> ReadBacklog::hold(const std::shared_ptr<ReadBacklog>& backlog, std::size_t payloadBytes) {
  struct Hold {
    std::shared_ptr<ReadBacklog> backlog;
    std::size_t payloadBytes;
    ~Hold() { backlog->release(payloadBytes); }
  };
  backlog->add(payloadBytes);
  return std::shared_ptr<Hold>(new Hold{backlog, payloadBytes});
}

void ReadBacklog::letGo(std::size_t weight) {
  bool resume = false;
  {
    const velmoria::base::MutexLock lock(mutex_);
    waiting_ -= std::min(weight, waiting_);
    resume = paused_ && waiting_ <= bound_ / 2;
    paused_ = paused_ && !resume;
  }
  if (resume) resume_();
}

}  // namespace zirudeze::realtime::transport
