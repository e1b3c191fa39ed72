// Blocked apps whose program is no entry's, found through their windows on an X server of the test's own:
// already open they die at the sweep, shown during the session they die behind a shield, and the windows
// of apps nobody blocked are left alone.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "BlockingTestSupport.hpp"
#include "platform/ProcessWorkspace.hpp"
#include "platform/desktop/X11ActiveWindow.hpp"
#include "testsupport/ChildProcess.hpp"
#include "testsupport/Eventually.hpp"
#include "testsupport/PrivateDisplay.hpp"
#include "velmoria/MacBlocker.hpp"

using namespace std::chrono_literals;

namespace {

std::vector<std::string> dummyArguments(const std::vector<std::pair<std::string, std::string>>& classes) {
  std::vector<std::string> argv{VELMORIA_DUMMY_APP, "--pid", "--child", "--ready"};
  for (const auto& [instance, className] : classes) argv.insert(argv.end(), {"--class", instance, className});
  return argv;
}

// Whether a process that is no child of the test's has ended (a zombie counts: it is not the test's to reap).
bool ended(pid_t pid, std::chrono::milliseconds within = 1s) {
  return velmoria::testsupport::eventually(
      [&] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)), {});
        const auto close = text.rfind(')');
        return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
      },
      within);
}

// The dummy app with a window of each given class naming its process, and a child of its own.
class WindowedDummy {
 public:
  WindowedDummy(const std::string& instance, const std::string& className) : WindowedDummy({{instance, className}}) {}
  explicit WindowedDummy(const std::vector<std::pair<std::string, std::string>>& classes)
      : process_(dummyArguments(classes)) {
    const auto line = process_.readLine(10s);
    ready_ = line && line->rfind("ready ", 0) == 0;
    if (ready_) child_ = std::stoi(line->substr(6));
  }
  ~WindowedDummy() {
    if (child_ > 0) ::kill(child_, SIGKILL);  // no child of the test's: nothing to reap
  }
  bool ready() const { return ready_; }
  bool childEnded() const { return ended(child_); }
  bool killed(std::chrono::milliseconds within = 1s) { return process_.wait(within) == 128 + SIGKILL; }
  bool running() { return !process_.wait(0ms); }

 private:
  velmoria::testsupport::ChildProcess process_;
  bool ready_ = false;
  pid_t child_ = 0;
};

// A blocking engine over the real /proc and the test's own X server, with the entries of `entries` (or of
// `folders`) and `blocked` chosen, its polls on the test clock.
struct WindowBlockingRig {
  WindowBlockingRig(const velmoria::testing::EntryFolder& entries, const std::vector<std::string>& blocked,
                    std::vector<std::filesystem::path> folders = {})
      : scanner(std::make_shared<velmoria::platform::ProcessScanner>(
            std::make_shared<velmoria::platform::DesktopEntryIndex>(folders.empty() ? std::vector{entries.apps}
                                                                                    : std::move(folders)))),
        workspace(scheduler, scanner, std::make_unique<velmoria::platform::desktop::X11ActiveWindow>(), 250ms),
        store(defaults),
        blocker(store, std::string("velmoria"),
                {workspace, shields, scheduler, defaults, scripts, [folder = entries.tmp.path()] { return folder; }}) {
    for (const auto& id : blocked) store.toggle(id);
  }
  ~WindowBlockingRig() {
    blocker.deactivate();
    shields.finishFades();
  }
  void poll(int times) {
    for (int poll = 0; poll < times; ++poll) scheduler.advance(250ms);
  }

  velmoria::platform::ManualScheduler scheduler;
  std::shared_ptr<velmoria::platform::ProcessScanner> scanner;
  velmoria::platform::ProcessWorkspace workspace;
  velmoria::platform::MemoryDefaultsSystem defaults;
  velmoria::MacBlocklistStore store;
  velmoria::platform::desktop::FakeShieldWindowSystem shields;
  velmoria::platform::UnavailableScriptRunner scripts;
  velmoria::MacBlocker blocker;
};

