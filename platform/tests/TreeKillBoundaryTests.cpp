// Where a tree kill stops: another app that a killed app started lives on with its subtree, read by the
// scanner before the kill or not, and at the kill's recheck too; what is part of the killed app dies.
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ProcessRigs.hpp"
#include "platform/BlockingTrace.hpp"
#include "testsupport/Eventually.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmoria::platform::testing;
using velmoria::platform::ProcessScanner;

// The child of `parent` whose command line holds `words`, once there is one; -1 when none comes.
pid_t childWith(pid_t parent, const std::string& words) {
  pid_t found = -1;
  velmoria::testsupport::eventually([&] {
    for (const pid_t c : childrenOf(parent)) {
      std::ifstream cmdline("/proc/" + std::to_string(c) + "/cmdline");
      if (std::string(std::istreambuf_iterator<char>(cmdline), {}).find(words) != std::string::npos) found = c;
    }
    return found > 0;
  });
  return found;
}

// A chosen app that, once released, starts another app through setsid (which starts a child of its own), a
// helper running the chosen app's own program, an `sh -c` child, a Python helper and a second instance it
// launched of itself, those waiting on a FIFO nobody writes; an entry a user cannot choose makes every
// python3 process an app. The test adopts the orphans.
class AppStartingOthers {
 public:
  AppStartingOthers() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const auto chosen = dummy.copy("chosen-app", "/bin/sh");
    const auto other = dummy.copy("other-app", "/bin/sh");
    const auto never = dummy.root() / "never";
    for (const auto& fifo : {go_, never}) ::mkfifo(fifo.c_str(), 0600);
    const std::string wait = "-c 'read x < " + never.string() + "'";
    const auto entry = dummy.root() / "applications/org.example.Chosen.desktop";
    std::ofstream(dummy.root() / "chosen.sh")
        << "read x < '" << go_.string() << "'\n"
        << "setsid '" << other.string() << "' -c 'sleep 30 & wait' other &\n"
        << "'" << chosen.string() << "' " << wait << " &\n"
        << "sh " << wait << " &\n"
        << "python3 -c 'import time; time.sleep(30)' &\n"
        << "GIO_LAUNCHED_DESKTOP_FILE='" << entry.string()
        << "' sh -c 'GIO_LAUNCHED_DESKTOP_FILE_PID=$$ exec sh -c \"read y < " << never.string() << "\"' &\n"
        << "wait\n";
    const auto script = (dummy.root() / "chosen.sh").string();
    dummy.entry("org.example.Chosen", "Exec=" + chosen.string() + " " + script + "\n");
    dummy.entry("org.example.Other", "Exec=" + other.string() + " -c \"sleep 30 & wait\" other\n");
    dummy.entry("org.example.Python", "Exec=/usr/bin/python3\nNoDisplay=true\n");
    root = velmoria::testsupport::spawnExeced(chosen.string(), {script}, {});
  }
  ~AppStartingOthers() {
    for (const pid_t p : {root, other, otherChild, helper, shell, python, instance}) {
      if (p > 0) ::kill(p, SIGKILL);
    }
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  // Lets it start the others; whether each came up.
  bool release() {
    std::ofstream(go_) << "go\n";
    other = childWith(root, "other");
    helper = childWith(root, dummy.root().string() + std::string("/chosen-app\0-c", 14));
    shell = childWith(root, std::string("sh\0-c", 5));
    python = childWith(root, "import time");
    instance = childWith(root, "read y");
    otherChild = other > 0 ? childRunning(other, fs::canonical("/bin/sleep")) : -1;
    return otherChild > 0 && helper > 0 && shell > 0 && python > 0 && instance > 0;
  }

  InstalledDummy dummy;
  pid_t root = -1, other = -1, otherChild = -1, helper = -1, shell = -1, python = -1, instance = -1;

 private:
  fs::path go_ = dummy.root() / "go";
};

enum class KillPath { afterAScanReadThem, beforeAnyScanReadThem, atTheRecheckOfAKillThatDidNotTake };

