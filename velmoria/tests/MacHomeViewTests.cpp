// The home screen over platform fakes, a manual clock and the fake backend.
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "HomeTestSupport.hpp"
#include "ScreenTestSupport.hpp"
#include "velmoria/AppPickerView.hpp"
#include "velmoria/HomeControls.hpp"
#include "velmoria/HomeTexts.hpp"
#include "velmoria/MacHomeView.hpp"
#include "velmoria/RingAnimator.hpp"
#include "velmoria/ScreenWidgets.hpp"
#include "velmoria/SessionGuard.hpp"
#include "velmoria/SessionViewModel.hpp"
#include "velmoria/WebBlocklistView.hpp"

using namespace std::chrono_literals;
using State = velmoria::TransparentProxyManager::State;
using velmoria::Appearance;
using velmoria::MacHomeView;
using velmoria::SelectionRow;
using velmoria::SessionViewModel;
using velmoria::testing::processFor;
using velmoria::testing::processUntil;
using velmoria::testsupport::ScriptedResponse;
namespace Theme = velmoria::Theme;

namespace {

class HomeTest : public ::testing::Test, protected velmoria::testing::AppFixture {
 protected:
  HomeTest() {
    signIn(*client);
    appState.setLoggedIn(true);
    addMode("strict", true);
    addMode("free", false);
    // Because `context` is a member of HomeTest, it is destroyed before the AppFixture base and
    // its blocker, which drops this lambda before the objects it reads go. On activation the
    // proxy's flag is still false, and on deactivation it is still true, when blocking switches
    // first; either way the entry reads "before filter".
    QObject::connect(&blocker, &velmoria::MacBlocker::isActiveChanged, &context, [this](bool active) {
      // Whether the filter had been told yet when blocking changed.
      calls.push_back(std::string(active ? "activate" : "deactivate") +
                      (proxy.sessionActive() == active ? " after filter" : " before filter"));
    });
  }

  // Shows the screen and waits for its first refresh.
  MacHomeView& show() {
    // Each call builds a fresh view and replaces the previous one, which is destroyed with its
    // timers.
    home = std::make_unique<MacHomeView>(environment(), session);
    home->resize(540, 900);
    home->show();
    // Taking the count just before appear() makes the wait end on the first refreshFinished after
    // it, so a refresh that finished earlier, as in showRunningSession, is not mistaken for this
    // one.
    const int before = finished;
    home->appear();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros may only be used in functions
    // returning void and this one returns a reference.
    EXPECT_TRUE(processUntil([&] { return finished > before; }));
    return *home;
  }

  // One tick of the refresh timer, and its refresh to its end.
  void nextRefresh() {
    const int before = finished;
    // 15 s is the refresh interval the first test pins down, so one advance of the manual
    // scheduler fires the refresh timer exactly once.
    scheduler.advance(15s);
    // A failed ASSERT here returns from this helper only; callers that must stop wrap the helper
    // in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(processUntil([&] { return finished > before; }));
    processFor(20ms);  // what the lock change queued
  }

  // A running strict session on screen, started `ago`, after a refresh of its own.
  void showRunningSession(std::chrono::seconds ago = 60s) {
    // The start is an offset from the fixture's fixed `now`, so the default of 60 s puts the
    // session clock at one minute.
    openSession(now - ago, "strict");
    bool done = false;
    // Refreshing the model before show() means the view meets a session that is already running,
    // rather than one that starts while it is on screen.
    session.refresh([&] { done = true; });
    ASSERT_TRUE(processUntil([&] { return done; }));
    show();
    processFor(50ms);
  }

  // Five frames of the glow's pulse.
  void pulseFrames() {
    for (int frame = 0; frame < 5; ++frame) {
      // Each manual step of one pulse frame moves the glow animation by one frame, and processFor
      // delivers the repaints it requests.
      scheduler.advance(velmoria::RingAnimator::pulseFrame);
      processFor(20ms);
    }
  }

