// The app behind a launch of real processes: what a wrapper or an entry's shell command runs, a terminal
// started for a terminal app's entry, a multiplexer started from that, what a terminal's shell left running,
// a sandboxed app whose program only its command line shows.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "ProcessRigs.hpp"
#include "platform/BlockingTrace.hpp"

namespace fs = std::filesystem;

namespace {

using namespace velmoria::platform::testing;
using velmoria::platform::ProcessScanner;

// The program a launch runs once it is done, and the command lines its processes start as.
struct Launch {
  std::string program;
  std::vector<std::vector<std::string>> apps;
};

// The shapes whose words a real shell makes: the app's entry is org.example.App.
struct Shape {
  const char* name;
  std::function<Launch(Installed&)> install;
};

const Shape kShapes[] = {
    {"EntryRunningItsClientThroughSh",
     [](Installed& installed) {
       // Debian's Emacs (Client) entry; the client run from a shell as well.
       installed.entry(
           "org.example.App",
           R"(sh -c "if [ -n \\"\\$*\\" ]; then exec client --alternate-editor= --display=\\"\\$DISPLAY\\" )"
           R"(\\"\\$@\\"; else exec client --alternate-editor= --create-frame; fi" sh %F)");
       installed.entry("org.example.ClientMail", "client --alternate-editor= --eval %u", "NoDisplay=true\n");
       const std::string script = R"(if [ -n "$*" ]; then exec client --alternate-editor= --display="$DISPLAY" "$@"; )"
                                  R"(else exec client --alternate-editor= --create-frame; fi)";
       const auto client = installed.program("client");
       return Launch{client, {{"/bin/sh", "-c", script, "sh"}, {client, "-c"}}};
     }},
    {"JavaAppThroughASourcedLibrary",
     [](Installed& installed) {
       const auto library = installed.script("opt/java-wrappers.sh",
                                             "run_java() {\n  if [ -z \"$JAVA_CMD\" ]; then\n    JAVA_CMD=java\n  fi\n"
                                             "  exec $JAVA_CMD $JAVA_ARGS -classpath $JAVA_CLASSPATH \"$@\"\n}\n");
       const auto wrapper = installed.script(
           "opt/launch-app", "#!/bin/sh\n. " + library + "\nJAVA_CLASSPATH=/usr/share/java/shared.jar:" +
                                 installed.root().string() + "/opt/app.jar\nrun_java org.example.Main \"$@\"\n");
       installed.entry("org.example.App", wrapper + " %U");
       return Launch{installed.program("java"), {{wrapper}}};
     }},
    {"ScriptBesideTheWrapperRunByAnInterpreter",
     [](Installed& installed) {
       const auto wrapper =
           installed.script("opt/launch-app", "#!/bin/sh\nexec python3.11 \"$(dirname \"$0\")/main.py\" \"$@\"\n");
       installed.entry("org.example.App", wrapper + " %U");
       return Launch{installed.program("python3.11"), {{wrapper}}};
     }},
};

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

class WrapperLaunches : public ::testing::TestWithParam<std::tuple<Shape, bool>> {};

TEST_P(WrapperLaunches, TheAppIsFoundOpenBeforeTheFirstScanAndLaunchedAfterIt) {
  const auto& [shape, openBefore] = GetParam();
  Installed installed;
  const Launch launch = shape.install(installed);
  ProcessScanner scanner(installed.index());
  if (!openBefore) scanner.scan();
  std::vector<pid_t> apps;
  for (const auto& argv : launch.apps) apps.push_back(installed.start(argv, {}, launch.program));
  const auto found = scanner.scan();
  for (std::size_t i = 0; i < apps.size(); ++i)
    EXPECT_EQ(idOf(found, apps[i]), "org.example.App") << launch.apps[i].back();
}

INSTANTIATE_TEST_SUITE_P(ProcessScanner, WrapperLaunches,
                         ::testing::Combine(::testing::ValuesIn(kShapes), ::testing::Bool()), [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "OpenBefore" : "LaunchedAfter");
                         });

