// Where a tree kill stops: another app that a killed app started lives on with its subtree, read by the
// scanner before the kill or not, and at the kill's recheck too; a terminal's shell gets the hang-up; what
// is part of the killed app dies.
#include <sys/prctl.h>
#include <sys/stat.h>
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

// A chosen app that, once released, starts another app through setsid (which starts a child of its own), a
// helper running the chosen app's own program, an `sh -c` child in a session of its own, a Python helper and
// a second instance it launched of itself, those waiting on a FIFO nobody writes, and a terminal whose shell
// started a job protected from the hang-up and a plain one; an entry a user cannot choose makes every
// python3 process an app. The test adopts the orphans.
class AppStartingOthers {
 public:
  AppStartingOthers() {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const auto chosen = installed.program("chosen-app", "/bin/sh");
    const auto other = installed.program("other-app", "/bin/sh");
    const auto never = installed.root() / "never";
    for (const auto& fifo : {go_, never}) ::mkfifo(fifo.c_str(), 0600);
    const std::string wait = "-c 'read x < " + never.string() + "'";
    const std::string script = (installed.root() / "chosen.sh").string();
    const auto entry = installed.entry("org.example.Chosen", chosen + " " + script);
    std::ofstream(rc_) << "set -m\nIGNOREEOF=9\nnohup sleep 31 >/dev/null 2>&1 &\nsleep 32 &\nPS1='$(touch "
                       << prompt_.string() << ")'\n";
    std::ofstream(script) << "read x < '" << go_.string() << "'\n"
                          << "setsid '" << other << "' -c 'sleep 30 & wait' other &\n"
                          << "'" << chosen << "' " << wait << " &\n"
                          << "setsid sh " << wait << " &\n"
                          << "python3 -c 'import time; time.sleep(30)' &\n"
                          << "SHELL=/bin/bash script -qfc 'bash --rcfile " << rc_.string()
                          << " -i' /dev/null </dev/null >/dev/null &\n"
                          << "GIO_LAUNCHED_DESKTOP_FILE='" << entry.string()
                          << "' sh -c 'GIO_LAUNCHED_DESKTOP_FILE_PID=$$ exec sh -c \"read y < " << never.string()
                          << "\"' &\n"
                          << "wait\n";
    installed.entry("org.example.Other", other + " -c \"sleep 30 & wait\" other");
    installed.entry("org.example.Python", "/usr/bin/python3", "NoDisplay=true\n");
    root = velmoria::testsupport::spawnExeced(chosen, {script}, {});
  }
  ~AppStartingOthers() {
    for (const pid_t p : {root, other, otherChild, helper, shell, python, instance, kept, plain}) {
      if (p > 0) ::kill(p, SIGKILL);
    }
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  // Lets it start the others; whether each came up.
  bool release() {
    std::ofstream(go_) << "go\n";
    other = childRunning(root, {}, "other");
    helper = childRunning(root, installed.program("chosen-app"), "read x");
    shell = childRunning(root, {}, std::string("sh\0-c\0read x", 12));
    python = childRunning(root, {}, "import time");
    instance = childRunning(root, {}, "read y");
    otherChild = other > 0 ? childRunning(other, fs::canonical("/bin/sleep")) : -1;
    // Once it shows its prompt the shell reads commands: a hang-up from then on goes on to its jobs.
    velmoria::testsupport::eventually([&] { return fs::exists(prompt_); });
    const pid_t jobs = childRunning(childRunning(root, fs::canonical("/usr/bin/script")), fs::canonical("/bin/bash"));
    kept = childRunning(jobs, fs::canonical("/bin/sleep"), "31");
    plain = childRunning(jobs, fs::canonical("/bin/sleep"), "32");
    return otherChild > 0 && helper > 0 && shell > 0 && python > 0 && instance > 0 && kept > 0 && plain > 0;
  }

  Installed installed;
  pid_t root = -1, other = -1, otherChild = -1, helper = -1, shell = -1, python = -1, instance = -1, kept = -1,
        plain = -1;

 private:
  fs::path go_ = installed.root() / "go", rc_ = installed.root() / "rc", prompt_ = installed.root() / "prompt";
};

class TreeKillBoundary : public ::testing::TestWithParam<const char*> {};

TEST_P(TreeKillBoundary, AnotherAppLivesWithItsChildWhileWhatIsPartOfTheKilledAppDies) {
  AppStartingOthers tree;
  const velmoria::platform::blockingtrace::Capture trace;
  ProcessScanner scanner(tree.installed.index());
  const auto before = scanner.scan();
  ASSERT_EQ(idOf(before, tree.root), "org.example.Chosen");
  ASSERT_TRUE(tree.release()) << "the chosen app's children did not come up";
  const std::string path = GetParam();
  if (path == "AfterAScanReadThem") {
    const auto apps = scanner.scan();
    ASSERT_EQ(idOf(apps, tree.other), "org.example.Other");
    ASSERT_EQ(idOf(apps, tree.python), "org.example.Python") << "the entry no user can choose claims no python3";
    EXPECT_TRUE(find(apps, tree.root)->forceTerminate());
  } else if (path == "BeforeAnyScanReadThem") {
    EXPECT_TRUE(find(before, tree.root)->forceTerminate());
  } else {
    scanner.ledger().add("org.example.Chosen", held(tree.root));
    scanner.scan();
  }
  for (const pid_t p : {tree.root, tree.helper, tree.shell, tree.python, tree.instance, tree.plain}) {
    EXPECT_TRUE(velmoria::testsupport::eventually([&] { return ended(p); }))
        << "pid " << p << " outlived the kill: " << std::ifstream("/proc/" + std::to_string(p) + "/cmdline").rdbuf()
        << "\n"
        << trace.text();
  }
  EXPECT_FALSE(ended(tree.other)) << "another app the killed one started was killed";
  EXPECT_FALSE(ended(tree.kept)) << "a job protected from its terminal's hang-up was killed";
  EXPECT_FALSE(ended(tree.otherChild)) << "the other app's child was killed";
}

INSTANTIATE_TEST_SUITE_P(Paths, TreeKillBoundary,
                         ::testing::Values("AfterAScanReadThem", "BeforeAnyScanReadThem",
                                           "AtTheRecheckOfAKillThatDidNotTake"),
                         [](const auto& info) { return std::string(info.param); });

// A helper of the chosen app that exec'd another app's program since the last scan is decided again at the
// kill, and lives; one that is the chosen app as well as another (a window of it) dies with it.
TEST(TreeKillBoundary, AChildIsDecidedAgainAfterAnExecAndOneThatIsAlsoTheKilledAppIsNoOtherApp) {
  InstalledDummy dummy;
  const auto late = dummy.program("late");
  dummy.entry("org.example.A", dummy.program().string() + " --x");
  dummy.entry("org.example.B", dummy.program().string() + " --b", "StartupWMClass=B\n");
  dummy.entry("org.example.Late", late + " --x");
  FakeProc proc(dummy.program());
  proc.addApp(4194001);
  for (const int pid : {4194002, 4194003}) proc.addProcess(pid, 4194001, dummy.program());
  ProcessScanner scanner(dummy.index(), proc.root());
  scanner.setWindows({{4194002, "b", "B"}});
  ASSERT_EQ(scanner.scan().size(), 3u) << "A, and A and B";
  proc.addProcess(4194003, 4194001, late);  // its exec
  const auto spares = scanner.ledger().sparesFor("org.example.A");
  EXPECT_FALSE(spares(4194002, {.parent = 4194001, .startTime = 4194002})) << "spared as B";
  EXPECT_TRUE(spares(4194003, {.parent = 4194001, .startTime = 4194003})) << "killed as the helper it was";
}

// The kernel's list of a held process's children is read a moment before each is taken: a listed child
// that ended since, its pid taken by a process under another parent, is not that process.
TEST(ProcessTreeKill, AListedChildWhosePidAnotherProcessTookIsLeftAlone) {
  Installed installed;
  const auto sleep = fs::canonical("/bin/sleep");
  const pid_t holder = installed.start({sleep, "30"});
  const pid_t stranger = installed.start({sleep, "30"});
  FakeProc proc(sleep);
  proc.addProcess(holder, 1, sleep);
  proc.addProcess(stranger, 1, sleep);  // its parent now, not the holder
  const std::string task = std::to_string(holder) + "/task/" + std::to_string(holder);
  fs::create_directories(proc.root() / task);
  proc.write(task + "/children", std::to_string(stranger) + " ");
  auto holding = held(holder);
  EXPECT_EQ(velmoria::platform::holdProcessTree(holding, proc.root()), 0u);
  const auto state = statOf(stranger);
  EXPECT_TRUE(state && state->state != 'T') << "a process that took a listed child's pid was stopped";
}

}  // namespace