  // Ends the test's own connections before the app objects go.
  QObject context;
  SessionViewModel session{client};
  std::unique_ptr<MacHomeView> home;
  std::vector<std::string> calls;
  int finished = 0;
  // Declared after `session` and `finished`, so both exist, with the count at zero, before this
  // connection can fire.
  QMetaObject::Connection counting =
      QObject::connect(&session, &SessionViewModel::refreshFinished, [this] { ++finished; });
  // Read once from the manual scheduler at construction, so later advances do not move it; every
  // session start in the tests is an offset from it.
  const std::chrono::system_clock::time_point now = scheduler.now();
};

// Sessions are queried once when the screen appears, then once per 15 s tick; after disappear() no
// timer of the screen is left on the scheduler and a minute passes without a query.
TEST_F(HomeTest, RefreshesWhenShownThenEvery15SecondsAndNeverAfterRemoval) {
  show();
  EXPECT_EQ(sessionQueries(), 1u);
  // One second short of the interval, so the count must stay at one.
  scheduler.advance(14s);
  processFor(30ms);
  EXPECT_EQ(sessionQueries(), 1u);
  nextRefresh();
  EXPECT_EQ(sessionQueries(), 2u);
  nextRefresh();
  EXPECT_EQ(sessionQueries(), 3u);
  EXPECT_FALSE(proxy.sessionActive());

  home->disappear();
  scheduler.advance(60s);
  processFor(100ms);
  EXPECT_EQ(sessionQueries(), 3u);
  // Zero active timers shows that disappear() stopped the refresh timer rather than merely
  // ignoring its ticks.
  EXPECT_EQ(scheduler.activeTimerCount(), 0);
}

TEST_F(HomeTest, LockChangesSwitchBlockingFirstThenTheFilter) {
  show();
  EXPECT_FALSE(home->isLocked());
  EXPECT_EQ(home->titleText(), QStringLiteral("Hey there 👋"));
  EXPECT_TRUE(velmoria::HomeTexts::quotes().contains(home->subtitleText()));

  // Started 15 s less than two hours before `now`, and nextRefresh advances the clock 15 s, so at
  // the refresh the elapsed time is exactly 2 h and the title reads "2:00:00".
  const auto id = openSession(now + 15s - 2h, "strict");
  nextRefresh();
  EXPECT_TRUE(home->isLocked());
  EXPECT_TRUE(blocker.isActive());
  EXPECT_TRUE(velmoria::SessionGuard::isLocked);
  EXPECT_TRUE(proxy.sessionActive());
  EXPECT_EQ(home->titleText(), QStringLiteral("2:00:00"));
  EXPECT_EQ(home->subtitleText(), QStringLiteral("Focus is active — stay locked in."));
  EXPECT_EQ(home->findChild<velmoria::StatusPill*>("statusPill")->text(), QStringLiteral("Focus active"));

  // Ending at `now`, which the scheduler has already passed, leaves no running session at the next
  // refresh.
  endSession(id, now);
  nextRefresh();
  EXPECT_FALSE(blocker.isActive());
  EXPECT_FALSE(proxy.sessionActive());
  // Both entries read "before filter": the blocker's flag changed while the proxy still held its
  // old value, so blocking switches first in both directions and the filter is told second.
  EXPECT_EQ(calls, (std::vector<std::string>{"activate before filter", "deactivate before filter"}));
  EXPECT_EQ(home->findChild<velmoria::StatusPill*>("statusPill")->text(), QStringLiteral("Following along"));
}

TEST_F(HomeTest, ASessionOfANonBlockingModeNeverBlocksNotEvenWhileItsModeIsSlow) {
  show();
  openSession(now - 10min, "free");
  // The next "modes" query is answered 300 ms late with block_on_mac false, so the refresh runs
  // while the mode's blocking flag is still unknown.
  database.failNext("modes", ScriptedResponse::json(200, R"([{"block_on_mac":false}])").after(300ms));
  nextRefresh();
  ASSERT_TRUE(session.activeSession());
  EXPECT_FALSE(home->isLocked());
  EXPECT_TRUE(calls.empty());
  // Every sweep is recorded in workspace.sweeps, so an empty list means no sweep ran at all.
  EXPECT_EQ(workspace.sweeps, std::vector<bool>{}) << "nothing was terminated";
  EXPECT_EQ(home->findChild<velmoria::StatusPill*>("statusPill")->text(), QStringLiteral("Following along"));
}

// A session that is already running when the screen appears is shown locked at once: the proxy is
// told, the blocker is not switched, and the clock and ring start at their final state.
TEST_F(HomeTest, ShownLockedTellsTheFilterAndStartsTheClockButActivatesNothing) {
  openSession(now - 3599s, "strict");
  bool done = false;
  session.refresh([&] { done = true; });
  ASSERT_TRUE(processUntil([&] { return done; }));
  show();
  EXPECT_TRUE(home->isLocked());
  EXPECT_TRUE(proxy.sessionActive());
  EXPECT_TRUE(calls.empty()) << "blocking that is on stays on; showing switches nothing";
  // 3599 s is one second below an hour, so the clock still uses the minutes-and-seconds form.
  EXPECT_EQ(home->titleText(), QStringLiteral("59:59"));
  // With no processFor after the advance, the title must change within the scheduler's advance
  // itself; 3600 s switches the clock to "1:00:00".
  scheduler.advance(1s);
  EXPECT_EQ(home->titleText(), QStringLiteral("1:00:00"));
  EXPECT_EQ(home->ringState().arcProgress, 1.0);
}

// Which widgets repaint, by object name.
class PaintLog final : public QObject {
 public:
  // Counts are keyed by object name, so only widgets with distinct names can be told apart.
  std::map<QString, int> paints;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints[watched->objectName()];
    // The base filter returns false, so the paint still reaches the widget and is only counted
    // here.
    return QObject::eventFilter(watched, event);
  }
};

