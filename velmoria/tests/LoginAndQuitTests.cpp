/*
 * Tests the start-at-login manager, the quit guard in the app delegate, and the desktop
 * application's terminate path. LoginItemManager is given either a fake login item or a real XDG
 * autostart item writing into scratch folders, with defaults in memory or on disk, and it writes
 * its failure messages to a string stream. The terminate tests run Qt's main loop once per request
 * through endsTheMainLoop, by raising signals, sending Ctrl+Q or closing a watched window. They
 * check whether the loop ended and which alerts the delegate showed, depending on the static
 * SessionGuard::isLocked. Since constructing Application switches quit-on-last-window-closed off,
 * the tests switch it back on afterwards.
 */
#include <fcntl.h>
#include <unistd.h>

#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "BlockingTestSupport.hpp"
#include "platform/DesktopEntry.hpp"
#include "platform/ExecCommand.hpp"
#include "platform/desktop/Application.hpp"
#include "velmoria/AppDelegate.hpp"
#include "velmoria/LoginItemManager.hpp"
#include "velmoria/SessionGuard.hpp"

using velmoria::LoginItemManager;
using velmoria::platform::LoginItemStatus;

namespace {

TEST(LoginItemManager, FirstStartMarksTheKeyBeforeAFailingRegistrationAndNeverRetries) {
  velmoria::platform::MemoryDefaultsSystem defaults;
  velmoria::platform::FakeLoginItem item;
  // The fake reports this text as its failure, and the manager prints it after its own prefix.
  item.failure = "The operation couldn't be completed.";
  std::ostringstream out;
  {
    LoginItemManager manager(item, defaults, out);
    // Construction alone performs the first-start registration.
    EXPECT_EQ(item.registerCalls, 1);
    EXPECT_FALSE(manager.isEnabled());
    // The failure is written once to the given stream; nothing is thrown.
    EXPECT_EQ(out.str(), "LoginItem toggle failed: The operation couldn't be completed.\n");
  }
  // The key is set even though registration failed, so a second manager on the same defaults does
  // not register again.
  EXPECT_TRUE(defaults.standard()->boolValue("mac.loginItem.autoRegistered"));
  LoginItemManager second(item, defaults, out);
  EXPECT_EQ(item.registerCalls, 1);
}

TEST(LoginItemManager, SwitchCallsTheServiceOnlyWhenTheStatusDiffers) {
  velmoria::platform::MemoryDefaultsSystem defaults;
  // Marks first start as already done, so the constructor does not register.
  defaults.standard()->setValue("mac.loginItem.autoRegistered", true);
  velmoria::platform::FakeLoginItem item;
  item.current = LoginItemStatus::enabled;
  std::ostringstream out;
  LoginItemManager manager(item, defaults, out);
  EXPECT_TRUE(manager.isEnabled());
  // The status already matches, so the service is not called.
  manager.setEnabled(true);
  EXPECT_EQ(item.registerCalls, 0);

  // Awaiting approval counts as off: disabling skips the service, and isEnabled reports false.
  item.current = LoginItemStatus::requiresApproval;
  manager.setEnabled(false);
  EXPECT_EQ(item.unregisterCalls, 0);
  EXPECT_FALSE(manager.isEnabled());

  // A registration that leaves the item awaiting approval shows as off.
  item.statusAfterRegister = LoginItemStatus::requiresApproval;
  int changes = 0;
  QObject::connect(&manager, &LoginItemManager::isEnabledChanged, [&](bool) { ++changes; });
  // The service is called, but its status afterwards is still not enabled, so isEnabled stays
  // false and no change signal fires.
  manager.setEnabled(true);
  EXPECT_EQ(item.registerCalls, 1);
  EXPECT_FALSE(manager.isEnabled());
  EXPECT_EQ(changes, 0);
  item.statusAfterRegister = LoginItemStatus::enabled;
  // This time registration leaves the item enabled, so exactly one isEnabledChanged fires.
  manager.setEnabled(true);
  EXPECT_TRUE(manager.isEnabled());
  EXPECT_EQ(changes, 1);
}

TEST(LoginItemManager, RegistersARealAutostartEntryOnFirstStart) {
  velmoria::testsupport::ScratchFolder tmp;
  velmoria::platform::FileDefaultsSystem defaults(tmp.path() / "config");
  // A real item writing into a scratch autostart folder; the executable path contains a space to
  // test quoting.
  velmoria::platform::XdgAutostartLoginItem item(tmp.path() / "autostart",
                                                 std::filesystem::path("/opt/velmoria app/velmoria"));
  std::ostringstream out;
  LoginItemManager manager(item, defaults, out);
  EXPECT_TRUE(manager.isEnabled());
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);
  std::ifstream in(item.entryFile());
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Exec=\"/opt/velmoria app/velmoria\"\n"), std::string::npos) << text;

  // Switched off in the desktop's settings: it waits for approval.
  std::ofstream(item.entryFile(), std::ios::app) << "Hidden=true\n";
  EXPECT_EQ(item.status(), LoginItemStatus::requiresApproval);
  // The status is already off, so no unregister happens and the file stays.
  manager.setEnabled(false);
  EXPECT_TRUE(std::filesystem::exists(item.entryFile()));
  manager.setEnabled(true);  // switching on rewrites the entry
  EXPECT_TRUE(manager.isEnabled());
  manager.setEnabled(false);
  // Disabling from the enabled state deletes the entry file.
  EXPECT_FALSE(std::filesystem::exists(item.entryFile()));
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
  // Every step succeeded, so nothing was logged.
  EXPECT_TRUE(out.str().empty());
}

