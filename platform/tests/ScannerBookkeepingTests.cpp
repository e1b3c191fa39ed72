// What the scanner keeps of each process between scans: whose scope and launch it is, what it stays once
// its launcher has gone, in which order new ones are decided, and what it costs in descriptors.
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "FileFaults.hpp"
#include "ProcessRigs.hpp"
#include "platform/BlockingTrace.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmoria::platform::testing;
using velmoria::platform::ProcessScanner;

// A unit names its launch (a scope its pid, a service its SYSTEMD_EXEC_PID), which is its app whatever
// session its launcher gave it. The rest of the unit whose parent is not in it is the unit's app in the
// launch's session unless its own evidence says what it is; elsewhere (a session made inside it, a
// terminal's since closed) only that evidence counts. A unit that names no launch has the launcher's session.
TEST(ProcessScanner, AUnitsNamedLaunchIsItsAppAndTheRestOfItsSessionRanksAsAParent) {
  InstalledDummy dummy;
  const auto browser = dummy.program("browser");
  dummy.entry("org.example.Browser", browser + " %U");
  dummy.entry("org.example.WebApp", browser + " 31");
  FakeProc proc(dummy.program());
  const std::string slice = "/user.slice/user-1000.slice/user@1000.service/app.slice/", tool = "sub\\x2dtool";
  const std::string scope = slice + "app-gnome-" + tool + "-4194001.scope",
                    service = slice + "app-" + tool + "@1.service";
  const std::string flatpak = slice + "app-flatpak-" + tool + "-", runner = slice + "app-" + tool + "-Ab3dE.scope";
  const std::string gone = slice + "app-gnome-" + tool + "-4194040.scope";
  const std::string webApp = slice + "app-gnome-org.example.WebApp-4194050.scope";
  const fs::path sleep = fs::canonical("/bin/sleep"), app = dummy.program();
  // Launched as this entry with this pid named, tool's unless given.
  const auto launch = [&](int pid, const std::string& entry = "sub/tool") {
    return "GIO_LAUNCHED_DESKTOP_FILE=" + (dummy.root() / "applications" / entry).string() + ".desktop" + '\0' +
           "GIO_LAUNCHED_DESKTOP_FILE_PID=" + std::to_string(pid);
  };
  const std::string session2 = "/user.slice/user-1000.slice/session-2.scope";
  proc.addProcess(4194000, 1, sleep, session2, 4194000);  // the launcher
  proc.addProcess(4194030, 1, sleep, session2, 4194030);  // took the pid of a session's leader that ended
  proc.addProcess(4194031, 1, sleep, {}, 4194031);        // a leader whose cgroup reads empty, as at its end
  proc.addProcess(4194050, 4194000, browser, webApp, 4194000);
  proc.setCommandLine(4194050, {browser, "31"});
  const struct {
    int pid, parent;
    fs::path program;
    std::string unit;
    int session, terminal;
    std::optional<std::string> id;
    const char* what;
    std::string environ = {};
  } cases[] = {
      {4194001, 4194000, sleep, scope, 4194000, 0, "sub-tool", "the scope's launch"},
      {4194002, 1, sleep, scope, 4194000, 0, "sub-tool", "a helper whose parent ended"},
      {4194003, 4194001, sleep, scope, 4194003, 34816, std::nullopt, "the shell of a terminal it serves"},
      {4194004, 1, app, scope, 4194003, 34816, "org.example.Dummy", "an app that shell detached, ( app & )"},
      {4194005, 1, sleep, scope, 4194005, 0, std::nullopt, "setsid -f job"},
      {4194006, 1, app, scope, 4194006, 0, "org.example.Dummy", "setsid -f app"},
      {4194007, 1, sleep, scope, 4194020, 0, std::nullopt, "a nohup'd job of a terminal since closed"},
      {4194008, 1, sleep, runner, 4194030, 0, std::nullopt, "a session whose leader's pid another took"},
      {4194009, 4194001, app, scope, 4194000, 0, "org.example.Dummy", "another app the launch started"},
      {4194016, 1, app, scope, 4194000, 0, "org.example.Dummy", "an app it opened through a child that ended"},
      {4194010, 1, sleep, service, 4194010, 0, "sub-tool", "a service's own process", "SYSTEMD_EXEC_PID=4194010"},
      {4194011, 1, sleep, service, 4194010, 0, "sub-tool", "its helper whose parent ended", "SYSTEMD_EXEC_PID=4194010"},
      {4194017, 1, sleep, service, 4194010, 0, "sub-tool", "its helper with a cleared environment"},
      {4194012, 1, sleep, service, 4194012, 0, std::nullopt, "a setsid job in it", "SYSTEMD_EXEC_PID=4194010"},
      {4194013, 1, sleep, slice + "app-" + tool + "@2.service", 4194022, 0, "sub-tool",
       "what a service's process started and left, sh -c \"prog &\"", "SYSTEMD_EXEC_PID=4194022"},
      {4194014, 1, browser, flatpak + "4194014.scope", 4194014, 0, "sub-tool", "a launch running another's Exec"},
      {4194015, 1, sleep, flatpak + "4194015.scope", 4194021, 0, "sub-tool", "one whose session's leader ended"},
      {4194041, 1, sleep, gone, 4194000, 0, "sub-tool", "what a launch that ended left in the launcher's session"},
      {4194042, 1, sleep, runner, 4194000, 0, "sub-tool", "in the launcher's session of a unit naming no launch"},
      {4194043, 1, sleep, runner, 4194031, 0, std::nullopt, "in a session whose leader just ended"},
      {4194051, 1, browser, webApp, 4194000, 0, "org.example.WebApp", "a helper running its launch's program"},
      {4194060, 1, app, {}, 4194060, 0, "org.example.Dummy", "another's program launched", launch(4194060)},
      {4194061, 1, sleep, {}, 4194061, 0, "sub-tool", "launched, its program no entry's", launch(4194061)},
      {4194062, 1, browser, {}, 4194062, 0, "org.example.WebApp", "launched as it, its words rewritten since"},
      {4194044, 1, sleep, {}, 4194044, 0, "sub-tool", "left by a launcher whose pid is a later one's", launch(4194060)},
  };
  for (const auto& c : cases) {
    proc.addProcess(c.pid, c.parent, c.program, c.unit, c.session, c.terminal);
    proc.write(std::to_string(c.pid) + "/environ", c.environ);
  }
  proc.setCommandLine(4194014, {browser, "31"});
  proc.write("4194062/environ", launch(4194062, "org.example.WebApp"));
  const auto apps = ProcessScanner(dummy.index(), proc.root()).scan();
  for (const auto& c : cases) EXPECT_EQ(idOf(apps, c.pid), c.id) << c.what;
}