TEST_F(HomeTest, TheGlowsPulseRepaintsTheRingAloneNotTheTextsAroundIt) {
  ASSERT_NO_FATAL_FAILURE(showRunningSession());
  PaintLog log;
  for (const char* name : {"ring", "explanation", "blockedAppsSummary"})
    home->findChild<QWidget*>(name)->installEventFilter(&log);
  pulseFrames();
  // At least three of the five frames must repaint the ring, which leaves room for frames that are
  // merged.
  EXPECT_GE(log.paints["ring"], 3);
  EXPECT_EQ(log.paints["explanation"], 0) << "the explanation under the ring was drawn again";
  EXPECT_EQ(log.paints["blockedAppsSummary"], 0);
}

TEST_F(HomeTest, TheRingRestsWhileAShieldStandsOverTheScreenAndPulsesAgainAfter) {
  ASSERT_NO_FATAL_FAILURE(showRunningSession());
  PaintLog log;
  home->findChild<QWidget*>("ring")->installEventFilter(&log);
  // Clearing the counts first makes each call report only the ring paints of its own five frames.
  const auto pulse = [&] {
    log.paints.clear();
    pulseFrames();
    return log.paints["ring"];
  };

  blocker.overlay().show("Game");
  // The overlay shown by the blocker counts as covering the home screen, and isCovered reports it.
  EXPECT_TRUE(home->isCovered());
  EXPECT_EQ(pulse(), 0) << "the glow pulsed under the shield";
  blocker.overlay().dismiss();
  EXPECT_FALSE(home->isCovered());
  EXPECT_GE(pulse(), 3) << "the glow did not pulse again once the shield went";
}

// The fade is sampled every 10 ms, more finely than its frames, so each change of opacity marks
// one frame; it must only rise, end at 1.0, and repaint the greeting while the cards below stay
// untouched.
TEST_F(HomeTest, TheLockedGradientFadesAtThirtyFramesASecondOverTheTopHalfAlone) {
  show();
  processFor(50ms);
  PaintLog log;
  home->installEventFilter(&log);
  for (const char* name : {"greetingTitle", "loginCard", "filterCard"})
    home->findChild<QWidget*>(name)->installEventFilter(&log);
  openSession(now - 1min, "strict");
  nextRefresh();
  log.paints.clear();
  int frames = 0;
  double last = home->gradientOpacity();
  // Runs one fade frame past the duration so the last frame has fired before the loop ends.
  for (auto elapsed = 0ms; elapsed < MacHomeView::gradientFadeDuration + MacHomeView::gradientFadeFrame;
       elapsed += 10ms) {
    scheduler.advance(10ms);
    if (home->gradientOpacity() != last) ++frames;
    EXPECT_GE(home->gradientOpacity(), last);
    last = home->gradientOpacity();
  }
  processFor(20ms);
  EXPECT_EQ(home->gradientOpacity(), 1.0);
  EXPECT_GE(frames, 12);
  EXPECT_LE(frames, 17);
  EXPECT_GE(log.paints["greetingTitle"], 1) << "the top half was not redrawn";
  for (const char* name : {"loginCard", "filterCard"})
    EXPECT_EQ(log.paints[name], 0) << name << " below the gradient was redrawn";
}

