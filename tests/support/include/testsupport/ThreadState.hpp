#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace velmoria::testsupport {

// This thread's id as the kernel knows it, for isSleeping from another thread.
inline pid_t currentThreadID() { return ::gettid(); }

// Whether `thread` of this process sleeps (waits for a lock, a condition or input) rather than runs: how a
// test tells that another thread has come to a wait it cannot see.
inline bool isSleeping(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state follows the name in parentheses, which may itself hold ") ".
  const auto close = line.rfind(") ");
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

}  // namespace velmoria::testsupport