// A server a menu-launched terminal's shell detached (a multiplexer's) carries the terminal's launch, which
// names the terminal's pid, yet is no part of it while the terminal runs: only a launcher that has ended
// leaves its app behind, and one that left a terminal (its type in the environment) none.
TEST(ProcessScanner, ALaunchNamingAnotherProcessStillRunningLeavesNoApp) {
  InstalledDummy dummy;
  FakeProc proc(dummy.program());
  proc.addApp(4194001);
  proc.addProcess(4194002, 1, fs::canonical("/bin/sleep"));
  proc.write("4194002/environ",
             "GIO_LAUNCHED_DESKTOP_FILE=" + (dummy.root() / "applications/sub/tool.desktop").string() + '\0' +
                 "GIO_LAUNCHED_DESKTOP_FILE_PID=4194001");
  EXPECT_EQ(idOf(ProcessScanner(dummy.index(), proc.root()).scan(), 4194002), std::nullopt)
      << "detached from a running launcher";
  fs::remove_all(proc.root() / "4194001");
  EXPECT_EQ(idOf(ProcessScanner(dummy.index(), proc.root()).scan(), 4194002), "sub-tool")
      << "left by an ended launcher";
  std::ofstream(proc.root() / "4194002/environ", std::ios::app) << std::string("\0TERM=xterm", 11);
  EXPECT_EQ(idOf(ProcessScanner(dummy.index(), proc.root()).scan(), 4194002), std::nullopt) << "run from a terminal";
}

