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
// not the job of a shell on a terminal it served (pts/0), the shell first seen as its fork, which outlives it on
// purpose.
TEST(ProcessScanner, AProcessPartOfItsParentsAppIsThatAppOnceItsParentEnded) {
  InstalledDummy dummy;
  FakeProc proc(dummy.program());
  proc.addApp(4194001);
  proc.addProcess(4194002, 4194001, fs::canonical("/bin/sleep"));
  proc.addProcess(4194003, 4194001, fs::canonical("/bin/sleep"), {}, 4194003);
  proc.addProcess(4194004, 4194001, fs::canonical("/bin/sh"), {}, 1, 0, "4194368");
  ProcessScanner scanner(dummy.index(), proc.root());
  scanner.scan();
  proc.addProcess(4194004, 4194001, fs::canonical("/bin/sh"), {}, 4194004, 34816);
  proc.addProcess(4194005, 4194004, fs::canonical("/bin/sleep"), {}, 4194004, 34816);
  const auto before = scanner.scan();
  ASSERT_EQ(scanner.applicationOwning(4194002), find(before, 4194001)) << "no part of its launcher's app";
  for (const char* ended : {"4194001", "4194004"}) fs::remove_all(proc.root() / ended);
  const auto after = scanner.scan();
  for (const int pid : {4194002, 4194003}) EXPECT_EQ(idOf(after, pid), "org.example.Dummy") << "it lost its app";
  EXPECT_EQ(idOf(after, 4194005), std::nullopt) << "a job that outlived its terminal taken for it";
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