const char* nameOf(KillPath path) {
  switch (path) {
    case KillPath::afterAScanReadThem:
      return "AfterAScanReadThem";
    case KillPath::beforeAnyScanReadThem:
      return "BeforeAnyScanReadThem";
    case KillPath::atTheRecheckOfAKillThatDidNotTake:
      return "AtTheRecheckOfAKillThatDidNotTake";
  }
  return "";
}

void PrintTo(KillPath path, std::ostream* os) { *os << nameOf(path); }

class TreeKillBoundary : public ::testing::TestWithParam<KillPath> {};

TEST_P(TreeKillBoundary, AnotherAppLivesWithItsChildWhileWhatIsPartOfTheKilledAppDies) {
  AppStartingOthers tree;
  const velmoria::platform::blockingtrace::Capture trace;
  ProcessScanner scanner(tree.dummy.index());
  const auto before = scanner.scan();
  ASSERT_EQ(idOf(before, tree.root), "org.example.Chosen");
  ASSERT_TRUE(tree.release()) << "the chosen app's children did not come up";
  switch (GetParam()) {
    case KillPath::afterAScanReadThem: {
      const auto apps = scanner.scan();
      ASSERT_EQ(idOf(apps, tree.other), "org.example.Other");
      ASSERT_EQ(idOf(apps, tree.python), "org.example.Python") << "the entry no user can choose claims no python3";
      EXPECT_TRUE(find(apps, tree.root)->forceTerminate());
      break;
    }
    case KillPath::beforeAnyScanReadThem:
      EXPECT_TRUE(find(before, tree.root)->forceTerminate());
      break;
    case KillPath::atTheRecheckOfAKillThatDidNotTake: {
      std::vector<velmoria::platform::HeldProcess> held;
      held.push_back(
          {tree.root, velmoria::base::FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, tree.root, 0u)))});
      scanner.ledger().add("org.example.Chosen", std::move(held));
      scanner.scan();
      break;
    }
  }
  for (const pid_t p : {tree.root, tree.helper, tree.shell, tree.python, tree.instance}) {
    EXPECT_TRUE(velmoria::testsupport::eventually([&] { return ended(p); }))
        << "pid " << p << " outlived the kill: " << std::ifstream("/proc/" + std::to_string(p) + "/cmdline").rdbuf()
        << "\n"
        << trace.text();
  }
  EXPECT_FALSE(ended(tree.other)) << "another app the killed one started was killed";
  EXPECT_FALSE(ended(tree.otherChild)) << "the other app's child was killed";
}

INSTANTIATE_TEST_SUITE_P(Paths, TreeKillBoundary,
                         ::testing::Values(KillPath::afterAScanReadThem, KillPath::beforeAnyScanReadThem,
                                           KillPath::atTheRecheckOfAKillThatDidNotTake),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

// The kernel's list of a held process's children is read a moment before each is taken: a listed child
// that ended since, its pid taken by a process under another parent, is not that process.
TEST(ProcessTreeKill, AListedChildWhosePidAnotherProcessTookIsLeftAlone) {
  const auto sleep = fs::canonical("/bin/sleep");
  const pid_t holder = spawn(sleep);
  const pid_t stranger = spawn(sleep);
  FakeProc proc(sleep);
  proc.addProcess(holder, 1, sleep);
  proc.addProcess(stranger, 1, sleep);  // its parent now, not the holder
  const std::string task = std::to_string(holder) + "/task/" + std::to_string(holder);
  fs::create_directories(proc.root() / task);
  proc.write(task + "/children", std::to_string(stranger) + " ");
  std::vector<velmoria::platform::HeldProcess> held;
  held.push_back({holder, velmoria::base::FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, holder, 0u)))});
  EXPECT_EQ(velmoria::platform::holdProcessTree(held, proc.root()), 0u);
  const auto state = statOf(stranger);
  EXPECT_TRUE(state && state->state != 'T') << "a process that took a listed child's pid was stopped";
  for (const pid_t p : {holder, stranger}) {
    ::kill(p, SIGKILL);
    reap(p);
  }
}

}  // namespace
