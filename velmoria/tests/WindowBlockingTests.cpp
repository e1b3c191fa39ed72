// Blocked apps whose program is no entry's, found through their windows on an X server of the test's own:
// already open they die at the sweep, shown during the session they die behind a shield, and the windows
// of apps nobody blocked are left alone.
#include <unistd.h>

#include <csignal>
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
  // Whether its child ended too (a zombie counts: the child is no longer the test's to reap).
  bool childEnded() const {
    return velmoria::testsupport::eventually(
        [&] {
          std::ifstream stat("/proc/" + std::to_string(child_) + "/stat");
          const std::string text((std::istreambuf_iterator<char>(stat)), {});
          const auto close = text.rfind(')');
          return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
        },
        1s);
  }
  bool killed(std::chrono::milliseconds within = 1s) { return process_.wait(within) == 128 + SIGKILL; }
  bool running() { return !process_.wait(0ms); }

 private:
  velmoria::testsupport::ChildProcess process_;
  bool ready_ = false;
  pid_t child_ = 0;
};

// A blocking engine over the real /proc and the test's own X server, with the entries of `entries` and
// `blocked` chosen, its polls on the test clock.
struct WindowBlockingRig {
  WindowBlockingRig(const velmoria::testing::EntryFolder& entries, const std::vector<std::string>& blocked)
      : scanner(std::make_shared<velmoria::platform::ProcessScanner>(
            std::make_shared<velmoria::platform::DesktopEntryIndex>(std::vector<std::filesystem::path>{entries.apps}))),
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

}  // namespace
