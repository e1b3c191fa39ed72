#include "platform/AtomicFile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "base/FileDescriptor.hpp"

namespace velmoria::platform {
namespace {

using base::FileDescriptor;

// As mkostemp's "XXXXXX", so the leftovers of writers that used it are recognised too.
constexpr std::size_t kRandomLength = 6;

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

bool lockExclusively(int fd, int flags) {
  while (::flock(fd, LOCK_EX | flags) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool isTemporaryName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kRandomLength || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size())) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// A writer holds a lock on its temporary file from creation until the rename, so one that can be
// locked was left by a writer that died before renaming it.
void removeStaleTemporaries(int folder, std::string_view prefix) {
  // A descriptor of its own: listing moves the position of the one it was opened from.
  DIR* dir = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir == nullptr) return;  // the write itself reports what is wrong with the folder
  std::vector<std::string> candidates;
  while (const dirent* entry = ::readdir(dir)) {
    if (isTemporaryName(entry->d_name, prefix)) candidates.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const auto& name : candidates) {
    const FileDescriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) continue;
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) continue;
    if (!lockExclusively(fd.get(), LOCK_NB)) continue;  // a live writer's
    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (named.st_ino != opened.st_ino || named.st_dev != opened.st_dev) continue;
    ::unlinkat(folder, name.c_str(), 0);
  }
}

std::string randomSuffix() {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string suffix(kRandomLength, '0');
  for (char& c : suffix) c = kAlphabet[pick(generator)];
  return suffix;
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) fail("open folder " + folder.string());
  writeFileAtomicallyAt(dir.get(), path.filename().string(), bytes, mode, folder);
}

void writeFileAtomicallyAt(int folder, const std::string& name, std::string_view bytes, mode_t mode,
                           const std::filesystem::path& shownAs) {
  const std::string prefix = "." + name + ".";
  const auto shown = [&](const std::string& file) { return (shownAs / file).string(); };
  removeStaleTemporaries(folder, prefix);

  std::string tempName;
  FileDescriptor fd;
  for (;;) {
    std::string candidate = prefix + randomSuffix();
    FileDescriptor created(
        ::openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!created.valid()) {
      if (errno == EEXIST) continue;
      fail("create temporary file for " + shown(name));
    }
    if (!lockExclusively(created.get(), 0)) {
      const int error = errno;
      ::unlinkat(folder, candidate.c_str(), 0);
      errno = error;
      fail("lock " + shown(candidate));
    }
    // Another writer's clean-up may have taken the file between its creation and the lock.
    struct stat info {};
    if (::fstat(created.get(), &info) != 0) fail("stat " + shown(candidate));
    if (info.st_nlink == 0) continue;
    tempName = std::move(candidate);
    fd = FileDescriptor(created.release());
    break;
  }
  bool renamed = false;
  struct Cleanup {
    int folder;
    const std::string& name;
    bool& done;
    ~Cleanup() {
      if (!done) ::unlinkat(folder, name.c_str(), 0);
    }
  } cleanup{folder, tempName, renamed};

  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write " + shown(tempName));
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd.get(), mode) != 0) fail("chmod " + shown(tempName));
  if (::fsync(fd.get()) != 0) fail("fsync " + shown(tempName));
  // The lock lives on in a second descriptor until the rename is done.
  const FileDescriptor lockHolder(::dup(fd.get()));
  if (!lockHolder.valid()) fail("hold the lock on " + shown(tempName));
  if (::close(fd.release()) != 0) fail("close " + shown(tempName));
  if (::renameat(folder, tempName.c_str(), folder, name.c_str()) != 0) fail("rename to " + shown(name));
  renamed = true;

  // Make the rename itself durable; a folder that cannot be synced may lose it in a crash.
  if (::fsync(folder) != 0) fail("sync folder " + shownAs.string());
}

}  // namespace velmoria::platform
