// What the scanner keeps of each process between scans: whose launch and scope it is, what it stays once
// its parent or its window has gone, in which order new ones are decided, and what it costs in descriptors.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "FileFaults.hpp"
#include "ProcessRigs.hpp"
#include "platform/BlockingTrace.hpp"
#include "testsupport/Eventually.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmoria::platform::testing;
using velmoria::platform::ProcessScanner;

// A game started from a terminal that a launcher started inherits the terminal's launch variables, which
// name the terminal's pid.
TEST(ProcessScanner, ALaunchVariableNamingAnotherProcessIsNotThisOnesLaunch) {
  InstalledDummy dummy;
  ProcessScanner scanner(dummy.index());
  const pid_t game = velmoria::testsupport::spawnExeced(
      dummy.program().string(), {"30"},
      {"GIO_LAUNCHED_DESKTOP_FILE=" + (dummy.root() / "applications/sub/tool.desktop").string(),
       "GIO_LAUNCHED_DESKTOP_FILE_PID=" + std::to_string(::getpid())});
  velmoria::testsupport::waitForExec(game);
  EXPECT_EQ(idOf(scanner.scan(), game), "org.example.Dummy") << "the game was taken for the terminal";
  ::kill(game, SIGKILL);
  reap(game);
}

TEST(ProcessScanner, OnlyTheFirstProcessOfAnAppsScopeIsThatApp) {
  InstalledDummy dummy;
  FakeProc proc(dummy.program());
  const std::string scope = "/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-sub\\x2dtool-42.scope";
  proc.addProcess(4194001, 1, fs::canonical("/bin/sleep"), scope);           // a terminal a launcher started
  proc.addProcess(4194002, 4194001, fs::canonical(dummy.program()), scope);  // a game started from its shell
  ProcessScanner scanner(dummy.index(), proc.root());
  const auto apps = scanner.scan();
  EXPECT_EQ(idOf(apps, 4194001), "sub-tool");
  EXPECT_EQ(idOf(apps, 4194002), "org.example.Dummy") << "a process the scope's app started was taken for it";
}

// A browser showing a web app's window is the web app while the window is there, and the browser after.
TEST(ProcessScanner, AProcessWhoseNamedWindowWentAwayIsDecidedAgain) {
  InstalledDummy dummy;
  dummy.entry("org.example.WebApp", "Exec=" + dummy.program().string() + " --app=page\nStartupWMClass=WebAppWindow\n");
  FakeProc proc(dummy.program());
  proc.addApp(4194001);
  ProcessScanner scanner(dummy.index(), proc.root());
  EXPECT_EQ(idOf(scanner.scan(), 4194001), "org.example.Dummy");
  scanner.setWindows({{4194001, "webapp", "WebAppWindow"}});
  EXPECT_EQ(idOf(scanner.scan(), 4194001), "org.example.WebApp");
  scanner.setWindows({});
  EXPECT_EQ(idOf(scanner.scan(), 4194001), "org.example.Dummy") << "still the web app after its window closed";
}

// A server a menu-launched terminal's shell detached (a multiplexer's) carries the terminal's launch, yet
// is no part of it while the terminal runs: only a launcher that has ended leaves its app behind.
TEST(ProcessScanner, ALaunchNamingAnotherProcessStillRunningLeavesNoApp) {
  InstalledDummy dummy;
  const auto terminal = dummy.copy("terminal", "/bin/sleep");
  dummy.entry("org.example.Terminal", "Exec=" + terminal.string() + "\n");
  const auto entry = dummy.root() / "applications/org.example.Terminal.desktop";
  const pid_t launcher = velmoria::testsupport::spawnExeced(terminal.string(), {"30"}, {});
  const auto spawnServer = [&](pid_t named) {
    return velmoria::testsupport::spawnExeced(
        "/bin/sleep", {"30"},
        {"GIO_LAUNCHED_DESKTOP_FILE=" + entry.string(), "GIO_LAUNCHED_DESKTOP_FILE_PID=" + std::to_string(named)});
  };
  const pid_t server = spawnServer(launcher);
  EXPECT_EQ(idOf(ProcessScanner(dummy.index()).scan(), server), std::nullopt) << "detached from a running launcher";
  ::kill(launcher, SIGKILL);
  reap(launcher);
  const pid_t left = spawnServer(launcher);
  EXPECT_EQ(idOf(ProcessScanner(dummy.index()).scan(), left), "org.example.Terminal") << "left by an ended launcher";
  for (const pid_t pid : {server, left}) {
    ::kill(pid, SIGKILL);
    reap(pid);
  }
}