// The locked colour at `strength` over the screen's background, as the gradient's row shows it.
QColor gradientRow(Appearance a, double strength) {
  const QColor top = a == Appearance::dark ? Theme::blue800() : Theme::blue100();
  const QColor under = Theme::background.resolve(a);
  const auto mix = [&](int t, int b) { return static_cast<int>(std::lround(t * strength + b * (1 - strength))); };
  return QColor(mix(top.red(), under.red()), mix(top.green(), under.green()), mix(top.blue(), under.blue()));
}

TEST_F(HomeTest, TheGradientShowsTheSchemeHeightAndStrengthOfTheMomentUnderTheGlowsFrames) {
  show();
  home->setColorScheme(Appearance::light);
  processFor(50ms);
  // Samples column 4 of a rendering over magenta, at the given row.
  const auto colourAt = [&](int y) { return velmoria::testing::renderOver(*home, Qt::magenta).pixelColor(4, y); };
  openSession(now - 1min, "strict");
  nextRefresh();
  scheduler.advance(MacHomeView::gradientFadeDuration / 2);
  processFor(20ms);
  const double halfway = home->gradientOpacity();
  // Bounds the opacity away from both ends, so the half-way colour can be told apart from the
  // unlocked and the fully faded one.
  ASSERT_GT(halfway, 0.2);
  ASSERT_LT(halfway, 0.8);
  EXPECT_TRUE(velmoria::testing::closeTo(colourAt(0), gradientRow(Appearance::light, halfway), 3)) << "half faded in";
  scheduler.advance(MacHomeView::gradientFadeDuration);
  // The pulse frames give the screen repaints, so the capture shows its current state.
  pulseFrames();
  EXPECT_TRUE(velmoria::testing::closeTo(colourAt(0), gradientRow(Appearance::light, 1), 3)) << "faded in";
  home->setColorScheme(Appearance::dark);
  pulseFrames();
  EXPECT_TRUE(velmoria::testing::closeTo(colourAt(0), gradientRow(Appearance::dark, 1), 3)) << "in the dark scheme";

  // Below the middle of the screen as it was, within the top half once it is taller.
  const int y = 520;
  EXPECT_TRUE(velmoria::testing::closeTo(colourAt(y), gradientRow(Appearance::dark, 0), 1));
  home->resize(540, 1400);
  processFor(50ms);
  pulseFrames();
  EXPECT_TRUE(velmoria::testing::closeTo(colourAt(y), gradientRow(Appearance::dark, 1 - (y + 0.5) / 700), 3))
      << "the gradient ends where it did before";
}

TEST_F(HomeTest, TheGradientsFadeLeavesTheScrollBarAloneWhichHidesWhatIsUnderIt) {
  show();
  home->resize(540, 560);  // too short for its column: the scroll bar shows
  processFor(50ms);
  QScrollBar* bar = home->findChild<QScrollArea*>("homeScroll")->verticalScrollBar();
  ASSERT_TRUE(bar->isVisible());
  // The bar is rendered alone into a transparent image: if every pixel comes out fully opaque, the
  // bar covers its whole area and hides whatever the gradient draws beneath it.
  QImage alone(bar->size(), QImage::Format_ARGB32_Premultiplied);
  alone.fill(Qt::transparent);
  bar->render(&alone, QPoint(), QRegion(), QWidget::DrawChildren);
  for (int y = 0; y < alone.height(); ++y)
    for (int x = 0; x < alone.width(); ++x)
      ASSERT_EQ(qAlpha(alone.pixel(x, y)), 255) << "the gradient shows through the scroll bar at " << x << "," << y;

  PaintLog log;
  // Named so that PaintLog can key its paints.
  bar->setObjectName("bar");
  bar->installEventFilter(&log);
  home->findChild<QWidget*>("greetingTitle")->installEventFilter(&log);
  openSession(now - 1min, "strict");
  nextRefresh();
  log.paints.clear();
  // One fade frame per step, with processFor delivering that frame's repaints before the next
  // step.
  for (auto elapsed = 0ms; elapsed < MacHomeView::gradientFadeDuration; elapsed += MacHomeView::gradientFadeFrame) {
    scheduler.advance(MacHomeView::gradientFadeFrame);
    processFor(5ms);
  }
  // At least five title repaints prove that the fade drew, so zero paints of the bar are
  // meaningful.
  EXPECT_GE(log.paints["greetingTitle"], 5);
  EXPECT_EQ(log.paints["bar"], 0) << "every frame of the fade redrew the scroll bar";
}

