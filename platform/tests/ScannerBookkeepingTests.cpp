// What the scanner keeps of each process between scans: whose scope and launch it is, what it stays once
// its launcher has gone, in which order new ones are decided, and what it costs in descriptors.
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "FileFaults.hpp"
#include "ProcessRigs.hpp"
#include "platform/BlockingTrace.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmoria::platform::testing;
constexpr const char* kUuid = "1d5e4ab1-2b1c-4c0e-9e7a-0f8b7f1d3d2a";
using velmoria::platform::ProcessScanner;

// The user's service manager as a table of the services' main processes.
struct FakeServiceManager final : velmoria::platform::ServiceManager {
  std::map<std::string, pid_t> mains;
  std::optional<pid_t> mainProcess(const std::string& unit) override {
    return mains.count(unit) != 0 ? std::optional(mains.at(unit)) : std::nullopt;
  }
};

// A unit's launch is its app whatever session its launcher gave it: the process the unit names (a scope its
// pid, where that is its first process; a service its SYSTEMD_EXEC_PID, where that names a process of it, or
// the service manager its main process), else its first process. The rest of the unit whose parent is not in
// it is the unit's app in the launch's session unless its own evidence (its own launch first) says what it
// is; elsewhere (a session made inside it, a terminal's since closed) only that evidence counts. A unit whose
// launch's session is unknown has the launcher's.
TEST(ProcessScanner, AUnitsLaunchIsItsAppAndTheRestOfItsSessionRanksAsAParent) {
  InstalledDummy dummy;
  const auto browser = dummy.program("browser"), viewer = dummy.program("viewer");
  dummy.entry("org.example.Browser", browser + " %U");
  dummy.entry("org.example.WebApp", browser + " 31");
  dummy.entry("tool_tool", "/snap/bin/tool");
  dummy.entry("org.example.Top", dummy.program("top-prog"), "Terminal=true\n");
  dummy.entry("org.example.Viewer", dummy.program("viewer-launch"));
  dummy.entry("org.example.ViewerSettings", viewer + " --settings");
  dummy.entry("org.example.Slides", viewer + " --slideshow");
  FakeProc proc(dummy.program());
  const std::string slice = "/user.slice/user-1000.slice/user@1000.service/app.slice/", tool = "sub\\x2dtool";
  const std::string scope = slice + "app-gnome-" + tool + "-4194001.scope",
                    service = slice + "app-" + tool + "@1.service";
  const std::string flatpak = slice + "app-flatpak-" + tool + "-", runner = slice + "app-" + tool + "-Ab3dE.scope";
  const std::string gone = slice + "app-gnome-" + tool + "-4194040.scope";
  const std::string webApp = slice + "app-gnome-org.example.WebApp-4194050.scope";
  // KIO's services, the launcher's environment naming plasmashell (the launcher here) in SYSTEMD_EXEC_PID.
  const std::string kio = slice + "app-" + tool + "@", plasma = "SYSTEMD_EXEC_PID=4194000";
  const std::string job = plasma + '\0' + "TERM=test-terminal";  // started from a terminal's shell
  const std::string uwsm = slice + "app-sway-" + tool + "-", snap = slice + "snap.tool.tool-" + kUuid + ".scope";
  const std::string wrapped = slice + "app-gnome-" + tool + "-4194191.scope";
  const std::string top = slice + "app-gnome-org.example.Top-4194200.scope";
  const fs::path sleep = fs::canonical("/bin/sleep"), app = dummy.program();
  // Launched as this entry with this pid named, tool's unless given.
  const auto launch = [&](int pid, const std::string& entry = "sub/tool") {
    return "GIO_LAUNCHED_DESKTOP_FILE=" + (dummy.root() / "applications" / entry).string() + ".desktop" + '\0' +
           "GIO_LAUNCHED_DESKTOP_FILE_PID=" + std::to_string(pid);
  };
  const std::string session2 = "/user.slice/user-1000.slice/session-2.scope";
  proc.addProcess(4194000, 1, sleep, session2, 4194000);  // the launcher
  proc.write("4194000/environ", "TERM=test-launcher");
  proc.addProcess(4194030, 1, sleep, session2, 4194030);  // took the pid of a session's leader that ended
  proc.addProcess(4194031, 1, sleep, {}, 4194031);        // a leader whose cgroup reads empty, as at its end
  proc.addProcess(4194189, 1, sleep, session2, 4194000);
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
      {4194110, 1, sleep, kio + "k1.service", 4194110, 0, "sub-tool", "KIO's service's process", plasma},
      {4194101, 1, sleep, kio + "k2.service", 4194100, 0, "sub-tool", "what the process the manager names left",
       plasma},
      {4194102, 1, sleep, kio + "k2.service", 4194102, 0, std::nullopt, "a setsid job beside it", plasma},
      {4194121, 1, sleep, kio + "k3.service", 4194121, 0, std::nullopt, "a setsid job of a closed terminal", plasma},
      {4194122, 1, sleep, kio + "k3.service", 4194120, 0, std::nullopt, "a nohup'd job beside it", plasma},
      {4194124, 1, sleep, kio + "k4.service", 4194123, 0, std::nullopt, "what an unknown launch left", plasma},
      {4194125, 1, sleep, kio + "k5.service", 4194125, 0, std::nullopt, "a closed terminal's job alone in it", job},
      {4194126, 1, sleep, kio + "k6.service", 4194126, 0, "sub-tool", "its launcher's terminal type handed on",
       plasma + '\0' + "TERM=test-launcher"},
      {4194130, 1, sleep, uwsm + "1a2b3c4d.scope", 4194130, 0, "sub-tool", "uwsm's scope's own session's leader"},
      {4194131, 1, sleep, uwsm + "1a2b3c4d.scope", 4194130, 0, "sub-tool", "its helper in that session"},
      {4194140, 1, sleep, uwsm + "12345678.scope", 4194139, 0, "sub-tool", "uwsm's launch, sway's session ended"},
      {4194145, 1, app, uwsm + "3c4d5e6f.scope", 4194145, 0, "org.example.Dummy", "an app alone in a closed one's"},
      {4194151, 1, sleep, uwsm + "2b3c4d5e.scope", 4194151, 0, std::nullopt, "a setsid job of a closed terminal"},
      {4194152, 1, sleep, uwsm + "2b3c4d5e.scope", 4194150, 0, std::nullopt, "a nohup'd job beside it"},
      {4194155, 1, sleep, uwsm + "4d5e6f7a.scope", 4194155, 0, std::nullopt, "a closed terminal's job alone", job},
      {4194160, 1, sleep, snap, 4194160, 0, "tool_tool", "a snap's app"},
      {4194170, 1, sleep, webApp, 4194000, 0, "sub-tool", "what an app it opened left", launch(4194169)},
      {4194180, 1, browser, slice + "app-org.example.WebApp@autostart.service", 4194180, 0, "org.example.WebApp",
       "an autostart service's process", "SYSTEMD_EXEC_PID=4194180"},
      {4194181, 1, sleep, slice + "app-org.example.WebApp@autostart.service", 4194180, 0, "sub-tool",
       "what an app it opened left", launch(4194179) + '\0' + "SYSTEMD_EXEC_PID=4194180"},
      {4194190, 4194189, sleep, wrapped, 4194000, 0, "sub-tool", "what a launch the pid counter wrapped past left"},
      {4194191, 1, app, wrapped, 4194000, 0, "org.example.Dummy", "the later process that took its pid"},
      {4194200, 4194000, sleep, top, 4194000, 0, std::nullopt, "the terminal started for a terminal app"},
      {4194210,
       1,
       viewer,
       {},
       4194210,
       0,
       "org.example.Viewer",
       "launched, its launcher exec'd another's program",
       launch(4194210, "org.example.Viewer")},
  };
  for (const auto& c : cases) {
    proc.addProcess(c.pid, c.parent, c.program, c.unit, c.session, c.terminal);
    proc.write(std::to_string(c.pid) + "/environ", c.environ);
  }
  proc.setCommandLine(4194014, {browser, "31"});
  proc.setCommandLine(4194180, {browser, "31"});
  proc.setCommandLine(4194210, {viewer, "--main"});
  proc.write("4194062/environ", launch(4194062, "org.example.WebApp"));
  const auto manager = std::make_shared<FakeServiceManager>();
  manager->mains["app-" + tool + "@k2.service"] = 4194100;
  const auto apps = ProcessScanner(dummy.index(), proc.root(), manager).scan();
  for (const auto& c : cases) EXPECT_EQ(idOf(apps, c.pid), c.id) << c.what;
}