// An entry's program that starts the real program and ends, as many launchers do: seen while it ran by a
// scanner that was already running, or only after it ended, launched from a menu.
class LeftByItsLauncher : public ::testing::TestWithParam<bool> {};

TEST_P(LeftByItsLauncher, TheRealProgramIsTheLaunchersAppAndDiesWhenChosen) {
  const bool seenWhileItRan = GetParam();
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  InstalledDummy dummy;
  const auto launcher = dummy.copy("launcher", "/bin/sh");
  const auto real = dummy.copy("real-prog", "/bin/sleep");
  const auto go = dummy.root() / "go";
  ::mkfifo(go.c_str(), 0600);
  const auto script = dummy.root() / "launch.sh";
  std::ofstream(script) << "'" << real.string() << "' 30 >/dev/null 2>&1 &\nread x < '" << go.string() << "'\n";
  dummy.entry("org.example.Launched", "Exec=" + launcher.string() + " " + script.string() + "\n");
  const auto entry = dummy.root() / "applications/org.example.Launched.desktop";
  const pid_t started = seenWhileItRan
                            ? velmoria::testsupport::spawnExeced(launcher.string(), {script.string()}, {})
                            : velmoria::testsupport::spawnExeced(launcher.string(), {script.string()},
                                                                 {"GIO_LAUNCHED_DESKTOP_FILE=" + entry.string()},
                                                                 "GIO_LAUNCHED_DESKTOP_FILE_PID");
  const pid_t program = childRunning(started, real);
  ASSERT_GT(program, 0);
  std::optional<ProcessScanner> scanner;
  if (seenWhileItRan) {
    scanner.emplace(dummy.index());
    const auto before = scanner->scan();
    ASSERT_EQ(idOf(before, started), "org.example.Launched");
    EXPECT_EQ(scanner->applicationOwning(program), find(before, started)) << "part of the launcher's app";
  }
  std::ofstream(go) << "go\n";
  reap(started);
  if (!scanner) scanner.emplace(dummy.index());
  std::shared_ptr<velmoria::platform::ProcessApplication> app;
  for (int scan = 0; scan < 8 && !app; ++scan) app = find(scanner->scan(), program);
  ASSERT_NE(app, nullptr) << "the real program lost its app with its launcher";
  EXPECT_EQ(app->bundleIdentifier(), "org.example.Launched");
  EXPECT_TRUE(app->forceTerminate());
  EXPECT_TRUE(velmoria::testsupport::eventually([&] { return ended(program); }));
  ::kill(program, SIGKILL);
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

INSTANTIATE_TEST_SUITE_P(ProcessScanner, LeftByItsLauncher, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "SeenWhileItsLauncherRan" : "FirstSeenAfterItsMenuLaunchEnded");
});

// Runs `body` as the first process of a private pid namespace with a /proc of its own, and answers what it
// answered; nothing where no such namespace can be made (it takes root).
std::optional<std::string> inPidNamespace(const std::function<std::string()>& body) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t outer = ::fork();
  if (outer == 0) {
    ::close(out[0]);
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) ::_exit(1);
    const pid_t first = ::fork();
    if (first == 0) {
      std::string answer;
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
          ::mount("proc", "/proc", "proc", 0, nullptr) == 0)
        answer = body();
      static_cast<void>(::write(out[1], answer.data(), answer.size()));
      ::_exit(0);
    }
    ::waitpid(first, nullptr, 0);
    ::_exit(0);
  }
  ::close(out[1]);
  std::string answer;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(outer, nullptr, 0);
  if (answer.empty()) return std::nullopt;
  return answer;
}

