/*
 * Keeps a file-wide tally of opens refused for want of descriptors, fed by the pidfd and /proc
 * helpers here and handed back, then zeroed, by takeDescriptorShortage, beside the small readers
 * those helpers serve.
 */
#include "ProcFiles.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <utility>

namespace velmoria::platform::detail {
namespace {

DescriptorShortage gShortage;

}  // namespace

DescriptorShortage takeDescriptorShortage() { return std::exchange(gShortage, {}); }

void noteOpenFailure(int error) {
  if (error != EMFILE && error != ENFILE) return;
  ++gShortage.refused;
  gShortage.error = error;
}

int openPidfd(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
  if (fd < 0) {
    // Saved and restored so the caller still finds the open's own error in errno.
    const int error = errno;
    noteOpenFailure(error);
    errno = error;
  }
  return fd;
}

int sendSignal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0u));
}

bool pidfdEnded(int pidfd) {
  // A pidfd turns readable when its process exits.
  pollfd watch{pidfd, POLLIN, 0};
  // A zero timeout answers at once; a failed poll (-1) also counts as ended.
  return ::poll(&watch, 1, 0) != 0;
}

std::string readSmall(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    noteOpenFailure(errno);
    return {};
  }
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error: whatever was read so far is returned.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked after appending, so the result may pass the limit by up to one buffer.
    if (out.size() >= limit) break;
  }
  ::close(fd);
  return out;
}

std::optional<pid_t> parsePid(const char* name) {
  pid_t pid = 0;
  const char* end = name + std::char_traits<char>::length(name);
  const auto [ptr, ec] = std::from_chars(name, end, pid);
  // The whole name must be digits above zero: "self", "12a" and "0" give nothing.
  if (ec != std::errc{} || ptr != end || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace velmoria::platform::detail