// An entry's program that starts the real program and ends, as many launchers do, in its session or another;
// not a terminal's shell it served (pts/0) nor its job, which outlive it on purpose: a shell first seen as
// its fork, one first seen as a shell, and a fork that took its terminal, which hung up before its exec.
TEST(ProcessScanner, AProcessPartOfItsParentsAppIsThatAppOnceItsParentEnded) {
  InstalledDummy dummy;
  FakeProc proc(dummy.program());
  const fs::path sleep = fs::canonical("/bin/sleep"), sh = fs::canonical("/bin/sh");
  const std::string forked = "4194368";
  proc.addApp(4194001);
  proc.addProcess(4194002, 4194001, sleep);
  proc.addProcess(4194003, 4194001, sleep, {}, 4194003);
  proc.addProcess(4194004, 4194001, sh, {}, 1, 0, forked);
  proc.addProcess(4194006, 4194001, sh, {}, 4194006, 34816);
  proc.addProcess(4194007, 4194001, sh, {}, 4194007, 34816, forked);
  ProcessScanner scanner(dummy.index(), proc.root());
  scanner.scan();
  proc.addProcess(4194004, 4194001, sh, {}, 4194004, 34816);
  proc.addProcess(4194005, 4194004, sleep, {}, 4194004, 34816);
  proc.addProcess(4194007, 4194001, sh, {}, 4194007, 0);
  const auto before = scanner.scan();
  ASSERT_EQ(scanner.applicationOwning(4194002), find(before, 4194001)) << "no part of its launcher's app";
  fs::remove_all(proc.root() / "4194001");
  const auto after = scanner.scan();
  for (const int pid : {4194002, 4194003}) EXPECT_EQ(idOf(after, pid), "org.example.Dummy") << "it lost its app";
  for (const int pid : {4194004, 4194005, 4194006, 4194007}) {
    EXPECT_EQ(idOf(after, pid), std::nullopt) << "pid " << pid << ", of a terminal's session, taken for the app";
    EXPECT_EQ(scanner.applicationOwning(pid), nullptr) << "pid " << pid;
  }
  fs::remove_all(proc.root() / "4194004");
  EXPECT_EQ(idOf(scanner.scan(), 4194005), std::nullopt) << "a job that outlived its terminal taken for the app";
}

// After the pids wrap, a web app's helper running the browser's program can have a lower pid than the web
// app that started it.
TEST(ProcessScanner, AChildWithALowerPidThanItsParentIsDecidedAfterIt) {
  InstalledDummy dummy;
  const auto browser = dummy.program("browser");
  dummy.entry("org.example.Browser", browser);
  dummy.entry("org.example.WebApp", browser + " 31");
  FakeProc proc(dummy.program());
  proc.addProcess(4194500, 1, browser);
  proc.setCommandLine(4194500, {browser, "31"});
  proc.addProcess(4194100, 4194500, browser);
  ProcessScanner scanner(dummy.index(), proc.root());
  const auto apps = scanner.scan();
  EXPECT_EQ(idOf(apps, 4194500), "org.example.WebApp");
  EXPECT_EQ(idOf(apps, 4194100), std::nullopt) << "the helper was decided before the web app";
}

TEST(ProcessScanner, AScanHoldsNoDescriptorPerApp) {
  InstalledDummy dummy;
  for (int i = 0; i < 16; ++i) dummy.start({dummy.program(), "30"});
  const auto before = openDescriptors();
  ProcessScanner scanner(dummy.index());
  std::size_t found = 0;
  for (const auto& app : scanner.scan()) found += app->bundleIdentifier() == "org.example.Dummy" ? 1 : 0;
  EXPECT_GE(found, 16u);
  EXPECT_LT(openDescriptors() - before, 4) << "descriptors held for the apps found";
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