TEST(WindowBlocking, AppsFoundByTheirWindowsDieAtTheSweepAndWhenTheyShowAndOthersAreLeftAlone) {
  velmoria::testing::app();
  velmoria::testsupport::PrivateDisplay display;
  if (!display.available()) GTEST_SKIP() << "no Xvfb";
  const velmoria::testing::EntryFolder entries;
  const auto entry = [&](const std::string& id, const std::string& more) {
    entries.write(id, "Name=" + id.substr(12) + "\nExec=/nonexistent/" + id + " %U\n" + more);
  };
  entry("org.example.Viewer", "");
  entry("org.example.Painter", "StartupWMClass=PainterWindow\n");
  entry("org.example.Notes", "");
  WindowBlockingRig rig(entries, {"org.example.Viewer", "org.example.Painter"});

  WindowedDummy viewer("viewer", "org.example.Viewer");
  WindowedDummy painter("painter", "PainterWindow");
  WindowedDummy notes("notes", "org.example.Notes");
  ASSERT_TRUE(viewer.ready() && painter.ready() && notes.ready());
  rig.blocker.activate();
  EXPECT_TRUE(viewer.killed()) << "open before the session: the sweep kills it";
  EXPECT_TRUE(painter.killed());
  EXPECT_TRUE(viewer.childEnded() && painter.childEnded()) << "an app is its process tree";
  EXPECT_EQ(rig.shields.createdCount, 0) << "the sweep shows no shield";

  WindowedDummy shown("painter", "PainterWindow");
  ASSERT_TRUE(shown.ready());
  rig.poll(4);
  EXPECT_TRUE(shown.killed()) << "no kill within four polls of its window showing";
  EXPECT_TRUE(rig.blocker.overlay().isPresented());
  EXPECT_EQ(rig.blocker.overlayModel().appName(), "Painter");
  EXPECT_TRUE(notes.running()) << "an app nobody blocked";
}

// One process showing windows of two apps, as a suite shows two kinds of document: it dies whichever of
// them is chosen, and the shield names the chosen one, whatever window came first.
TEST(WindowBlocking, AProcessWithWindowsOfTwoAppsDiesWhenOneIsChosenAndTheShieldNamesThatOne) {
  velmoria::testing::app();
  velmoria::testsupport::PrivateDisplay display;
  if (!display.available()) GTEST_SKIP() << "no Xvfb";
  const velmoria::testing::EntryFolder entries;
  for (const std::string name : {"Writer", "Calc"})
    entries.write("org.example." + name,
                  "Name=" + name + "\nExec=/nonexistent/suite %U\nStartupWMClass=" + name + "Window\n");
  WindowBlockingRig rig(entries, {"org.example.Writer"});
  const std::vector<std::pair<std::string, std::string>> both{{"calc", "CalcWindow"}, {"writer", "WriterWindow"}};

  WindowedDummy open(both);
  WindowedDummy calc("calc", "CalcWindow");
  ASSERT_TRUE(open.ready() && calc.ready());
  rig.blocker.activate();
  EXPECT_TRUE(open.killed()) << "open before the session: the sweep kills it";

  WindowedDummy shown(both);
  ASSERT_TRUE(shown.ready());
  rig.poll(4);
  EXPECT_TRUE(shown.killed()) << "no kill within four polls of its windows showing";
  EXPECT_EQ(rig.blocker.overlayModel().appName(), "Writer");
  EXPECT_TRUE(calc.running()) << "a process of the other app alone";
}

// A test of the distribution's apps: in its turn with them, on an X server of its own.
template <class Param>
struct RealAppTest : ::testing::TestWithParam<Param> {
  RealAppTest() { velmoria::testing::app(); }
  // Why it cannot run here (the first of `files` not installed, or no Xvfb); empty when it can.
  std::string unavailable(std::initializer_list<const char*> files) const {
    for (const char* file : files)
      if (!std::filesystem::exists(file)) return std::string(file) + " is not installed";
    return display.available() ? "" : "no Xvfb";
  }
  const velmoria::testsupport::RealAppTurn turn;
  const velmoria::testsupport::PrivateDisplay display;
  const velmoria::testing::EntryFolder entries;
};

// A child of `parent` running `program` (links resolved), once there is one; 0 when none comes.
pid_t childRunning(pid_t parent, const std::filesystem::path& program) {
  pid_t found = 0;
  velmoria::testsupport::eventually(
      [&] {
        std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
        std::error_code ec;
        for (pid_t c = 0; children >> c;)
          if (std::filesystem::read_symlink("/proc/" + std::to_string(c) + "/exe", ec) == program) found = c;
        return found > 0;
      },
      30s);
  return found;
}

// The distribution's terminal launched for Vim's entry, a later window going to the same process over a bus
// of the test's own: choosing Vim kills Vim alone, choosing the terminal kills the terminal.
class RealTerminalApp : public RealAppTest<bool> {};

