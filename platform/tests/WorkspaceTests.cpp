/*
 * Exercises ProcessScanner's reading of /proc: parsing a stat line, naming a process by an
 * installed entry through its exec, command line, launch environment or window, and noticing execs
 * that come long after a fork was first seen. Killing is checked too: one app or its whole tree,
 * through a handle tied to the start time, with the killer and its own children left out.
 * ProcessWorkspace is checked for turning scans on a manual scheduler into launch and activation
 * notices. HeldChild and BackgroundLaunch keep a fork between fork and exec so a scan can see it
 * there, and FakeProc folders hold still moments a real /proc passes in an instant.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "ProcessRigs.hpp"
#include "platform/BlockingTrace.hpp"
#include "platform/ProcessScanner.hpp"
#include "platform/ProcessWorkspace.hpp"
#include "testsupport/Eventually.hpp"
#include "testsupport/ExecedChild.hpp"
#include "testsupport/ScopedEnvironment.hpp"
#include "testsupport/ScratchFolder.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using namespace velmoria::platform::testing;
using velmoria::testsupport::waitForExec;

// In a fork, still a copy of this test: waits for a byte on `release`, then execs `program 30`.
[[noreturn]] void execOnceReleased(int release, const fs::path& program) {
  // A read that returns 0, because the write end closed before any release, exits with 1 and never
  // execs.
  char go = 0;
  if (::read(release, &go, 1) != 1) ::_exit(1);
  const std::string p = program.string();
  // execve takes non-const char pointers; p outlives the call, so the pointers stay valid.
  char* argv[] = {const_cast<char*>(p.c_str()), const_cast<char*>("30"), nullptr};
  // The program starts with an empty environment, so it carries no launch variables from this
  // test.
  char* env[] = {nullptr};
  ::execve(p.c_str(), argv, env);
  ::_exit(127);
}

// A child that waits until release() lets it exec `program 30`.
class HeldChild {
 public:
  // After the fork, the child keeps only the read end and the parent only the write end. Closing
  // the write end therefore gives the child end-of-file.
  explicit HeldChild(const fs::path& program) {
    int fds[2];
    if (::pipe(fds) != 0 || (pid_ = ::fork()) < 0) throw std::runtime_error("no pipe or no child");
    if (pid_ == 0) {
      ::close(fds[1]);
      execOnceReleased(fds[0], program);
    }
    ::close(fds[0]);
    release_ = fds[1];
  }
  // Closing release_ first lets a child that was never released exit by itself. The kill and the
  // reap then run in either case.
  ~HeldChild() {
    ::close(release_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  // Lets the child exec and waits until it runs the new program.
  void release(const fs::path& program) {
    // The write's result is ignored; waitForExec blocks until the pid runs program, so the next
    // scan sees the exec.
    static_cast<void>(::write(release_, "x", 1));
    waitForExec(pid_, program);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

// A shell starting an app in the background ("prog & echo $!"): the shell forks, the fork execs the program
// only when released, and the shell may end before that. The test process adopts the orphaned fork, as
// init would, so it can reap it.
class BackgroundLaunch {
 public:
  // As subreaper, this process takes the orphaned fork once the shell exits, so the destructor can
  // still waitpid it.
  explicit BackgroundLaunch(const fs::path& program) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // release goes to the launched fork, endShell holds the shell alive until the test closes it,
    // and report carries the fork's pid back.
    int release[2], endShell[2], report[2];
    if (::pipe(release) != 0 || ::pipe(endShell) != 0 || ::pipe(report) != 0) throw std::runtime_error("pipe");
    if ((shell_ = ::fork()) < 0) throw std::runtime_error("no shell");
    if (shell_ == 0) {
      ::close(release[1]);
      ::close(endShell[1]);
      ::close(report[0]);
      // The fork is the shell's child, not this test's, until the shell exits and the subreaper
      // takes it.
      const pid_t launched = ::fork();
      if (launched == 0) {
        ::close(endShell[0]);
        ::close(report[1]);
        execOnceReleased(release[0], program);
      }
      // The shell sends the fork's pid, then blocks until endShell's write end closes and read
      // returns 0.
      static_cast<void>(::write(report[1], &launched, sizeof launched));
      char end = 0;
      static_cast<void>(::read(endShell[0], &end, 1));
      ::_exit(0);
    }
    ::close(release[0]);
    ::close(endShell[0]);
    ::close(report[1]);
    // A short read leaves pid_ at -1, so the destructor sends no kill to a pid that was never
    // reported.
    if (::read(report[0], &pid_, sizeof pid_) != sizeof pid_) pid_ = -1;
    ::close(report[0]);
    release_ = release[1];
    endShell_ = endShell[1];
  }
  // Closing release_ lets an unreleased fork exit. endShell() then reaps the shell, and the fork
  // is killed and reaped only if kill finds it still there.
  ~BackgroundLaunch() {
    ::close(release_);
    endShell();
    if (pid_ > 0 && ::kill(pid_, SIGKILL) == 0) ::waitpid(pid_, nullptr, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  pid_t pid() const { return pid_; }
  // Safe to call twice: the first call sets endShell_ to -1, so the destructor's call returns at
  // once.
  void endShell() {
    if (endShell_ < 0) return;
    ::close(endShell_);
    endShell_ = -1;
    ::waitpid(shell_, nullptr, 0);
  }
  // Lets the fork exec and waits until it runs the new program.
  void release(const fs::path& program) {
    static_cast<void>(::write(release_, "x", 1));
    waitForExec(pid_, program);
  }

 private:
  pid_t shell_ = -1;
  pid_t pid_ = -1;
  int release_ = -1;
  int endShell_ = -1;
};

TEST(ProcStat, ParsesParentFlagsAndStartTimeAfterAnOddCommandName) {
  // The command name "a) b (c)" holds spaces and parentheses, so the fields start only after the
  // last ')'. Counted from there, in proc(5)'s order, the fields are parent 17, session 4240,
  // flags 4194368 and start time 987654 (field 22).
  const std::string text = "4242 (a) b (c)) S 17 4241 4240 0 -1 4194368 1 0 0 0 0 0 0 0 20 0 1 0 987654 1000 10\n";
  const auto stat = velmoria::platform::parseProcStat(text);
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->parent, 17);
  EXPECT_EQ(stat->session, 4240);
  EXPECT_EQ(stat->startTime, 987654u);
  EXPECT_TRUE(stat->forkedWithoutExec()) << "4194368 has the fork-without-exec bit";
  // The first 40 characters stop before the start-time field, so the parse fails instead of giving
  // a partial stat.
  EXPECT_FALSE(velmoria::platform::parseProcStat(text.substr(0, 40)));
  // A word where a number belongs makes the whole line fail.
  EXPECT_FALSE(velmoria::platform::parseProcStat("12 (x) S 1 2 3 4 5 nine 0 0 0 0 0 0 0 0 0 0 0 0 1 1"));
}

TEST(ProcessScanner, IdentifiesALaunchedEntryAndKillsItThroughItsPidfd) {
  InstalledDummy dummy;
  velmoria::platform::ProcessScanner scanner(dummy.index());
  // The id sub-tool comes from the file's path under applications/, with the subfolder joined to
  // the name by a dash.
  const pid_t child = spawn("/bin/sleep", (dummy.root() / "applications/sub/tool.desktop").string());
  auto app = find(scanner.scan(), child);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->bundleIdentifier(), "sub-tool");
  EXPECT_EQ(app->localizedName(), "Tool");
  EXPECT_TRUE(app->forceTerminate());
  const int status = reap(child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(find(scanner.scan(), child), nullptr);
  // A second kill of a process already killed and reaped returns false instead of signalling
  // whatever may hold that pid now.
  EXPECT_FALSE(app->forceTerminate());  // gone and reaped: nothing else is hit
}

TEST(ProcessScanner, ItsTraceTellsWhatItIdentifiedAndKilledAndWhichForkItWatches) {
  InstalledDummy dummy;
  velmoria::platform::ProcessScanner scanner(dummy.index());
  scanner.scan();
  // The capture begins after the first scan, so the trace holds only this scan and this kill.
  const velmoria::platform::blockingtrace::Capture trace;
  // The held child is a fork still running this test's program, which the trace must report as a
  // watched fork of this process.
  HeldChild held(dummy.program());
  const pid_t child = spawn(dummy.program());
  const auto app = find(scanner.scan(), child);
  ASSERT_NE(app, nullptr);
  EXPECT_TRUE(app->forceTerminate());
  reap(child);
  const std::string& text = trace.text();
  EXPECT_NE(text.find("pid " + std::to_string(child) + " (parent " + std::to_string(::getpid()) +
                      ") is org.example.Dummy by exec"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("kill of org.example.Dummy, pid " + std::to_string(child) + ": sent"), std::string::npos);
  EXPECT_NE(text.find("pid " + std::to_string(held.pid()) + " is a fork of " + std::to_string(::getpid())),
            std::string::npos);
}

TEST(ProcessScanner, AProcessSeenBeforeItsExecIsIdentifiedOnceItExecs) {
  InstalledDummy dummy;
  velmoria::platform::ProcessScanner scanner(dummy.index());
  HeldChild child(dummy.program());
  // Before its exec the child still runs the test binary and is no app, yet the scanner sees it
  // and must come back to it.
  EXPECT_EQ(find(scanner.scan(), child.pid()), nullptr);
  child.release(dummy.program());
  const auto app = find(scanner.scan(), child.pid());
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->bundleIdentifier(), "org.example.Dummy");
}

TEST(ProcessScanner, AForkWhoseShellEndedBeforeItExecsIsIdentifiedOnceItExecs) {
  InstalledDummy dummy;
  velmoria::platform::ProcessScanner scanner(dummy.index());
  BackgroundLaunch launch(dummy.program());
  EXPECT_EQ(find(scanner.scan(), launch.pid()), nullptr) << "seen between fork and exec";
  // Once the shell exits, the fork's parent becomes this test (the subreaper). The exec must still
  // be caught after that change of parent.
  launch.endShell();
  EXPECT_EQ(find(scanner.scan(), launch.pid()), nullptr);
  launch.release(dummy.program());
  const auto app = find(scanner.scan(), launch.pid());
  ASSERT_NE(app, nullptr) << "the exec after its shell ended went unnoticed";
  EXPECT_EQ(app->bundleIdentifier(), "org.example.Dummy");
}

// A /proc of our own making holds a process still at a moment a real one passes through in microseconds.
TEST(ProcessScanner, AProcessCaughtInsideItsExecIsIdentifiedOnceItsArgumentsShow) {
  InstalledDummy dummy;
  FakeProc proc(dummy.program());
  proc.addApp(4194001);
  // An empty command line marks a process caught inside its exec, where the new program shows but
  // its arguments are still empty.
  proc.setCommandLine(4194001, {});
  velmoria::platform::ProcessScanner scanner(dummy.index(), proc.root());
  EXPECT_TRUE(scanner.scan().empty()) << "the new program shows, its arguments not yet";
  proc.setCommandLine(4194001, {dummy.program().string(), "--x"});
  const auto apps = scanner.scan();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0]->bundleIdentifier(), "org.example.Dummy");
}

TEST(ProcessScanner, AProcessWhoseProgramIsHiddenIsWhatItsCommandLineNamesFromTheStartAndAfterAnExec) {
  InstalledDummy dummy;
  FakeProc proc(dummy.program());
  for (const int pid : {4194001, 4194002}) {
    // Both processes have an unreadable program, so only their command lines can name them.
    proc.addApp(pid);
    proc.hideProgram(pid);
  }
  // 4194002 starts as sh with the app's path as an argument, which is no match. It must still be
  // looked at again later, or its exec would go unseen.
  proc.setCommandLine(4194002, {"/bin/sh", dummy.program().string(), "--x"});  // the sandbox's launcher
  velmoria::platform::ProcessScanner scanner(dummy.index(), proc.root());
  auto apps = scanner.scan();
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0]->processIdentifier(), 4194001);
  proc.setCommandLine(4194002, {dummy.program().string(), "--x"});  // its exec of the app
  apps = scanner.scan();
  ASSERT_EQ(apps.size(), 2u) << "the exec of a process whose program is hidden went unseen";
  // Once identified, 4194002 is listed after 4194001.
  EXPECT_EQ(apps[1]->bundleIdentifier(), "org.example.Dummy");
}

TEST(ProcessScanner, ReadsTheListingWhenAProcessHasStartedAndNowAndThenOtherwise) {
  InstalledDummy dummy;
  FakeProc proc(dummy.program());
  proc.addApp(4194001);
  // setLastPid writes the last pid the fake kernel handed out. The scanner reads the listing again
  // when that changes, and otherwise only now and then.
  proc.setLastPid(4194001);
  velmoria::platform::ProcessScanner scanner(dummy.index(), proc.root());
  EXPECT_EQ(scanner.scan().size(), 1u);
  proc.addApp(4194002);  // not as the kernel would: the last pid stays
  EXPECT_EQ(scanner.scan().size(), 1u) << "nothing started, so the listing was not read";
  proc.setLastPid(4194002);
  EXPECT_EQ(scanner.scan().size(), 2u) << "a process started: it is found at once";
  proc.addApp(4194003);
  std::size_t scans = 0;
  while (scanner.scan().size() < 3 && scans < 8) ++scans;
  EXPECT_LT(scans, 8u) << "the listing is read at least every eighth scan";
}

TEST(ProcessScanner, AProcessFirstSeenUnderAnotherUserIsIdentifiedOnceItRunsAsOurs) {
  // chown to another user's ids needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
  InstalledDummy dummy;
  FakeProc proc(dummy.program());
  proc.addApp(4194001);
  const auto dir = proc.root() / "4194001";
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  velmoria::platform::ProcessScanner scanner(dummy.index(), proc.root());
  // A process owned by another user is not taken. It is left to be checked again rather than
  // dropped for good.
  EXPECT_TRUE(scanner.scan().empty()) << "another user's process";
  ASSERT_EQ(::chown(dir.c_str(), ::geteuid(), ::getegid()), 0);  // a launcher dropping to ours
  EXPECT_EQ(scanner.scan().size(), 1u) << "not identified at the scan after it became ours";
}

TEST(ProcessScanner, AProcessIdentifiedAnewIsTheOtherAppFromThenOnInItsNameAndItsKill) {
  InstalledDummy dummy;
  const auto first = dummy.program("first-prog", "/bin/sh"), second = dummy.program("second-prog", "/bin/sleep");
  dummy.entry("org.example.First", first + " -c");
  dummy.entry("org.example.Second", second + " 30");
  const auto go = dummy.root() / "go";
  ::mkfifo(go.c_str(), 0600);
  velmoria::platform::ProcessScanner scanner(dummy.index());
  // The shell waits on the FIFO and then execs second-prog in the same pid, so one pid changes app
  // between scans.
  const pid_t child =
      velmoria::testsupport::spawnExeced(first, {"-c", "read x < '" + go.string() + "'; exec '" + second + "' 30"}, {});
  const auto before = find(scanner.scan(), child);
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->bundleIdentifier(), "org.example.First");
  std::ofstream(go) << "go\n";
  waitForExec(child, second);
  const auto after = find(scanner.scan(), child);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->bundleIdentifier(), "org.example.Second");
  // The name follows the new identity too, so a kill or a shield never uses the app it was before.
  EXPECT_EQ(after->localizedName(), "org.example.Second") << "the shield would name the app it was";
  const velmoria::platform::blockingtrace::Capture trace;
  EXPECT_TRUE(after->forceTerminate());
  reap(child);
  EXPECT_NE(trace.text().find("kill of org.example.Second, pid " + std::to_string(child)), std::string::npos)
      << trace.text();
}

TEST(ProcessScanner, APidHandedToANewThreadIsNoNewProcess) {
  InstalledDummy dummy;
  velmoria::platform::ProcessScanner scanner(dummy.index());
  scanner.scan();
  std::atomic<pid_t> tid{0};
  std::atomic<bool> done{false};
  std::thread thread([&] {
    // The thread's id comes from the same number space as process ids, so it can look like a fresh
    // pid in /proc.
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    while (!done) std::this_thread::sleep_for(1ms);
  });
  while (tid == 0) std::this_thread::sleep_for(1ms);
  // A new process started after the thread, so the next scan is one that reads the listing.
  const pid_t child = dummy.start({dummy.program(), "30"});
  EXPECT_NE(find(scanner.scan(), child), nullptr);
  EXPECT_FALSE(scanner.knows(tid)) << "a thread taken for a process";
  EXPECT_TRUE(scanner.knows(::getpid()));
  done = true;
  thread.join();
}

TEST(ProcessScanner, AnOldForkThatExecsLateIsIdentifiedWithinFourScans) {
  InstalledDummy dummy;
  velmoria::platform::ProcessScanner scanner(dummy.index());
  HeldChild child(dummy.program());
  // Fifty scans make the fork old before its exec, past any first scans that look at it closely.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(find(scanner.scan(), child.pid()), nullptr);
  child.release(dummy.program());
  std::shared_ptr<velmoria::platform::ProcessApplication> app;
  for (int scans = 0; scans < 4 && !app; ++scans) app = find(scanner.scan(), child.pid());
  ASSERT_NE(app, nullptr) << "not identified within 4 scans of its exec";
  EXPECT_EQ(app->bundleIdentifier(), "org.example.Dummy");
}

TEST(ProcessScanner, AForkThatExecsPastALaunchersFirstScansIsIdentifiedAtTheScanAfter) {
  InstalledDummy dummy;
  velmoria::platform::ProcessScanner scanner(dummy.index());
  scanner.scan();
  HeldChild child(dummy.program());
  // Scans 1 and 2 have already run, so the loop below counts on from 3.
  ASSERT_EQ(find(scanner.scan(), child.pid()), nullptr);  // the second scan sees the fork first
  // Its exec comes a dozen scans later, before a scan that a look at every fourth scan would skip.
  int next = 12;
  while ((next + child.pid()) % 4 == 0) ++next;
  for (int scan = 3; scan < next; ++scan) scanner.scan();
  child.release(dummy.program());
  const auto app = find(scanner.scan(), child.pid());
  ASSERT_NE(app, nullptr) << "a fork's exec a dozen scans after it started was not seen at the next scan";
  EXPECT_EQ(app->bundleIdentifier(), "org.example.Dummy");
}

TEST(ProcessScanner, AnAppLaunchedWithItsEntryKeepsItThroughExecsThatClearItsEnvironment) {
  InstalledDummy dummy;
  velmoria::platform::ProcessScanner scanner(dummy.index());
  const auto go = dummy.root() / "go";
  ::mkfifo(go.c_str(), 0600);
  // The shell carries the entry's path in its launch environment, then execs env -i, which starts
  // sleep with an empty environment.
  const pid_t child = velmoria::testsupport::spawnExeced(
      "/bin/sh", {"-c", "read x < '" + go.string() + "'; exec /usr/bin/env -i /bin/sleep 30"},
      {"GIO_LAUNCHED_DESKTOP_FILE=" + (dummy.root() / "applications/sub/tool.desktop").string()},
      "GIO_LAUNCHED_DESKTOP_FILE_PID");
  ASSERT_NE(find(scanner.scan(), child), nullptr);
  std::ofstream(go) << "go\n";
  waitForExec(child, fs::canonical("/bin/sleep"));
  std::shared_ptr<velmoria::platform::ProcessApplication> app;
  // Eight scans give time for the exec to be caught, and the result of the last scan is the one
  // checked.
  for (int scan = 0; scan < 8; ++scan) app = find(scanner.scan(), child);
  ASSERT_NE(app, nullptr) << "the launch's own entry was lost with the environment";
  EXPECT_EQ(app->bundleIdentifier(), "sub-tool");
  ::kill(child, SIGKILL);
  reap(child);
}

TEST(ProcessScanner, AForkThatExecsTheProgramItAlreadyRunsIsIdentifiedAtTheScanAfter) {
  InstalledDummy dummy;
  const auto shell = dummy.program("dummy-sh", "/bin/sh");
  // The two entries differ only in their last word, so a process running this shell with neither
  // word matches no entry.
  dummy.entry("org.example.Work", shell + " -c \"sleep 30; :\" work");
  // A second app of the shell, so that the launcher running it with words of neither is none.
  dummy.entry("org.example.Play", shell + " -c \"sleep 30; :\" play");
  velmoria::platform::ProcessScanner scanner(dummy.index());
  const auto go = dummy.root() / "go";
  ::mkfifo(go.c_str(), 0600);
  // The subshell is a fork of the launcher; its exec keeps the program, so only the kernel's fork flag
  // tells that it happened.
  const pid_t launcher = velmoria::testsupport::spawnExeced(
      shell,
      {"-c", "(read x < '" + go.string() + "'; exec '" + shell + "' -c 'sleep 30; :' work) >/dev/null 2>&1 & wait"},
      {});
  // This is the subshell: a fork of the launcher, still running the same shell program.
  const pid_t fork = childRunning(launcher, shell);
  ASSERT_GT(fork, 0);
  for (int scan = 0; scan < 3; ++scan) ASSERT_EQ(find(scanner.scan(), fork), nullptr);
  std::ofstream(go) << "go\n";
  ASSERT_TRUE(velmoria::testsupport::eventually([&] {
    std::ifstream cmdline("/proc/" + std::to_string(fork) + "/cmdline");
    // The length 16 keeps the NUL that /proc's cmdline puts between arguments: 11 bytes for "sleep
    // 30; :", one NUL, then 4 for work.
    const std::string exec = {"sleep 30; :\0work", 16};
    return std::string(std::istreambuf_iterator<char>(cmdline), {}).find(exec) != std::string::npos;
  }));
  const auto app = find(scanner.scan(), fork);
  ::kill(launcher, SIGKILL);
  reap(launcher);
  EXPECT_NE(app, nullptr) << "the fork's exec of its own program went unnoticed";
  if (app) {
    EXPECT_EQ(app->bundleIdentifier(), "org.example.Work");
  }
  ::kill(fork, SIGKILL);
}

// Started from a terminal's shell: what it starts shares its session and terminal, and outlasts a hang-up.
TEST(ProcessTreeKill, KillsTheProcessAndEveryDescendantAndNothingBeside) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const auto sleep = fs::canonical("/bin/sleep");
  // script gives the shells a terminal. trap '' HUP makes their descendants ignore the hang-up, as
  // ignored signals stay ignored across exec, so only the tree kill can end them.
  const pid_t terminal = velmoria::testsupport::spawnExeced(
      "/bin/sh",
      {"-c", R"(exec script -qfc "trap '' HUP; sh -c 'sh -c \"sleep 30 & wait\" & wait' & wait" /dev/null </dev/null)"},
      {});
  // The chain is script, then the sh that runs the trap, then shell, the process that is killed.
  const pid_t shell = childRunning(childRunning(terminal, fs::canonical("/bin/sh")), fs::canonical("/bin/sh"));
  // beside is a sibling outside shell's tree, and it must survive the kill.
  const pid_t beside = spawn("/bin/sleep");
  const pid_t middle = childRunning(shell, fs::canonical("/bin/sh"));
  const pid_t leaf = middle > 0 ? childRunning(middle, sleep) : -1;
  ASSERT_GT(leaf, 0);
  EXPECT_TRUE(appOf(shell).forceTerminate());
  EXPECT_TRUE(velmoria::testsupport::eventually([&] { return ended(middle) && ended(leaf); }))
      << "a descendant outlived the kill";
  EXPECT_FALSE(ended(beside)) << "a process outside the tree was killed";
  for (const pid_t p : {beside, terminal}) {
    ::kill(p, SIGKILL);
    reap(p);
  }
  // Reaps whatever the subreaper took in from the killed tree, without blocking on anything still
  // running.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The killer is this program as the app runs it, started from the app it kills, as from a terminal.
TEST(ProcessTreeKill, LeavesOutTheProcessThatKillsAndWhatItStartedEvenWhereTheKilledAppStartedIt) {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  int report[2];
  // O_CLOEXEC keeps the write end out of the exec'd sleeps, so only the forks that mean to answer
  // hold it.
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t terminal = ::fork();
  if (terminal == 0) {
    // program is the app's own child, which the kill must take.
    const pid_t program = velmoria::testsupport::spawnExeced("/bin/sleep", {"30"}, {});
    const pid_t killer = ::fork();
    if (killer == 0) {
      const pid_t started = velmoria::testsupport::spawnExeced("/bin/sleep", {"30"}, {});
      // The killer is a child of the app it kills, as a tool started from a terminal would be.
      const pid_t app = ::getppid();
      // The killer answers with started's pid only if the kill succeeded and its own child lived;
      // any other outcome answers 0.
      const pid_t alive = appOf(app, "org.example.Terminal").forceTerminate() && !ended(started) ? started : 0;
      static_cast<void>(::write(report[1], &alive, sizeof alive));
      ::_exit(0);
    }
    const pid_t pids[] = {program, killer};
    // The terminal reports both pids, then waits to be killed.
    static_cast<void>(::write(report[1], pids, sizeof pids));
    for (;;) ::pause();
  }
  ::close(report[1]);
  pid_t pids[2] = {0, 0};
  pid_t started = 0;
  const bool told = ::read(report[0], pids, sizeof pids) == sizeof pids;
  pollfd answer{report[0], POLLIN, 0};
  // If the killer killed itself, no answer comes, and the poll gives up after 20 seconds instead
  // of hanging.
  const bool answered =
      told && ::poll(&answer, 1, 20000) == 1 && ::read(report[0], &started, sizeof started) == sizeof started;
  ::close(report[0]);
  EXPECT_TRUE(answered) << "the killer took itself for part of the tree";
  EXPECT_GT(started, 0) << "the killer's own child was killed";
  // The terminal is killed here only when no answer came; after an answer it must already be dead
  // from the tree kill.
  for (const pid_t p : {pids[1], started, answered ? 0 : terminal}) {
    if (p > 0) ::kill(p, SIGKILL);
  }
  const int status = reap(terminal);
  // A SIGKILL status shows the terminal died by the kill, not by exiting.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(velmoria::testsupport::eventually([&] { return ended(pids[0]); })) << "the app's program outlived it";
  if (pids[0] > 0) ::kill(pids[0], SIGKILL);
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(ProcessTreeKill, WhatSurvivesAKillIsKilledAgainAtTheNextScanWithItsNewDescendantsAndNamedInTheTrace) {
  const pid_t shell = velmoria::testsupport::spawnExeced("/bin/sh", {"-c", "sleep 30 & wait"}, {});
  const pid_t leaf = childRunning(shell, fs::canonical("/bin/sleep"));
  ASSERT_GT(leaf, 0);
  InstalledDummy dummy;
  velmoria::platform::ProcessScanner scanner(dummy.index());
  // The ledger entry stands for a kill that did not take, so the next scan must kill this process
  // again.
  scanner.ledger().add("org.example.Stubborn", held(shell));  // as if its kill had not taken
  const velmoria::platform::blockingtrace::Capture trace;
  scanner.scan();
  // The leaf was started before the scan, and must die with the survivor as one of its
  // descendants.
  EXPECT_TRUE(velmoria::testsupport::eventually([&] { return ended(shell) && ended(leaf); }))
      << "the survivor or its child was not killed again";
  ::kill(shell, SIGKILL);
  ::kill(leaf, SIGKILL);
  reap(shell);
  EXPECT_NE(trace.text().find("kill of org.example.Stubborn survived by pid " + std::to_string(shell)),
            std::string::npos)
      << trace.text();
  // After the survivor is gone, the next scan clears its ledger entry.
  scanner.scan();
  EXPECT_TRUE(scanner.ledger().empty());
}

TEST(ProcessScanner, IdentifiesAnAppByItsExecutable) {
  InstalledDummy dummy;
  // With LANG set to German, localizedName must give the entry's name for that locale.
  const velmoria::testsupport::ScopedEnvironment german("LANG", "de_DE.UTF-8");
  velmoria::platform::ProcessScanner scanner(dummy.index());
  const pid_t child = dummy.start({dummy.program(), "30"});
  const pid_t other = dummy.start({"/bin/sleep", "30"});
  const auto apps = scanner.scan();
  auto app = find(apps, child);
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->bundleIdentifier(), "org.example.Dummy");
  EXPECT_EQ(app->localizedName(), "Attrappe");
  EXPECT_EQ(find(apps, other), nullptr);
  // applicationOwning gives back the same object the scan made, not a new one.
  EXPECT_EQ(scanner.applicationOwning(child), app);
}

// Apps installed with a shared program in their Exec: an interpreter, a program named bare or by another
// path, and one started through env; each spawned the way a launcher runs it.
class SharedProgramApps : public Installed {
 public:
  SharedProgramApps() {
    // The folder name holds a space, so the Exec line quotes the path.
    script("My Game/main.py", "import time\ntime.sleep(30)\n");
    script("notes.py", "import time\ntime.sleep(30)\n");
    // Each program under lib/ runs sleep; browser and tool are reached through links in bin/.
    for (const char* name : {"browser", "tool", "game-env"}) program(std::string("lib/") + name, "/bin/sleep");
    fs::create_symlink("../lib/browser", root() / "bin/browser");
    fs::create_symlink("../lib/tool", root() / "bin/tool-link");
    // %f and %u are field codes that take a launch's file or URL, so --level is a fixed word that
    // must be there.
    entry("org.example.Game", "python3 \"" + (root() / "My Game/main.py").string() + "\" --level %f");
    // The bare name browser must be found through PATH and followed to lib/browser, the path a
    // running process shows.
    entry("org.example.Browser", "browser %u");
    entry("org.example.Tool", (root() / "bin/tool-link").string() + " %F");
    // env runs first and then execs game-env, so a scan can see either program.
    entry("org.example.EnvGame", "env GAME_MODE=1 " + (root() / "lib/game-env").string() + " 30");
    // The sleeps outlive the shells the tests kill: they must not hold the test's output open.
    script("bin/start-quest", "#!/bin/sh\nsleep 30 >/dev/null 2>&1\n");
    script("bin/notes.sh", "#!/bin/sh\nsleep 30 >/dev/null 2>&1\n");
    script("bin/puzzle", "#!/usr/bin/env python3\nimport time\ntime.sleep(30)\n");
    entry("org.example.Quest", "start-quest --hard %u");
    entry("org.example.Puzzle", (root() / "bin/puzzle").string());
  }
  // The program goes first as argv[0], the way a launcher runs it.
  pid_t run(const std::string& program, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), program);
    return start(arguments);
  }
};

// The scan once `pid` is among its apps, or the last one when it never is.
Apps scanUntilFound(velmoria::platform::ProcessScanner& scanner, pid_t pid) {
  // Each retry keeps its scan, so the caller can check other pids against the very scan that found
  // pid.
  Apps apps;
  velmoria::testsupport::eventually([&] { return find(apps = scanner.scan(), pid) != nullptr; });
  return apps;
}

TEST(ProcessScanner, AnInterpretedAppIsTheProcessRunningItsScriptAndNoOtherOfTheInterpreter) {
  SharedProgramApps installed;
  velmoria::platform::ProcessScanner scanner(installed.index());
  const auto script = (installed.root() / "My Game/main.py").string();
  const pid_t game = installed.run("/usr/bin/python3", {script, "--level", "save.dat"});
  // With the script alone, the fixed word --level is missing, so the entry does not match.
  const pid_t noLevel = installed.run("/usr/bin/python3", {script});
  // Same interpreter, other script: the interpreter alone names no app.
  const pid_t notes = installed.run("/usr/bin/python3", {(installed.root() / "notes.py").string()});
  const auto apps = scanner.scan();
  EXPECT_EQ(idOf(apps, game), "org.example.Game");
  EXPECT_EQ(idOf(apps, noLevel), std::nullopt) << "the entry's fixed words include --level";
  EXPECT_EQ(idOf(apps, notes), std::nullopt) << "another script of the same interpreter";
}

TEST(ProcessScanner, AScriptAppIsItsInterpreterRunningThatScriptOnly) {
  SharedProgramApps installed;
  velmoria::platform::ProcessScanner scanner(installed.index());
  // Each started as a launcher starts it: the script itself is executed and the system runs its #! line.
  const pid_t quest = installed.run((installed.root() / "bin/start-quest").string(), {"--hard", "x"});
  // Same script, but --easy is not the fixed word --hard.
  const pid_t easyQuest = installed.run((installed.root() / "bin/start-quest").string(), {"--easy"});
  const pid_t notes = installed.run((installed.root() / "bin/notes.sh").string(), {});
  const pid_t puzzle = installed.run((installed.root() / "bin/puzzle").string(), {});
  // The plain shell runs the same interpreter as the scripts and must be no app.
  const pid_t shell = installed.run("/bin/sh", {"-c", "sleep 30 >/dev/null 2>&1"});
  // The puzzle's #! line runs env, which goes on to exec python3: the first scans may see env itself.
  const auto apps = scanUntilFound(scanner, puzzle);
  EXPECT_EQ(idOf(apps, quest), "org.example.Quest");
  EXPECT_EQ(idOf(apps, puzzle), "org.example.Puzzle");
  EXPECT_EQ(idOf(apps, easyQuest), std::nullopt) << "the entry's fixed words include --hard";
  EXPECT_EQ(idOf(apps, notes), std::nullopt) << "another script of the same interpreter";
  EXPECT_EQ(idOf(apps, shell), std::nullopt);
}

TEST(ProcessScanner, AnEntryNamesItsProgramBareOrThroughALinkOrEnv) {
  SharedProgramApps installed;
  velmoria::platform::ProcessScanner scanner(installed.index());
  // The program by its real path with arguments of its own, for an entry naming it bare through PATH.
  const pid_t browser = installed.run((installed.root() / "lib/browser").string(), {"30"});
  // The program by its real path, for an entry naming it through a link.
  const pid_t tool = installed.run((installed.root() / "lib/tool").string(), {"30"});
  // Started as the entry says, through env; the scan may still see env itself.
  const pid_t envGame =
      installed.run("/usr/bin/env", {"GAME_MODE=1", (installed.root() / "lib/game-env").string(), "30"});
  // 31 differs from the entry's fixed word 30, so the same program with other arguments is no app.
  const pid_t otherArguments = installed.run((installed.root() / "lib/game-env").string(), {"31"});
  const auto apps = scanUntilFound(scanner, envGame);
  EXPECT_EQ(idOf(apps, browser), "org.example.Browser");
  EXPECT_EQ(idOf(apps, tool), "org.example.Tool");
  EXPECT_EQ(idOf(apps, envGame), "org.example.EnvGame");
  EXPECT_EQ(idOf(apps, otherArguments), std::nullopt);
}

TEST(ProcessScanner, AChildCarryingOutItsParentAppsExecIsPartOfThatAppNotAnotherOne) {
  SharedProgramApps installed;
  const auto shell = installed.program("lib/app-shell", "/bin/dash");
  // The app starts a second process of itself, with the same command line, as a browser starts its tabs.
  const auto script = installed.script(
      "app.sh", "[ -n \"$CHILD\" ] || CHILD=1 '" + shell + "' \"$0\" >/dev/null 2>&1 &\nsleep 30 >/dev/null 2>&1\n");
  installed.entry("org.example.Shell", shell + " " + script);
  velmoria::platform::ProcessScanner scanner(installed.index());
  const pid_t app = installed.run(shell, {script});
  const pid_t child = childRunning(app, shell);
  ASSERT_GT(child, 0);
  // The test waits for the child's exec, so the scan sees its final command line.
  waitForExec(child);
  const auto apps = scanner.scan();
  EXPECT_EQ(idOf(apps, app), "org.example.Shell");
  EXPECT_EQ(idOf(apps, child), std::nullopt) << "the app's own child counted as another launch";
  // The child belongs to the parent's app, not to a launch of its own.
  EXPECT_EQ(scanner.applicationOwning(child), find(apps, app));
  ::kill(child, SIGKILL);
}

TEST(ProcessScanner, AnAppRunningBeforeItsEntryWasInstalledIsKnownWithinFourScans) {
  InstalledDummy dummy;
  velmoria::platform::ProcessScanner scanner(dummy.index());
  const auto program = dummy.program("later-prog", "/bin/sleep");
  const pid_t child = dummy.start({program, "30"});
  EXPECT_EQ(find(scanner.scan(), child), nullptr);
  // The pause gives the entry folder a new change time, so the scanner can tell that it changed.
  std::this_thread::sleep_for(10ms);  // a folder time of its own for the change
  dummy.entry("org.example.Later", program);
  std::shared_ptr<velmoria::platform::ProcessApplication> app;
  // Four scans are allowed for the scanner to notice the new entry and name the process that was
  // already running.
  for (int scans = 0; scans < 4 && !app; ++scans) app = find(scanner.scan(), child);
  ASSERT_NE(app, nullptr) << "the new entry did not account for the running process within four scans";
  EXPECT_EQ(app->bundleIdentifier(), "org.example.Later");
}

TEST(ProcessScanner, AStaleStartTimeKillsNothing) {
  const pid_t child = spawn("/bin/sleep");
  // The start time 1 cannot match the real child's, so the handle must refuse to kill whatever
  // holds the pid now.
  velmoria::platform::ProcessApplication stale(child, /*startTime=*/1, "x", std::nullopt, "/proc");
  EXPECT_FALSE(stale.forceTerminate());
  // WNOHANG returns 0 only while the child still runs.
  EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), 0) << "the process must still run";
  ::kill(child, SIGKILL);
  reap(child);
}