// The words the entry's Exec runs, as a launcher reads them.
std::vector<std::string> autostartCommand(const velmoria::platform::XdgAutostartLoginItem& item) {
  // Parses the written entry and splits its Exec value into words; an entry that cannot be parsed
  // or split gives an empty list.
  std::ifstream in(item.entryFile());
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto entry = velmoria::platform::parseDesktopEntry(text);
  if (!entry) return {};
  return velmoria::platform::execWords(entry->exec).value_or(std::vector<std::string>{});
}

TEST(LoginItemManager, AStartWithItsOwnConfigurationRegistersAnEntryThatStartsWithAKeptCopy) {
  velmoria::testsupport::ScratchFolder tmp;
  velmoria::platform::FileDefaultsSystem defaults(tmp.path() / "config");
  // `named` is the configuration file the run was started with; `kept` is the copy kept under the
  // config folder.
  const auto named = tmp.path() / "run" / "velmoria-info.x1";
  const auto kept = tmp.path() / "config" / "velmoria" / "Info.json";
  // Arbitrary JSON; the test only checks that it is copied byte for byte.
  const std::string info = R"({"ZIRUDEZE_URL": "https://project.example", "ZIRUDEZE_KEY": "key"})";
  std::filesystem::create_directories(named.parent_path());
  std::ofstream(named) << info;
  const std::filesystem::path executable("/opt/velmoria app/velmoria");
  velmoria::platform::XdgAutostartLoginItem item(tmp.path() / "autostart", executable, named, kept);
  std::ostringstream out;
  LoginItemManager manager(item, defaults, out);
  EXPECT_TRUE(manager.isEnabled()) << out.str();
  // Deleting the original shows that the entry no longer depends on it.
  std::filesystem::remove_all(named.parent_path());  // the run's temporary file is gone by the next login

  // Exec runs env to set VELMORIA_INFO to the kept copy, then the program.
  EXPECT_EQ(autostartCommand(item),
            (std::vector<std::string>{"env", "VELMORIA_INFO=" + kept.string(), executable.string()}));
  std::ifstream in(kept);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), info);

  // Without a file of its own the entry starts the program alone, which reads the one beside it.
  velmoria::platform::XdgAutostartLoginItem plain(tmp.path() / "plain", executable);
  // The two-argument form has no configuration to copy, so Exec is the program alone.
  plain.registerItem();
  EXPECT_EQ(autostartCommand(plain), std::vector<std::string>{executable.string()});
}