TEST_P(RealTerminalApp, ATerminalServingWindowsFromOneProcessIsTheTerminalAndVimInItIsVim) {
  if (const auto why =
          unavailable({"/usr/bin/xfce4-terminal", "/usr/bin/vim", "/usr/bin/dbus-daemon",
                       "/usr/share/applications/xfce4-terminal.desktop", "/usr/share/applications/vim.desktop"});
      !why.empty())
    GTEST_SKIP() << why;
  velmoria::testsupport::ChildProcess bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address"});
  const auto address = bus.readLine(10s);
  ASSERT_TRUE(address);
  const std::vector<std::pair<std::string, std::string>> session{
      {"DBUS_SESSION_BUS_ADDRESS", *address}, {"HOME", entries.tmp.path().string()}, {"NO_AT_BRIDGE", "1"}};
  WindowBlockingRig rig(entries, {GetParam() ? "vim" : "xfce4-terminal"}, {"/usr/share/applications"});

  velmoria::testsupport::ChildProcess terminal(
      {"/bin/sh", "-c",
       "export GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/vim.desktop GIO_LAUNCHED_DESKTOP_FILE_PID=$$; "
       "exec /usr/bin/xfce4-terminal -x vim \"$0\"",
       (entries.tmp.path() / "notes.txt").string()},
      session);
  const pid_t vim = childRunning(terminal.pid(), std::filesystem::canonical("/usr/bin/vim"));
  ASSERT_GT(vim, 0) << "the terminal ran no Vim";
  velmoria::testsupport::ChildProcess::output({"/usr/bin/xfce4-terminal"}, session);
  const pid_t shell = childRunning(terminal.pid(), std::filesystem::canonical("/bin/bash"));
  ASSERT_GT(shell, 0) << "the later window was no shell of the same terminal process";
  rig.blocker.activate();
  if (GetParam()) {
    EXPECT_TRUE(ended(vim, 2s)) << "Vim lives";
    EXPECT_TRUE(!terminal.wait(0ms) && !ended(shell, 0ms)) << "the terminal died with Vim";
  } else {
    EXPECT_EQ(terminal.wait(2s), 128 + SIGKILL) << "the terminal taken for Vim";
  }
  for (const pid_t p : {vim, shell}) ::kill(p, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(WindowBlocking, RealTerminalApp, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "VimChosen" : "TerminalChosen"); });

// The distribution's Emacs daemon showing a frame for its client; the program's entry and the client's both
// name the frame's class: whichever is chosen, the daemon dies.
class RealEmacsClient : public RealAppTest<const char*> {};

TEST_P(RealEmacsClient, TheDaemonShowingAClientFrameDiesWhicheverOfTheTwoEntriesIsChosen) {
  if (const auto why = unavailable({"/usr/bin/emacs", "/usr/bin/emacsclient", "/usr/share/applications/emacs.desktop",
                                    "/usr/share/applications/emacsclient.desktop"});
      !why.empty())
    GTEST_SKIP() << why;
  // No session bus: one started for it would outlive the test.
  const auto home = entries.tmp.path().string();
  const std::vector<std::pair<std::string, std::string>> session{
      {"HOME", home}, {"XDG_RUNTIME_DIR", home}, {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}, {"NO_AT_BRIDGE", "1"}};
  const std::string server = "velmoria-test-" + std::to_string(::getpid());
  velmoria::testsupport::ChildProcess::output({"/usr/bin/emacs", "-Q", "--daemon=" + server}, session);
  const pid_t daemon = std::stoi(velmoria::testsupport::ChildProcess::output(
      {"/usr/bin/emacsclient", "-s", server, "--eval", "(emacs-pid)"}, session));
  WindowBlockingRig rig(entries, {GetParam()}, {"/usr/share/applications"});
  velmoria::testsupport::ChildProcess client({"/usr/bin/emacsclient", "-s", server, "-c"}, session);
  velmoria::platform::desktop::X11ActiveWindow windows;
  ASSERT_TRUE(velmoria::testsupport::eventually(
      [&] {
        const auto shown = windows.topLevelWindows();
        return shown && std::ranges::any_of(*shown, [&](auto& w) { return w.pid == daemon && w.className == "Emacs"; });
      },
      30s))
      << "the client's frame did not show";
  rig.blocker.activate();
  EXPECT_TRUE(ended(daemon, 2s)) << "the daemon showing the frame lives";
  ::kill(daemon, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(WindowBlocking, RealEmacsClient, ::testing::Values("emacs", "emacsclient"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