// As a launcher starts a terminal, from its own entry or from a terminal app's: with the launch's variables
// naming the entry and the terminal's own pid. The terminal runs the editor, which has an entry of its own,
// and, as for a window opened later, a shell; both inherit the variables.
class TerminalLaunch : public ::testing::TestWithParam<bool> {};

TEST_P(TerminalLaunch, TheTerminalIsTheTerminalAndTheProgramItRunsIsThatProgramsApp) {
  const velmoria::platform::blockingtrace::Capture trace;
  Installed installed;
  const auto terminalProgram = installed.program("term-prog", "/bin/sh");
  const auto editorProgram = installed.program("editor-prog", "/bin/sleep");
  const auto terminalEntry = installed.entry("org.example.Term", terminalProgram);
  const auto editorEntry = installed.entry("org.example.Editor", editorProgram + " %F", "Terminal=true\n");
  ProcessScanner scanner(installed.index());
  const pid_t terminal = installed.start(
      {terminalProgram, "-c", "'" + editorProgram + "' 30 >/dev/null 2>&1 & sleep 30 >/dev/null 2>&1 & wait"},
      {"GIO_LAUNCHED_DESKTOP_FILE=" + (GetParam() ? editorEntry : terminalEntry).string()}, terminalProgram,
      "GIO_LAUNCHED_DESKTOP_FILE_PID");
  const pid_t editor = childRunning(terminal, editorProgram);
  const pid_t shell = childRunning(terminal, fs::canonical("/bin/sleep"));
  ASSERT_TRUE(editor > 0 && shell > 0);
  const auto apps = scanner.scan();
  EXPECT_EQ(idOf(apps, terminal), "org.example.Term") << "the terminal taken for the app it was started for";
  EXPECT_EQ(idOf(apps, editor), "org.example.Editor")
      << "a program the terminal runs taken for what it was launched as";
  EXPECT_EQ(idOf(apps, shell), std::nullopt);
  EXPECT_EQ(scanner.applicationOwning(shell), find(apps, terminal)) << "the shell of a later window is the terminal's";
  if (HasFailure()) ADD_FAILURE() << trace.text();
  for (const pid_t p : {editor, shell}) ::kill(p, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(LaunchAndSandbox, TerminalLaunch, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "ForATerminalAppsEntry" : "FromItsOwnEntry");
});