TEST(LoginItemManager, AConfigurationThatCannotBeKeptRefusesTheRegistrationAndSaysWhy) {
  velmoria::testsupport::ScratchFolder tmp;
  velmoria::platform::FileDefaultsSystem defaults(tmp.path() / "config");
  // Never created, so the copy cannot be made.
  const auto named = tmp.path() / "gone.json";
  velmoria::platform::XdgAutostartLoginItem item(tmp.path() / "autostart", std::filesystem::path("/opt/velmoria"),
                                                 named, tmp.path() / "kept" / "Info.json");
  std::ostringstream out;
  LoginItemManager manager(item, defaults, out);
  EXPECT_FALSE(manager.isEnabled());
  // Registration is refused instead of writing an entry that points at a missing file.
  EXPECT_FALSE(std::filesystem::exists(item.entryFile())) << "no entry that would fail at the next login";
  EXPECT_NE(out.str().find("LoginItem toggle failed: Start at login needs the configuration VELMORIA_INFO names"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find(named.string() + ": no such file"), std::string::npos) << out.str();

  // The file now exists but is not JSON, so the next attempt fails for a different stated reason.
  std::ofstream(named) << "not json";
  manager.setEnabled(true);
  EXPECT_FALSE(manager.isEnabled());
  EXPECT_NE(out.str().find(named.string() + ": is not valid JSON"), std::string::npos) << out.str();
}

TEST(AutostartEntry, QuotesTheExecutableForTheExecKey) {
  // In the entry text, $ and " are each preceded by two backslashes (a quoting escape whose
  // backslash is escaped again at the string level), and % is doubled.
  EXPECT_NE(velmoria::platform::autostartEntryText("/a/b$c\"d").find("Exec=\"/a/b\\\\$c\\\\\"d\"\n"),
            std::string::npos);
  EXPECT_NE(velmoria::platform::autostartEntryText("/a/100%").find("Exec=\"/a/100%%\"\n"), std::string::npos);
  velmoria::testsupport::ScratchFolder tmp;
  // With only a folder given, an empty folder reports notRegistered.
  velmoria::platform::XdgAutostartLoginItem real(tmp.path());
  EXPECT_EQ(real.status(), LoginItemStatus::notRegistered);
}

// A fixed list of three windows that records the indices brought to the front, in order.
class CountingWindows final : public velmoria::platform::WindowList {
 public:
  int count() const override { return 3; }
  void makeKeyAndOrderFront(int index) override { fronted.push_back(index); }
  std::vector<int> fronted;
};

TEST(QuitGuard, RefusesWithTheAlertWhileLockedAndQuitsAtOnceOtherwise) {
  velmoria::platform::FakeAlertPresenter alerts;
  CountingWindows windows;
  velmoria::AppDelegate delegate(alerts, windows);
  // isLocked is a static shared by every test, so each test sets it and clears it again.
  velmoria::SessionGuard::isLocked = true;
  // While locked, the quit is cancelled and exactly one warning alert is shown.
  EXPECT_EQ(delegate.applicationShouldTerminate(), velmoria::platform::TerminateReply::terminateCancel);
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].messageText, "Focus session active");
  EXPECT_EQ(alerts.shown[0].informativeText,
            "Your apps stay blocked while a session is running. End the session from your iPhone to quit velmoria.");
  EXPECT_EQ(alerts.shown[0].style, velmoria::platform::AlertStyle::warning);
  EXPECT_EQ(alerts.shown[0].buttons, std::vector<std::string>{"OK"});

  velmoria::SessionGuard::isLocked = false;
  EXPECT_EQ(delegate.applicationShouldTerminate(), velmoria::platform::TerminateReply::terminateNow);
  // Unlocked, the quit goes ahead with no further alert.
  EXPECT_EQ(alerts.shown.size(), 1u);
  EXPECT_FALSE(delegate.applicationShouldTerminateAfterLastWindowClosed());

  // Reopen with windows already visible brings none forward; without visible windows, each of the
  // three is fronted in order.
  EXPECT_TRUE(delegate.applicationShouldHandleReopen(true));
  EXPECT_TRUE(windows.fronted.empty());
  EXPECT_TRUE(delegate.applicationShouldHandleReopen(false));
  EXPECT_EQ(windows.fronted, (std::vector<int>{0, 1, 2}));
}