// What the scanner saw of a unit holds as it changes: the launch it saw tells its session once it has ended (a
// start script's real program found after the script), and a process read again once it has made a session of
// its own and exec'd (a daemon's set-up) keeps nothing of the unit's app.
TEST(ProcessScanner, AUnitsLaunchOnceSeenTellsItsSessionAfterItEnds) {
  InstalledDummy dummy;
  FakeProc proc(dummy.program());
  const fs::path sleep = fs::canonical("/bin/sleep");
  const std::string unit = "/user.slice/user-1000.slice/user@1000.service/app.slice/app-sub\\x2dtool@k.service";
  proc.addProcess(4194000, 1, sleep, "/user.slice/user-1000.slice/session-2.scope", 4194000);  // plasmashell
  proc.addProcess(4194001, 1, fs::canonical("/bin/sh"), unit, 4194001);                        // the start script
  proc.addProcess(4194002, 1, sleep, unit, 4194001);
  for (const char* pid : {"4194001", "4194002"}) proc.write(std::string(pid) + "/environ", "SYSTEMD_EXEC_PID=4194000");
  ProcessScanner scanner(dummy.index(), proc.root());
  auto apps = scanner.scan();
  ASSERT_EQ(idOf(apps, 4194001), "sub-tool");
  ASSERT_EQ(idOf(apps, 4194002), "sub-tool");
  fs::remove_all(proc.root() / "4194001");
  proc.addProcess(4194003, 1, sleep, unit, 4194001);
  proc.addProcess(4194002, 1, dummy.program("daemon"), unit, 4194002);
  apps = scanner.scan();
  EXPECT_EQ(idOf(apps, 4194003), "sub-tool") << "the launch's session forgotten as it ended";
  EXPECT_EQ(idOf(apps, 4194002), std::nullopt) << "a process that left the launch's session kept the unit's app";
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