// After the pids wrap, a web app's helper running the browser's program can have a lower pid than the web
// app that started it.
TEST(ProcessScanner, AChildWithALowerPidThanItsParentIsDecidedAfterIt) {
  InstalledDummy dummy;
  const auto browser = dummy.copy("browser", "/bin/sleep");
  dummy.entry("org.example.Browser", "Exec=" + browser.string() + "\n");
  dummy.entry("org.example.WebApp", "Exec=" + browser.string() + " 31\n");
  const auto answer = inPidNamespace([&] {
    const auto nextPidAfter = [](int pid) { std::ofstream("/proc/sys/kernel/ns_last_pid") << pid; };
    nextPidAfter(499);
    const pid_t webApp = ::fork();
    if (webApp == 0) {
      nextPidAfter(99);
      velmoria::testsupport::spawnExeced(browser.string(), {"30"}, {});
      ::execl(browser.c_str(), browser.c_str(), "31", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (!velmoria::testsupport::waitForExec(webApp, browser) || !velmoria::testsupport::waitForExec(100, browser))
      return std::string("the processes did not come up");
    ProcessScanner scanner(dummy.index());
    const auto apps = scanner.scan();
    return std::to_string(webApp) + " " + idOf(apps, webApp).value_or("none") + ", 100 " +
           idOf(apps, 100).value_or("none");
  });
  if (!answer) GTEST_SKIP() << "no private pid namespace (it takes root)";
  EXPECT_EQ(*answer, "500 org.example.WebApp, 100 none") << "the helper was decided before the web app";
}

TEST(ProcessScanner, AScanHoldsNoDescriptorPerApp) {
  InstalledDummy dummy;
  std::vector<pid_t> apps;
  for (int i = 0; i < 16; ++i) apps.push_back(spawn(dummy.program()));
  const auto open = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
  const auto before = open();
  ProcessScanner scanner(dummy.index());
  std::size_t found = 0;
  for (const auto& app : scanner.scan()) found += app->bundleIdentifier() == "org.example.Dummy" ? 1 : 0;
  EXPECT_GE(found, apps.size());
  EXPECT_LT(open() - before, 4) << "descriptors held for the apps found";
  for (const pid_t p : apps) {
    ::kill(p, SIGKILL);
    reap(p);
  }
}

TEST(ProcessScanner, AScanOutOfDescriptorsSaysSoInTheTraceForgetsNothingAndLooksAgainAfter) {
  InstalledDummy dummy;
  FakeProc proc(dummy.program());
  proc.addApp(4194001);
  ProcessScanner scanner(dummy.index(), proc.root());
  ASSERT_EQ(scanner.scan().size(), 1u);
  proc.addApp(4194002);
  {
    const velmoria::platform::blockingtrace::Capture trace;
    std::size_t apps = 0;
    {
      const velmoria::platform::testing::NoFreeDescriptors none;
      apps = scanner.scan().size();
    }
    EXPECT_EQ(apps, 1u) << "what was known was forgotten";
    EXPECT_NE(trace.text().find("refused for want of file descriptors (Too many open files)"), std::string::npos)
        << trace.text();
  }
  EXPECT_EQ(scanner.scan().size(), 2u) << "the listing was not read again";
}

TEST(OpenFileLimit, TheSoftLimitIsRaisedTowardTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_max, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const auto raised = velmoria::platform::raiseOpenFileLimit();
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(now.rlim_cur, std::min<rlim_t>(saved.rlim_max, 65536));
  EXPECT_EQ(raised, now.rlim_cur);
}

}  // namespace