// When the lock comes while the overlay covers the screen, the gradient and the ring are at 1.0 as
// soon as the refresh is done, with no fade to wait for.
TEST_F(HomeTest, LockingUnderAShieldEndsTheTransitionsAtOnce) {
  show();
  processFor(50ms);
  openSession(now - 1min, "strict");
  blocker.overlay().show("Game");
  const int before = finished;
  // Calls the refresh directly instead of waiting for the timer, so the overlay is already up when
  // the lock arrives.
  home->refreshSession();
  ASSERT_TRUE(processUntil([&] { return finished > before; }));
  processFor(20ms);
  ASSERT_TRUE(home->isLocked());
  ASSERT_TRUE(home->isCovered());
  EXPECT_EQ(home->gradientOpacity(), 1.0);
  EXPECT_EQ(home->ringState().arcProgress, 1.0);
}

TEST_F(HomeTest, TheClockTicksWithoutALayoutPassOfTheScreen) {
  // 3601 s shows "1:00:01", so the next tick changes only digits and keeps the text's form.
  showRunningSession(3601s);
  velmoria::testing::EventCount requests(QEvent::LayoutRequest);
  // Counts layout requests on every ancestor of the title, from its parent up to the top-level
  // window.
  for (QWidget* w = home->findChild<QWidget*>("greetingTitle")->parentWidget(); w != nullptr; w = w->parentWidget())
    w->installEventFilter(&requests);
  const QString before = home->titleText();
  scheduler.advance(1s);
  processFor(30ms);
  EXPECT_NE(home->titleText(), before);
  EXPECT_EQ(requests.count, 0) << "every second a layout pass of the whole screen for digits of the same width";
}

// A start in the future clamps the clock to zero, and the clock then counts from when the lock
// began.
TEST_F(HomeTest, TheClockStartsAtZeroForAStartInTheFuture) {
  show();
  openSession(now + 90s, "strict");
  nextRefresh();
  EXPECT_TRUE(home->isLocked());
  EXPECT_EQ(home->titleText(), QStringLiteral("00:00"));
  scheduler.advance(1s);
  EXPECT_EQ(home->titleText(), QStringLiteral("00:01"));
  // A newer session under the same lock does not restart the clock.
  openSession(now + 95s, "strict");
  nextRefresh();
  // The clock had reached 1 s and nextRefresh adds 15 s, so 16 shows that the newer session's
  // later start did not reset it.
  EXPECT_EQ(home->elapsedSeconds(), 16);
}

// Locking closes both picker sheets; the app added afterwards is terminated once across the two
// sweeps, each of which records true.
TEST_F(HomeTest, LockingWithThePickerOpenClosesBothSheetsAndSweepsAfterActivating) {
  show();
  blocklist.toggle("org.example.Game");
  home->openAppPicker();
  home->openSitesPicker();
  ASSERT_TRUE(home->showingPicker());
  ASSERT_TRUE(home->showingSitesPicker());
  // Added after the pickers are open, so the sweeps on locking are the first that can find it.
  auto game = workspace.fake.addApp("org.example.Game", "Game");

  openSession(now - 1min, "strict");
  nextRefresh();
  EXPECT_FALSE(home->showingPicker());
  EXPECT_FALSE(home->showingSitesPicker());
  ASSERT_TRUE(processUntil([&] { return workspace.sweeps.size() >= 2; }));
  EXPECT_EQ(workspace.sweeps, (std::vector<bool>{true, true})) << "activate's own sweep, then the picker's";
  EXPECT_EQ(game->terminateCalls, 1);
}

// Accepting the picker while nothing is locked closes it without any sweep.
TEST_F(HomeTest, ClosingThePickerSweepsOnlyWhileBlocking) {
  show();
  home->openAppPicker();
  ASSERT_NE(home->appPicker(), nullptr);
  home->appPicker()->accept();
  processFor(30ms);
  EXPECT_FALSE(home->showingPicker());
  EXPECT_TRUE(workspace.sweeps.empty()) << "the sweep does nothing while blocking is off";
}