class FixedActiveWindow final : public velmoria::platform::ActiveWindowSource {
 public:
  // Holds a reference to the test's optional, so each poll reads whatever the test last set.
  explicit FixedActiveWindow(std::optional<pid_t>& pid) : pid_(pid) {}
  std::optional<pid_t> activeWindowProcess() override { return pid_; }

 private:
  std::optional<pid_t>& pid_;
};

TEST(ProcessWorkspace, ReportsLaunchesAfterObservingStartsAndActivationsOfTheActiveWindow) {
  InstalledDummy dummy;
  velmoria::platform::ManualScheduler scheduler;
  std::optional<pid_t> active;
  auto scanner = std::make_shared<velmoria::platform::ProcessScanner>(dummy.index());
  velmoria::platform::ProcessWorkspace workspace(scheduler, scanner, std::make_unique<FixedActiveWindow>(active),
                                                 250ms);

  // Started before any observer is added, so it must not be reported as a launch.
  const pid_t before = dummy.start({dummy.program(), "30"});
  std::vector<pid_t> launched, activated;
  const auto launchToken =
      workspace.addObserver(velmoria::platform::WorkspaceNotification::didLaunchApplication, [&](const auto& app) {
        // Tests running beside this one start apps too.
        if (app->bundleIdentifier() == "org.example.Dummy") {
          launched.push_back(app->processIdentifier());
        }
      });
  workspace.addObserver(velmoria::platform::WorkspaceNotification::didActivateApplication,
                        [&](const auto& app) { activated.push_back(app->processIdentifier()); });
  // Adding observers starts the poll timer once; it is not started a second time.
  EXPECT_EQ(scheduler.activeTimerCount(), 1);

  const pid_t after = dummy.start({dummy.program(), "30"});
  scheduler.advance(250ms);
  // The first tick reports only after, the process started since the workspace began watching.
  EXPECT_EQ(launched, std::vector<pid_t>{after});

  active = before;
  scheduler.advance(250ms);
  scheduler.advance(250ms);
  // Two ticks with before active give one activation, so an app that stays active is not reported
  // again.
  EXPECT_EQ(activated, std::vector<pid_t>{before});
  ASSERT_NE(workspace.frontmostApplication(), nullptr);
  EXPECT_EQ(workspace.frontmostApplication()->processIdentifier(), before);

  workspace.removeObserver(launchToken);
  // The timer keeps running, since the activation observer is still registered.
  EXPECT_EQ(scheduler.activeTimerCount(), 1);
}

}  // namespace
