#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "base/FileDescriptor.hpp"

namespace velmoria::testsupport {

// The distribution's apps are one program for every test on the machine: a test that blocks Chromium kills
// the Chromium another test expects to live, the web filter's included. Tests of them take turns, across
// the test processes run at once.
struct RealAppTurn {
  RealAppTurn() {
    while (lock.get() >= 0 && ::flock(lock.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  velmoria::base::FileDescriptor lock{::open("/tmp/velmoria-real-app-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
};

}  // namespace velmoria::testsupport