// Row subtitles and the summary follow the blocklists live, with singular and plural forms; once
// locked, the rows are disabled, show the locked text, and both open calls do nothing.
TEST_F(HomeTest, LockedRowsAreDisabledAndTheirActionsGuarded) {
  blocklist.toggle("org.example.Game");
  ASSERT_TRUE(webBlocklist.add("example.org"));
  ASSERT_TRUE(webBlocklist.add("example.net"));
  show();
  auto* apps = home->findChild<SelectionRow*>("appsRow");
  auto* sites = home->findChild<SelectionRow*>("sitesRow");
  EXPECT_EQ(apps->subtitle(), QStringLiteral("1 app selected"));
  EXPECT_EQ(sites->subtitle(), QStringLiteral("2 sites selected"));
  EXPECT_EQ(home->findChild<QLabel*>("blockedAppsSummary")->text(), QStringLiteral("Blocking 1 app"));
  blocklist.toggle("org.example.Editor");
  EXPECT_EQ(apps->subtitle(), QStringLiteral("2 apps selected"));
  EXPECT_EQ(home->findChild<QLabel*>("blockedAppsSummary")->text(), QStringLiteral("Blocking 2 apps"));

  openSession(now - 1min, "strict");
  nextRefresh();
  ASSERT_TRUE(home->isLocked());
  EXPECT_FALSE(apps->isEnabled());
  EXPECT_FALSE(sites->isEnabled());
  EXPECT_EQ(apps->subtitle(), QStringLiteral("Locked while your session is active"));
  EXPECT_EQ(sites->subtitle(), QStringLiteral("Locked while your session is active"));
  home->openAppPicker();
  home->openSitesPicker();
  EXPECT_FALSE(home->showingPicker());
  EXPECT_FALSE(home->showingSitesPicker());
  // No picker is even created while locked.
  EXPECT_EQ(home->appPicker(), nullptr);
}

// Each manager state maps to a subtitle on the card and a page of the stacked control; a failure
// with an empty message shows an empty subtitle, and any other message is shown verbatim.
TEST_F(HomeTest, TheFilterCardFollowsTheManagersState) {
  show();
  auto* card = home->findChild<velmoria::SettingsCard*>("filterCard");
  auto* control = home->findChild<QStackedWidget*>("filterControl");
  auto* enable = home->findChild<QPushButton*>("enableFilterButton");
  const auto shows = [&](QWidget* widget) {
    // A widget counts as shown when it is the current page or lies inside it.
    return control->currentWidget()->isAncestorOf(widget) || control->currentWidget() == widget;
  };
  struct Expectation {
    State state;
    QString subtitle;
    const char* control;
  };
  for (const auto& [state, subtitle, name] : std::vector<Expectation>{
           {State::idle(), "Block distracting sites during focus sessions", "enableFilterButton"},
           {State::installing(), "Setting up the on-device filter…", "filterSpinner"},
           {State::needsApproval(), "Approve the filter: sudo scripts/install-filter", "enableFilterButton"},
           {State::ready(), "On during your focus sessions", "filterReady"},
           {State::running(), "Blocking sites now", "filterRunning"},
           {State::failed(""), "", "enableFilterButton"},
           {State::failed("Aktivierung fehlgeschlagen: nope"), "Aktivierung fehlgeschlagen: nope",
            "enableFilterButton"},
       }) {
    proxy.setState(state);
    EXPECT_EQ(card->subtitle(), subtitle);
    EXPECT_TRUE(shows(home->findChild<QWidget*>(name))) << name;
  }
  // Clicking enable from needsApproval moves the manager to installing and sends exactly one new
  // extension request.
  const auto before = extensions.requests().size();
  proxy.setState(State::needsApproval());
  enable->click();
  EXPECT_EQ(proxy.state(), State::installing());
  EXPECT_EQ(extensions.requests().size(), before + 1);
}