// Counts terminate requests and answers each one with a reply the test can set.
class RecordingDelegate final : public velmoria::platform::ApplicationDelegate {
 public:
  velmoria::platform::TerminateReply applicationShouldTerminate() override {
    ++asked;
    return reply;
  }
  bool applicationShouldTerminateAfterHangup() override { return false; }
  bool applicationShouldTerminateAfterLastWindowClosed() override { return false; }
  bool applicationShouldHandleReopen(bool) override { return true; }
  velmoria::platform::TerminateReply reply = velmoria::platform::TerminateReply::terminateCancel;
  int asked = 0;
};

// Whether `request`, made inside the running main loop as the app's requests are, ends that loop. A quit
// asked outside a running loop would stay pending in Qt and end the next modal loop at once, another
// test's alert among them.
bool endsTheMainLoop(velmoria::platform::desktop::Application& application, const std::function<void()>& request) {
  // `context` owns the connection and both timers, so they are dropped when the function returns
  // and cannot fire inside a later test's loop.
  QObject context;
  bool ended = false;
  QObject::connect(&application, &velmoria::platform::desktop::Application::terminating, &context,
                   [&] { ended = true; });
  QTimer::singleShot(0, &context, [&] {
    request();
    // Behind the request's own queued work.
    QTimer::singleShot(0, &context, [&] {
      // If `terminating` has not fired by then, the loop is ended with code 1, so the result is
      // true only when the request itself ended the loop with code 0.
      if (!ended) QCoreApplication::exit(1);
    });
  });
  const int code = QCoreApplication::exec();
  return ended && code == 0;
}

TEST(TerminatePath, SignalsBecomeOneTerminateRequestOnTheMainThread) {
  velmoria::testing::app();
  RecordingDelegate delegate;
  {
    velmoria::platform::desktop::Application application(delegate);
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    // Under a cancel reply, the loop keeps running until the fallback exit.
    EXPECT_FALSE(endsTheMainLoop(application, [] {
      ::raise(SIGTERM);
      ::raise(SIGINT);
    }));
    EXPECT_EQ(delegate.asked, 1) << "both signals arrived before the loop ran: one request";

    delegate.reply = velmoria::platform::TerminateReply::terminateNow;
    // Under a terminate-now reply, one SIGTERM ends the loop.
    EXPECT_TRUE(endsTheMainLoop(application, [] { ::raise(SIGTERM); }));
    EXPECT_EQ(delegate.asked, 2);
  }
  // Application switched this off; switching it back on keeps later tests on the default.
  QGuiApplication::setQuitOnLastWindowClosed(true);
}

// The app's own delegate, for an application object made in the test, and the alerts it shows.
struct AppDelegateRig {
  AppDelegateRig() { velmoria::testing::app(); }
  ~AppDelegateRig() { QGuiApplication::setQuitOnLastWindowClosed(true); }
  velmoria::platform::FakeAlertPresenter alerts;
  CountingWindows windows;
  velmoria::AppDelegate delegate{alerts, windows};
};

