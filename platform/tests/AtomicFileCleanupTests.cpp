/*
 * Tests that atomic writes remove the temporaries of writers that died, leave every other file
 * alone, and report a folder sync that failed. The file defines its own fsync with C linkage, so
 * every caller in the process reaches it, including the writer. It fails directory syncs with EIO
 * while failFolderSyncs is set and passes every other call to the next fsync found through
 * dlsym(RTLD_NEXT). The tests treat any name that begins with a dot as a temporary.
 */
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <system_error>

#include <gtest/gtest.h>

#include "FileFaults.hpp"
#include "platform/AtomicFile.hpp"

namespace fs = std::filesystem;
using namespace velmoria::platform::testing;

namespace {

// Folder syncs fail while this is set; everything else goes to the real fsync.
std::atomic<bool> failFolderSyncs = false;

// The targets written here never start with '.', so any dot-name found afterwards is a temporary
// that was left behind.
std::vector<std::string> temporariesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) {
    const auto name = item.path().filename().string();
    if (name.front() == '.') names.push_back(name);
  }
  return names;
}

}  // namespace

// This definition shadows libc's fsync for the whole test process, including the folder sync
// inside writeFileAtomically.
extern "C" int fsync(int fd) {
  using Real = int (*)(int);
  // The real fsync is looked up once, on the first call. RTLD_NEXT skips this definition and finds
  // the next one in lookup order.
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
  struct stat info {};
  // Only descriptors that fstat reports as directories fail, so the file's own data sync still
  // succeeds and the rename still happens.
  if (failFolderSyncs.load() && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

namespace {

TEST(AtomicFileTemporaries, AWriterKilledBeforeItsRenameLeavesNothingAfterTheNextWrite) {
  velmoria::testsupport::ScratchFolder tmp;
  const fs::path target = tmp.path() / "standard.json";
  velmoria::platform::writeFileAtomically(target, "old");
  for (int round = 0; round < 3; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // At 4 MiB (4 << 20 bytes) each write lasts long enough that the kill is likely to land
      // while a temporary exists.
      const std::string big(4 << 20, 'n');
      for (;;) velmoria::platform::writeFileAtomically(target, big);
    }
    // Wait until the child has a temporary file open, then kill it there.
    for (int i = 0; i < 5000 && temporariesIn(tmp.path()).empty(); ++i) ::usleep(100);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  // Planting a leftover makes sure the cleanup has something to remove, even if every kill landed
  // between two writes.
  writeText(tmp.path() / ".standard.json.AbC123", "left by a writer that died");
  ASSERT_FALSE(temporariesIn(tmp.path()).empty());

  velmoria::platform::writeFileAtomically(target, "new");
  EXPECT_EQ(contentOf(target), "new");
  // gtest evaluates the streamed message only when the check fails, so front() is never called on
  // an empty list.
  EXPECT_TRUE(temporariesIn(tmp.path()).empty()) << temporariesIn(tmp.path()).front();
}

// The keychain writes through one folder descriptor it keeps: every write, not only its first, looks through
// the whole folder for what a writer that died left.
TEST(AtomicFileTemporaries, EveryWriteThroughAKeptFolderRemovesWhatADeadWriterLeft) {
  velmoria::testsupport::ScratchFolder tmp;
  // One directory descriptor is opened and reused for every write, the way the keychain keeps its
  // folder open.
  const int folder = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // A fresh leftover is planted before each write, so each of the three writes has to sweep the
  // folder on its own.
  for (int write = 0; write < 3; ++write) {
    writeText(tmp.path() / ".session.AbC123", "a token copy left by a writer that died");
    velmoria::platform::writeFileAtomicallyAt(folder, "session", "token " + std::to_string(write), 0600, tmp.path());
    EXPECT_TRUE(temporariesIn(tmp.path()).empty()) << "write " << write;
  }
  // The last round wrote "token 2", so the target holds what the final write left.
  EXPECT_EQ(contentOf(tmp.path() / "session"), "token 2");
  ::close(folder);
}

TEST(AtomicFileTemporaries, ALiveWritersTemporaryAndOtherFilesAreKept) {
  velmoria::testsupport::ScratchFolder tmp;
  const fs::path live = tmp.path() / ".standard.json.Live01";
  writeText(live, "being written");
  const int liveFd = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(liveFd, 0);
  // The exclusive flock marks this temporary as held by a live writer. Its name fits the pattern,
  // yet it must survive the cleanup.
  ASSERT_EQ(::flock(liveFd, LOCK_EX), 0);
  // The next three files are another target's temporary, a seven-character suffix and a suffix
  // containing a hyphen. The cleanup of standard.json must remove none of them.
  writeText(tmp.path() / ".other.json.AbC123", "another file's");
  writeText(tmp.path() / ".standard.json.toolong1", "not our pattern");
  writeText(tmp.path() / ".standard.json.ab-123", "not our pattern");

  velmoria::platform::writeFileAtomically(tmp.path() / "standard.json", "new");
  EXPECT_EQ(contentOf(live), "being written");
  EXPECT_TRUE(fs::exists(tmp.path() / ".other.json.AbC123"));
  EXPECT_TRUE(fs::exists(tmp.path() / ".standard.json.toolong1"));
  EXPECT_TRUE(fs::exists(tmp.path() / ".standard.json.ab-123"));
  ::close(liveFd);
}

TEST(AtomicFileTemporaries, AFolderThatCannotBeSyncedIsReported) {
  velmoria::testsupport::ScratchFolder tmp;
  // The flag affects the whole process, so it is set only around this one write and cleared
  // afterwards.
  failFolderSyncs = true;
  try {
    velmoria::platform::writeFileAtomically(tmp.path() / "standard.json", "new");
    ADD_FAILURE() << "the failed folder sync went unreported";
  } catch (const std::system_error& error) {
    // The error carries fsync's EIO, and its message names the step that failed.
    EXPECT_EQ(error.code().value(), EIO);
    EXPECT_NE(std::string(error.what()).find("sync folder"), std::string::npos) << error.what();
  }
  failFolderSyncs = false;
  // The new contents are already in place even though the call threw, so the rename happens before
  // the folder sync.
  EXPECT_EQ(contentOf(tmp.path() / "standard.json"), "new") << "the file itself was replaced";
}

}  // namespace