// The switch reflects the reported registration status: enabled reads as on, and a registration
// that still needs approval reads as off.
TEST_F(HomeTest, TheStartAtLoginSwitchShowsWhatTheRegistrationReports) {
  loginService.current = velmoria::platform::LoginItemStatus::enabled;
  show();
  auto* toggle = home->findChild<velmoria::ToggleSwitch*>("loginSwitch");
  EXPECT_TRUE(toggle->isOn()) << "read again when shown";
  toggle->click();
  EXPECT_EQ(loginService.unregisterCalls, 1);
  EXPECT_FALSE(toggle->isOn());
  loginService.statusAfterRegister = velmoria::platform::LoginItemStatus::requiresApproval;
  toggle->click();
  EXPECT_EQ(loginService.registerCalls, 1);
  EXPECT_FALSE(toggle->isOn()) << "awaiting approval is not on";
  EXPECT_FALSE(loginItem.isEnabled());
}

// Sign-out turns blocking off while the model still holds its session, then clears the model, and
// with the logout held back no refresh may start until the sign-out is done.
TEST_F(HomeTest, SignOutStopsFollowingThenUnblocksResetsAndSignsOut) {
  show();
  openSession(now - 1min, "strict");
  nextRefresh();
  ASSERT_TRUE(blocker.isActive());
  // Tied to `context`, so this second recorder is dropped together with the fixture's first one.
  QObject::connect(&blocker, &velmoria::MacBlocker::isActiveChanged, &context, [this](bool) {
    calls.push_back(session.activeSession() ? "deactivate before reset" : "deactivate after reset");
  });
  // Delaying the logout by 400 ms keeps it in flight while the scheduler passes a whole refresh
  // interval.
  service.setDelay("logout", 400ms);
  const auto queries = sessionQueries();
  home->signOut();
  EXPECT_FALSE(blocker.isActive());
  EXPECT_FALSE(session.activeSession());
  // The status resets to an em dash.
  EXPECT_EQ(session.status(), QStringLiteral("\u2014"));
  EXPECT_EQ(calls.back(), "deactivate before reset");
  // While the backend is still signing out, no refresh starts that could follow the session again.
  const int refreshes = finished;
  scheduler.advance(15s);
  processFor(100ms);
  EXPECT_EQ(finished, refreshes);
  EXPECT_EQ(sessionQueries(), queries);
  EXPECT_EQ(session.status(), QStringLiteral("\u2014"));
  // Only once the delayed logout completes does the app state leave the logged-in state.
  ASSERT_TRUE(processUntil([&] { return !appState.isLoggedIn(); }));
  EXPECT_FALSE(blocker.isActive());
  EXPECT_FALSE(proxy.sessionActive());
  EXPECT_FALSE(client->auth()->currentSession());
}

// Under an hour the clock is minutes and seconds padded to two digits, from 3600 s it gains an
// unpadded hour; while locked, the rows show the locked text whatever the count.
TEST(HomeTexts, CountsClocksAndFilterLines) {
  using namespace velmoria::HomeTexts;
  EXPECT_EQ(formatElapsed(0), "00:00");
  EXPECT_EQ(formatElapsed(59), "00:59");
  EXPECT_EQ(formatElapsed(3599), "59:59");
  EXPECT_EQ(formatElapsed(3600), "1:00:00");
  EXPECT_EQ(formatElapsed(36000), "10:00:00");
  EXPECT_EQ(blockedAppsSummary(0), "No apps blocked");
  EXPECT_EQ(blockedAppsSummary(1), "Blocking 1 app");
  EXPECT_EQ(blockedAppsSummary(2), "Blocking 2 apps");
  EXPECT_EQ(appsRowSubtitle(false, 0), "Tap to choose apps to block");
  EXPECT_EQ(appsRowSubtitle(false, 1), "1 app selected");
  EXPECT_EQ(appsRowSubtitle(true, 2), "Locked while your session is active");
  EXPECT_EQ(sitesRowSubtitle(false, 0), "Tap to choose websites to block");
  EXPECT_EQ(sitesRowSubtitle(false, 1), "1 site selected");
  EXPECT_EQ(sitesRowSubtitle(false, 2), "2 sites selected");
  EXPECT_EQ(sitesRowSubtitle(true, 0), "Locked while your session is active");
  EXPECT_EQ(quotes().size(), 13);
  EXPECT_EQ(quotes().front(), "Put the phone down.");
  EXPECT_EQ(quotes().back(), "Be where your hands are.");
}

}  // namespace