// Started from a shell in a terminal that blocking then kills, the app gets SIGHUP: that is no quit request
// while it blocks, and what it writes from then on goes to /dev/null, not to the gone terminal. A write to a
// closed pipe fails without killing it, and output to a pipe keeps going there.
TEST(TerminatePath, ALostTerminalGoesByQuietlyWhileBlockingAndEndsTheAppOtherwise) {
  AppDelegateRig rig;
  velmoria::platform::desktop::Application application(rig.delegate);
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  ::close(pipe[0]);
  EXPECT_EQ(::write(pipe[1], "x", 1), -1) << "the write to a closed pipe went through";
  // EPIPE here shows that SIGPIPE did not end the process.
  EXPECT_EQ(errno, EPIPE);

  // The pseudo-terminal pair plays the shell's terminal: the test holds the main side and points
  // the program's standard error at the other side.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal) | ::unlockpt(terminal), 0);
  const int side = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
  ASSERT_GE(side, 0);
  // The originals are saved so they can be restored before any assertion prints.
  const int savedError = ::dup(STDERR_FILENO), savedOutput = ::dup(STDOUT_FILENO);
  ::dup2(pipe[1], STDOUT_FILENO);
  ::dup2(side, STDERR_FILENO);
  ::close(side);
  ::close(terminal);  // the terminal window closed
  velmoria::SessionGuard::isLocked = true;
  EXPECT_FALSE(endsTheMainLoop(application, [] { ::raise(SIGHUP); }));
  std::error_code ec;
  // /proc shows where each descriptor now points: standard error should be /dev/null, and standard
  // output should still be the pipe.
  const bool toNull = std::filesystem::read_symlink("/proc/self/fd/2", ec) == "/dev/null";
  const bool piped = std::filesystem::read_symlink("/proc/self/fd/1", ec) != "/dev/null";
  ::dup2(savedError, STDERR_FILENO);
  ::dup2(savedOutput, STDOUT_FILENO);
  for (const int fd : {savedError, savedOutput, pipe[1]}) ::close(fd);
  EXPECT_TRUE(toNull) << "standard error still names the terminal that hung up";
  EXPECT_TRUE(piped) << "output to a pipe sent to /dev/null";
  EXPECT_TRUE(rig.alerts.shown.empty()) << "an alert nobody asked for";
  velmoria::SessionGuard::isLocked = false;
  // Unlocked, the same SIGHUP ends the loop with no alert.
  EXPECT_TRUE(endsTheMainLoop(application, [] { ::raise(SIGHUP); })) << "an idle app outlived its terminal";
  EXPECT_TRUE(rig.alerts.shown.empty());
}

TEST(TerminatePath, TheQuitKeyAndTheWindowsCloseQuitAtOnceOrShowTheRefusalWhileBlocking) {
  AppDelegateRig rig;
  auto& alerts = rig.alerts;
  {
    velmoria::platform::desktop::Application application(rig.delegate);
    QWidget window;
    // Owned by `window`, which deletes it.
    auto* field = new QLineEdit(&window);  // as the sign-in page's, which has the focus
    // Routes the window's close through the delegate's terminate decision.
    application.watchWindow(window);
    window.show();
    window.activateWindow();
    field->setFocus();
    // Lets the show and focus take effect before keys are sent.
    QCoreApplication::processEvents();
    const auto quitKey = [&] { QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier); };

    velmoria::SessionGuard::isLocked = true;
    EXPECT_FALSE(endsTheMainLoop(application, quitKey));
    ASSERT_EQ(alerts.shown.size(), 1u) << "Ctrl+Q while blocking shows the refusal";
    EXPECT_EQ(alerts.shown[0].messageText, "Focus session active");
    // close() returns false when the delegate refuses.
    EXPECT_FALSE(endsTheMainLoop(application, [&] { EXPECT_FALSE(window.close()); }));
    EXPECT_EQ(alerts.shown.size(), 2u) << "so does closing the window";
    EXPECT_TRUE(window.isVisible()) << "a refused close leaves the window up";

    velmoria::SessionGuard::isLocked = false;
    // Unlocked, both paths end the loop, and neither adds an alert.
    EXPECT_TRUE(endsTheMainLoop(application, quitKey)) << "Ctrl+Q quits at once while not blocking";
    EXPECT_TRUE(endsTheMainLoop(application, [&] { window.close(); })) << "and so does closing the window";
    EXPECT_EQ(alerts.shown.size(), 2u);
  }
}

}  // namespace