// An editor launched from the menu (its launch names it) opens a terminal where its user starts tmux: its
// server and what runs in its windows inherit the editor's launch but carry a terminal's type, so they are
// the user's own work: neither the editor's kill, nor a window opened after it, nor a new scanner's first
// look makes them the editor.
TEST(LaunchVariables, TmuxStartedInATerminalAnEditorOpenedOutlivesTheEditorAsNoApp) {
  if (!fs::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
  Installed installed;
  const auto editor = installed.program("editor-prog", "/bin/sh");
  const auto entry = installed.entry("org.example.Editor", editor + " %F");
  const auto never = installed.root() / "never";
  ASSERT_EQ(::mkfifo(never.c_str(), 0600), 0);
  const std::string tmux = "tmux -S '" + (installed.root() / "tmux").string() + "' ";
  const auto pids = [&](const std::string& command) {
    std::vector<pid_t> found;
    if (FILE* out = ::popen((tmux + command + " 2>/dev/null").c_str(), "r")) {
      for (int pid = 0; std::fscanf(out, "%d", &pid) == 1;) found.push_back(pid);
      ::pclose(out);
    }
    return found;
  };
  const pid_t launched = installed.start(
      {editor, "-c", "TERM=xterm " + tmux + "new-session -d 'exec sleep 41'; read x < '" + never.string() + "'"},
      {"GIO_LAUNCHED_DESKTOP_FILE=" + entry.string()}, editor, "GIO_LAUNCHED_DESKTOP_FILE_PID");
  ProcessScanner scanner(installed.index());
  std::vector<pid_t> theirs;
  ASSERT_TRUE(
      velmoria::testsupport::eventually([&] { return (theirs = pids("list-panes -a -F '#{pane_pid}'")).size() == 1; }));
  const auto server = pids("display-message -p '#{pid}'");
  theirs.insert(theirs.end(), server.begin(), server.end());
  ASSERT_EQ(idOf(scanner.scan(), launched), "org.example.Editor");
  ASSERT_TRUE(find(scanner.scan(), launched)->forceTerminate());
  EXPECT_TRUE(velmoria::testsupport::eventually([&] { return ended(launched); }));
  const auto window = pids("new-window -P -F '#{pane_pid}' 'exec sleep 42'");
  theirs.insert(theirs.end(), window.begin(), window.end());
  EXPECT_EQ(theirs.size(), 3u);
  const auto after = scanner.scan();
  const auto afresh = ProcessScanner(installed.index()).scan();
  for (const pid_t pid : theirs) {
    EXPECT_FALSE(ended(pid)) << "pid " << pid << " died with the editor";
    EXPECT_EQ(idOf(after, pid), std::nullopt) << "pid " << pid;
    EXPECT_EQ(idOf(afresh, pid), std::nullopt) << "pid " << pid << " at a new scanner's first look";
  }
  pids("kill-server");
}

// A chosen terminal whose shell has a job protected from the hang-up, a script that detached a server through
// setsid and started a daemon that left the session itself, and ended after a scan saw them, and GNU screen,
// which its user detached: none of them is the terminal's app, nor dies with it.
TEST(TerminalSessions, WhatATerminalsShellProtectedOrDetachedOutlivesTheTerminalAsNoApp) {
  if (!fs::exists("/usr/bin/screen")) GTEST_SKIP() << "screen is not installed";
  Installed installed;
  const auto terminal = installed.program("term-prog", "/usr/bin/script");
  installed.entry("org.example.Term", terminal);
  const auto go = installed.root() / "go", screens = installed.root() / "screens";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  fs::create_directory(screens);
  fs::permissions(screens, fs::perms::owner_all, fs::perm_options::replace);
  const auto shell = installed.script(
      "shell",
      "nohup sleep 44 >/dev/null 2>&1 &\nsh -c \"setsid sleep 41 >/dev/null 2>&1 & python3 -c 'import os, time; "
      "os.setsid(); time.sleep(46)' & read x < " +
          go.string() + "\"\nscreen -S s sleep 43\nsleep 45\n");
  ProcessScanner scanner(installed.index());
  const pid_t term = installed.start(
      {"/bin/sh", "-c", "exec '" + terminal + "' -qfc 'exec sh " + shell + "' /dev/null </dev/null >/dev/null"},
      {"TERM=xterm", "HOME=" + installed.root().string(), "SCREENDIR=" + screens.string()}, terminal);
  const auto sleep = fs::canonical("/bin/sleep");
  const pid_t session = childRunning(term, {}), starter = childRunning(session, {}, "read x");
  const pid_t daemon = childRunning(starter, fs::canonical("/usr/bin/python3"));
  std::vector<pid_t> theirs{childRunning(session, sleep, "44"), childRunning(starter, sleep, "41"), daemon};
  ASSERT_TRUE(velmoria::testsupport::eventually([&] { return statOf(daemon) && statOf(daemon)->session == daemon; }));
  ASSERT_EQ(idOf(scanner.scan(), term), "org.example.Term");
  std::ofstream(go) << "go\n";
  const pid_t frontend = childRunning(session, "/usr/bin/screen"), backend = childRunning(frontend, "/usr/bin/screen");
  theirs.push_back(backend);
  const auto gone = [&](pid_t pid) {
    return velmoria::testsupport::eventually([&] { return scanner.scan(), !scanner.knows(pid); });
  };
  EXPECT_TRUE(gone(starter));
  ASSERT_EQ(::system(("SCREENDIR='" + screens.string() + "' screen -S s -d >/dev/null").c_str()), 0);
  EXPECT_TRUE(gone(frontend));
  ASSERT_TRUE(find(scanner.scan(), term)->forceTerminate());
  EXPECT_TRUE(gone(session)) << "the terminal's shell outlived its hang-up";
  const auto after = scanner.scan();
  for (const pid_t pid : theirs) {
    EXPECT_FALSE(ended(pid)) << "pid " << pid << " died with the terminal";
    EXPECT_EQ(idOf(after, pid), std::nullopt) << "pid " << pid;
    if (pid > 0) ::kill(pid, SIGKILL);
  }
}

// What the scanner made of the sandboxed program's process, given to firejail by its bare name: "killed" once
// it was found and killed, else the failure, or "skip: " and why the machine cannot run the case.
std::string sandboxedAppFoundAndKilled(const Installed& installed, const std::string& program) {
  ProcessScanner scanner(installed.index());
  const pid_t launcher = velmoria::testsupport::spawnExeced(
      "/usr/bin/firejail", {"--quiet", program, "30"},
      {"HOME=" + installed.root().string(), "PATH=" + (installed.root() / "bin").string() + ":/usr/bin:/bin"});
  pid_t sandboxed = -1;
  velmoria::testsupport::eventually([&] {
    for (const auto& item : fs::directory_iterator("/proc")) {
      std::string first;
      std::getline(std::ifstream(item.path() / "cmdline"), first, '\0');
      if (first == program) sandboxed = std::stoi(item.path().filename().string());
    }
    return sandboxed > 0 || ::waitpid(launcher, nullptr, WNOHANG) == launcher;
  });
  std::error_code hidden;
  static_cast<void>(fs::read_symlink("/proc/" + std::to_string(sandboxed) + "/exe", hidden));
  std::shared_ptr<velmoria::platform::ProcessApplication> app;
  std::string outcome = "killed";
  if (sandboxed <= 0) {
    outcome = "skip: firejail started no sandbox here";
  } else if (!hidden) {
    outcome = "skip: the sandbox hides nothing from this user";
  } else if (!velmoria::testsupport::eventually([&] { return (app = find(scanner.scan(), sandboxed)) != nullptr; })) {
    outcome = "the sandboxed app was not found";
  } else if (app->bundleIdentifier() != "org.example.Sandboxed") {
    outcome = "the sandboxed app was taken for " + app->bundleIdentifier().value_or("nothing");
  } else if (!app->forceTerminate() || !velmoria::testsupport::eventually([&] { return ended(sandboxed); })) {
    outcome = "the sandboxed app outlived its kill";
  }
  ::kill(launcher, SIGKILL);
  ::waitpid(launcher, nullptr, 0);
  return outcome;
}

// firejail with Debian's profiles gives the sandbox a user namespace of its own, which hides the
// executables of its processes from their user; root sees through it, so as root a child runs the case as a
// user of the machine's.
TEST(SandboxedApps, AnAppInAFirejailSandboxIsFoundByItsCommandLineAndKilled) {
  if (!fs::exists("/usr/bin/firejail")) GTEST_SKIP() << "firejail is not installed";
  const passwd* user = nullptr;
  for (::setpwent(); ::geteuid() == 0 && (user = ::getpwent()) && (user->pw_uid < 1000 || user->pw_uid >= 60000);) {
  }
  if (::geteuid() == 0 && !user) GTEST_SKIP() << "no user but root to run a sandbox as";
  const bool asUser = user != nullptr;
  const uid_t uid = user ? user->pw_uid : ::geteuid();
  const gid_t gid = user ? user->pw_gid : ::getegid();
  ::endpwent();
  Installed installed;
  installed.entry("org.example.Sandboxed",
                  "firejail --quiet " + installed.program("sandboxed-prog", "/bin/sleep") + " %U");
  for (const auto& item : fs::recursive_directory_iterator(installed.root()))
    static_cast<void>(::chown(item.path().c_str(), uid, gid));
  ASSERT_EQ(::chown(installed.root().c_str(), uid, gid), 0);
  const auto answer = installed.root() / "outcome";
  const pid_t child = ::fork();
  if (child == 0) {
    const bool ran =
        !asUser || (::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0);
    std::ofstream(answer) << (ran ? sandboxedAppFoundAndKilled(installed, "sandboxed-prog")
                                  : "could not run as a user");
    ::_exit(0);
  }
  ::waitpid(child, nullptr, 0);
  std::string outcome;
  std::getline(std::ifstream(answer), outcome);
  if (outcome.rfind("skip: ", 0) == 0) GTEST_SKIP() << outcome.substr(6);
  EXPECT_EQ(outcome, "killed");
}

}  // namespace
