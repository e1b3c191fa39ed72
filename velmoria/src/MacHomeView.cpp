/*
 * Shows the macOS home screen: a scrolling, centred column with header buttons, a greeting, a
 * status pill, a session ring, rows that open the app and site pickers, and cards for
 * start-at-login and the website filter. The view counts as locked while a session is active and
 * it blocks on the Mac. On every change of that state it drives the ring animator, the
 * elapsed-time ticker, the blocker, the proxy's session flag and a fade of the top-half gradient.
 * Session, blocklist, proxy and login-item signals lead into updateTexts, which rewrites every
 * text and control page and then the ring. appear() and disappear() bracket the timers, and
 * session changes are ignored while the view is off screen. While a full-screen overlay covers the
 * window, animations jump to their end, and the background gradient is cached in an image so the
 * ring's repaints can copy it.
 */
#include "velmoria/MacHomeView.hpp"

#include <QCoreApplication>
#include <QEasingCurve>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "velmoria/AppPickerView.hpp"
#include "velmoria/HomeControls.hpp"
#include "velmoria/HomeTexts.hpp"
#include "velmoria/LoginItemManager.hpp"
#include "velmoria/MacAppState.hpp"
#include "velmoria/MacBlocker.hpp"
#include "velmoria/MacBlocklistStore.hpp"
#include "velmoria/MacWebBlocklistStore.hpp"
#include "velmoria/PaintBands.hpp"
#include "velmoria/ScreenPalette.hpp"
#include "velmoria/ScreenWidgets.hpp"
#include "velmoria/SessionViewModel.hpp"
#include "velmoria/SymbolIcon.hpp"
#include "velmoria/TransparentProxyManager.hpp"
#include "velmoria/WebBlocklistView.hpp"

namespace velmoria {
namespace {

// Translates under the fixed context "MacHomeView", so the translations must be keyed to that
// context rather than to the caller's class.
QString localized(const char* text) { return QCoreApplication::translate("MacHomeView", text); }

// Width handed to the CentredBox that holds the whole column.
constexpr int kColumnWidth = 560;
// Width handed to the CentredBox around each selection row and settings card.
constexpr int kControlWidth = 420;

// The indices must match the order in which build() adds the pages to filterControl_: spinner 0,
// ready 1, running 2, enable 3.
enum FilterControlPage { spinnerPage, readyPage, runningPage, enablePage };

// Wraps a widget in a translucent holder with the given margins; the holder owns nothing but its
// layout, and with an empty alignment the widget takes the whole row.
QWidget* padded(QWidget* widget, int left, int top, int right, int bottom = 0, Qt::Alignment alignment = {}) {
  auto* holder = new QWidget;
  holder->setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(left, top, right, bottom);
  layout->setSpacing(0);
  layout->addWidget(widget, 0, alignment);
  return holder;
}

// The one tip string serves as both the tooltip and the accessible name; the icon itself is set
// later by restyle() so it can follow the appearance.
QToolButton* headerButton(const char* name, const QString& tip) {
  auto* button = new QToolButton;
  button->setObjectName(name);
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  button->setAutoRaise(true);
  button->setIconSize(QSize(14, 14));
  button->setCursor(Qt::PointingHandCursor);
  return button;
}

}  // namespace

// Each animator step calls updateRing(), so arc and pulse values reach the ring only through that
// callback.
MacHomeView::MacHomeView(const AppEnvironment& environment, SessionViewModel& session, QWidget* parent)
    : QWidget(parent),
      env_(environment),
      session_(session),
      animator_(environment.scheduler, [this] { updateRing(); }) {
  setObjectName("home");
  // Every pixel is painted here: what lies under the screen need not be painted first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Seeds the last known lock state so the first sessionChanged() compares against the real state;
  // the gradient starts fully shown or hidden, without a fade.
  lastLocked_ = isLocked();
  gradientOpacity_ = lastLocked_ ? 1 : 0;
  // Created here but not started; only fadeGradientTo() starts it.
  gradientTimer_ = env_.scheduler.createTimer([this] { stepGradientFade(); });
  // build() must run before restyle() and before any signal can reach updateTexts(), since both
  // dereference the widgets it creates.
  build();

  // The overlay's signal reports only later changes, so its current state is read once here.
  covered_ = env_.blocker.overlay().isPresented();
  connect(&env_.blocker.overlay(), &BlockingOverlayController::presentedChanged, this, &MacHomeView::setCovered);
  connect(&session_, &SessionViewModel::activeSessionChanged, this, &MacHomeView::sessionChanged);
  connect(&session_, &SessionViewModel::blockOnMacChanged, this, &MacHomeView::sessionChanged);
  // Blocklist, proxy and login-item changes only alter texts and control pages, never the lock
  // state.
  connect(&env_.blocklist, &MacBlocklistStore::blockedBundleIDsChanged, this, &MacHomeView::updateTexts);
  connect(&env_.webBlocklist, &MacWebBlocklistStore::domainsChanged, this, &MacHomeView::updateTexts);
  connect(&env_.proxy, &TransparentProxyManager::stateChanged, this, &MacHomeView::updateTexts);
  connect(&env_.loginItem, &LoginItemManager::isEnabledChanged, this, &MacHomeView::updateTexts);
  restyle();
}

// Stops and destroys the tick and refresh timers.
MacHomeView::~MacHomeView() { stopTimers(); }

// Both conditions are needed: an active session with blockOnMac off counts as unlocked.
bool MacHomeView::isLocked() const { return session_.activeSession().has_value() && session_.blockOnMac(); }

void MacHomeView::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea;
  scroll_->setObjectName("homeScroll");
  scroll_->setFrameShape(QFrame::NoFrame);
  // With a resizable widget the content follows the viewport width, and the horizontal bar stays
  // off.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setAttribute(Qt::WA_TranslucentBackground);
  scroll_->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll_);

  auto* content = new QWidget;
  content->setObjectName("homeContent");
  content->setAutoFillBackground(false);
  auto* centring = new QHBoxLayout(content);
  centring->setContentsMargins(0, 0, 0, 0);
  column_ = new QWidget;
  column_->setObjectName("homeColumn");
  centring->addWidget(new CentredBox(column_, kColumnWidth));
  scroll_->setWidget(content);

  auto* column = new QVBoxLayout(column_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Header.
  auto* header = new QHBoxLayout;
  // The leading stretch pushes both header buttons to the right edge.
  header->setContentsMargins(20, 16, 20, 0);
  header->setSpacing(16);
  header->addStretch(1);
  refreshButton_ = headerButton("refreshButton", localized("Aktualisieren"));
  connect(refreshButton_, &QToolButton::clicked, this, &MacHomeView::refreshSession);
  header->addWidget(refreshButton_);
  signOutButton_ = headerButton("signOutButton", localized("Abmelden"));
  connect(signOutButton_, &QToolButton::clicked, this, &MacHomeView::signOut);
  header->addWidget(signOutButton_);
  column->addLayout(header);

  // Greeting.
  auto* greeting = new QVBoxLayout;
  greeting->setContentsMargins(24, 8, 24, 0);
  greeting->setSpacing(3);
  title_ = new OneLineLabel;
  title_->setObjectName("greetingTitle");
  title_->setTextFont(screenFont(24, QFont::ExtraBold, -0.84));
  title_->setMinimumScale(0.8);
  greeting->addWidget(title_);
  subtitle_ = new QLabel;
  subtitle_->setObjectName("greetingSubtitle");
  subtitle_->setFont(screenFont(14, QFont::Normal, -0.07));
  subtitle_->setWordWrap(true);
  // Plain text keeps quotes and status strings from being read as rich text.
  subtitle_->setTextFormat(Qt::PlainText);
  greeting->addWidget(subtitle_);
  column->addLayout(greeting);

  // Status.
  column->addSpacing(28);
  pill_ = new StatusPill;
  pill_->setObjectName("statusPill");
  column->addWidget(pill_, 0, Qt::AlignHCenter);
  column->addSpacing(6);
  summary_ = new QLabel;
  summary_->setObjectName("blockedAppsSummary");
  summary_->setFont(screenFont(12, QFont::Normal, -0.06));
  summary_->setAlignment(Qt::AlignHCenter);
  summary_->setWordWrap(true);
  column->addWidget(padded(summary_, 24, 0, 24));

  // This expanding spacer and the one at the end of the column share any spare height, so the
  // session block sits vertically centred when the viewport is taller than the content.
  column->addSpacerItem(new QSpacerItem(0, 24, QSizePolicy::Minimum, QSizePolicy::Expanding));

  // Session block: the ring's frame is reserved in the column; the ring itself, whose glow spills past
  // that frame, lies over it.
  column->addSpacing(8);
  // The fixed 252×252 slot only reserves layout space; the ring is positioned over it by
  // placeRing().
  ringSlot_ = new QWidget;
  ringSlot_->setObjectName("ringSlot");
  ringSlot_->setFixedSize(252, 252);
  // The filter catches the slot's Move and Resize events so the ring follows it.
  ringSlot_->installEventFilter(this);
  column->addWidget(ringSlot_, 0, Qt::AlignHCenter);
  // Parented to the column but never added to its layout, so its geometry is set only by
  // placeRing().
  ring_ = new MacRingView(column_);
  ring_->setObjectName("ring");
  explanation_ = new QLabel;
  explanation_->setObjectName("explanation");
  explanation_->setFont(screenFont(13));
  explanation_->setAlignment(Qt::AlignHCenter);
  explanation_->setWordWrap(true);
  explanation_->setTextFormat(Qt::PlainText);
  column->addWidget(padded(explanation_, 32, 16, 32));

  appsRow_ = new SelectionRow(Symbol::laptopComputer, localized("Apps to block on Mac"));
  appsRow_->setObjectName("appsRow");
  connect(appsRow_, &SelectionRow::clicked, this, &MacHomeView::openAppPicker);
  column->addWidget(new CentredBox(appsRow_, kControlWidth, QMargins(24, 20, 24, 0)));
  sitesRow_ = new SelectionRow(Symbol::globe, localized("Sites to block on Mac"));
  sitesRow_->setObjectName("sitesRow");
  connect(sitesRow_, &SelectionRow::clicked, this, &MacHomeView::openSitesPicker);
  column->addWidget(new CentredBox(sitesRow_, kControlWidth, QMargins(24, 10, 24, 0)));

  loginCard_ = new SettingsCard(Symbol::power, localized("Start at login"));
  loginCard_->setObjectName("loginCard");
  loginCard_->setSubtitle(localized("Keeps following your sessions after a restart"));
  loginSwitch_ = new ToggleSwitch;
  loginSwitch_->setObjectName("loginSwitch");
  loginSwitch_->setAccessibleName(localized("Start at login"));
  connect(loginSwitch_, &ToggleSwitch::clicked, this, &MacHomeView::switchStartAtLogin);
  loginCard_->setTrailing(loginSwitch_);
  column->addWidget(new CentredBox(loginCard_, kControlWidth, QMargins(24, 10, 24, 0)));

  filterCard_ = new SettingsCard(Symbol::globe, localized("Website filter"));
  filterCard_->setObjectName("filterCard");
  filterControl_ = new QStackedWidget;
  filterControl_->setObjectName("filterControl");
  filterControl_->setAttribute(Qt::WA_TranslucentBackground);
  auto* spinner = new ActivityIndicator(16);
  spinner->setObjectName("filterSpinner");
  // Pages are added in FilterControlPage order; changing this order requires changing the enum
  // too.
  filterControl_->addWidget(padded(spinner, 0, 0, 0, 0, Qt::AlignRight | Qt::AlignVCenter));
  filterReady_ = new QLabel;
  filterReady_->setObjectName("filterReady");
  filterControl_->addWidget(padded(filterReady_, 0, 0, 0, 0, Qt::AlignRight | Qt::AlignVCenter));
  auto* running = new QWidget;
  running->setObjectName("filterRunning");
  auto* runningRow = new QHBoxLayout(running);
  runningRow->setContentsMargins(0, 0, 0, 0);
  runningRow->setSpacing(5);
  runningRow->addStretch(1);
  filterRunningDot_ = new QLabel;
  runningRow->addWidget(filterRunningDot_);
  filterRunningText_ = new QLabel(localized("On"));
  filterRunningText_->setObjectName("filterOn");
  filterRunningText_->setFont(screenFont(12, QFont::DemiBold));
  runningRow->addWidget(filterRunningText_);
  filterControl_->addWidget(running);
  auto* enable = new QPushButton(localized("Enable"));
  enable->setObjectName("enableFilterButton");
  enable->setFont(screenFont(13, QFont::DemiBold));
  enable->setCursor(Qt::PointingHandCursor);
  enable->setAutoDefault(false);
  connect(enable, &QPushButton::clicked, this, &MacHomeView::enableWebFilter);
  filterControl_->addWidget(padded(enable, 0, 0, 0, 0, Qt::AlignRight | Qt::AlignVCenter));
  // A fixed width taken from the Enable button's size hint, at least 60 px, keeps the card's
  // trailing area the same width whichever page is showing.
  filterControl_->setFixedWidth(std::max(enable->sizeHint().width(), 60));
  filterCard_->setTrailing(filterControl_);
  column->addWidget(new CentredBox(filterCard_, kControlWidth, QMargins(24, 10, 24, 0)));
  column->addSpacing(8);

  column->addSpacerItem(new QSpacerItem(0, 24, QSizePolicy::Minimum, QSizePolicy::Expanding));

  // Chains keyboard focus from the header through the rows to the switch and the Enable button.
  setTabOrder(refreshButton_, signOutButton_);
  setTabOrder(signOutButton_, appsRow_);
  setTabOrder(appsRow_, sitesRow_);
  setTabOrder(sitesRow_, loginSwitch_);
  setTabOrder(loginSwitch_, enable);
}

// An empty optional means the view follows the system appearance.
void MacHomeView::setColorScheme(std::optional<Appearance> scheme) {
  scheme_ = scheme;
  restyle();
}

Appearance MacHomeView::colorScheme() const { return scheme_ ? *scheme_ : currentAppearance(); }

void MacHomeView::restyle() {
  const Appearance a = colorScheme();
  setPalette(screenPalette(a));
  const QString tertiary = cssColor(Theme::textTertiary.resolve(a));
  // %1 colours the greeting subtitle blue while locked (400 in dark, 600 in light) and tertiary
  // otherwise. Because it depends on the lock, lockChanged() has to call restyle() again.
  column_->setStyleSheet(
      QStringLiteral("QWidget#homeColumn { background: transparent; }"
                     "QLabel#greetingSubtitle { color: %1; } QLabel#blockedAppsSummary { color: %2; }"
                     "QLabel#explanation { color: %2; } QLabel#cardTitle { color: %3; }"
                     "QLabel#filterOn { color: %4; }"
                     "QToolButton { background: transparent; border: none; padding: 2px; }"
                     "QPushButton#enableFilterButton { background: %5; color: white; border: none;"
                     " border-radius: 6px; padding: 3px 10px; }"
                     "QPushButton#enableFilterButton:pressed { background: %6; }")
          .arg(cssColor(isLocked() ? (a == Appearance::dark ? Theme::blue400() : Theme::blue600())
                                   : Theme::textTertiary.resolve(a)),
               tertiary, cssColor(Theme::textPrimary.resolve(a)), cssColor(Theme::textSecondary.resolve(a)),
               cssColor(Theme::accent()), cssColor(Theme::accent().darker(115))));
  scroll_->setStyleSheet(QStringLiteral("QScrollArea#homeScroll, QWidget#homeContent { background: transparent; }"));
  refreshButton_->setIcon(symbolIcon(Symbol::arrowClockwise, Theme::textTertiary.resolve(a), 14));
  signOutButton_->setIcon(symbolIcon(Symbol::rectanglePortraitAndArrowRight, Theme::textTertiary.resolve(a), 14));
  title_->setColour(Theme::textPrimary.resolve(a));
  pill_->setAppearance(a);
  ring_->setColorScheme(a);
  appsRow_->setAppearance(a);
  sitesRow_->setAppearance(a);
  loginCard_->setAppearance(a);
  filterCard_->setAppearance(a);
  loginSwitch_->setColours(Theme::accent(), Theme::border.resolve(a));
  // Looked up by the object name given in build(); the spinner is not kept in a member.
  filterControl_->findChild<ActivityIndicator*>("filterSpinner")->setColour(Theme::textTertiary.resolve(a));
  filterReady_->setPixmap(symbolIcon(Symbol::checkmarkCircleFill, Theme::success.resolve(a), 16).pixmap(16, 16));
  // The running-state dot is a 6×6 success-coloured circle on a transparent pixmap, redrawn on
  // every restyle so it tracks the appearance.
  QPixmap dot(6, 6);
  dot.fill(Qt::transparent);
  {
    QPainter p(&dot);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::success.resolve(a));
    p.drawEllipse(QRectF(0, 0, 6, 6));
  }
  filterRunningDot_->setPixmap(dot);
  // Open pickers receive scheme_ itself, possibly empty, so they keep following the system when
  // this view does.
  if (auto* picker = picker_.data()) picker->setColorScheme(scheme_);
  if (auto* sites = sitesPicker_.data()) sites->setColorScheme(scheme_);
  // Texts follow because several of them and the lock-dependent pill are set there; update()
  // repaints the gradient in the new colours.
  updateTexts();
  update();
}

// Rewrites every text, pill, row, switch and filter page from the current state, then passes the
// lock to the ring.
void MacHomeView::updateTexts() {
  const bool locked = isLocked();
  title_->setText(titleText());
  subtitle_->setText(subtitleText());
  pill_->setLocked(locked);
  // The summary is built from the number of blocked bundle IDs alone.
  summary_->setText(HomeTexts::blockedAppsSummary(env_.blocklist.blockedBundleIDs().size()));
  explanation_->setText(locked ? localized("This Mac is blocking your selected apps for the duration of the session.")
                               : localized("Start a focus session on your iPhone — this Mac follows along and blocks "
                                           "the apps you choose below."));
  appsRow_->setLocked(locked);
  appsRow_->setSubtitle(HomeTexts::appsRowSubtitle(locked, env_.blocklist.blockedBundleIDs().size()));
  sitesRow_->setLocked(locked);
  sitesRow_->setSubtitle(HomeTexts::sitesRowSubtitle(locked, env_.webBlocklist.domains().size()));
  // The switch always mirrors what the login item reports.
  loginSwitch_->setOn(env_.loginItem.isEnabled());
  const auto& state = env_.proxy.state();
  filterCard_->setSubtitle(HomeTexts::webFilterSubtitle(state));
  using Kind = TransparentProxyManager::State::Kind;
  // Each proxy state maps to one page; idle, needsApproval and failed all offer the Enable button.
  switch (state.kind) {
    case Kind::installing:
      filterControl_->setCurrentIndex(spinnerPage);
      break;
    case Kind::ready:
      filterControl_->setCurrentIndex(readyPage);
      break;
    case Kind::running:
      filterControl_->setCurrentIndex(runningPage);
      break;
    case Kind::idle:
    case Kind::needsApproval:
    case Kind::failed:
      filterControl_->setCurrentIndex(enablePage);
      break;
  }
  updateRing();
}

// While locked, the title is the elapsed session time kept by the tick timer.
QString MacHomeView::titleText() const {
  return isLocked() ? HomeTexts::formatElapsed(elapsedSeconds_) : localized("Hey there 👋");
}

QString MacHomeView::subtitleText() const {
  // While unlocked, the subtitle is the quote picked in appear(); before the first appear() this
  // is an empty string.
  return isLocked() ? localized("Focus is active — stay locked in.") : randomQuote_;
}

const RingState& MacHomeView::ringState() const { return ring_->state(); }

// A fresh state is built on every call, so the ring always gets the current lock together with the
// animator's latest arc and pulse.
void MacHomeView::updateRing() {
  RingState state;
  state.isLocked = isLocked();
  state.arcProgress = animator_.arcProgress();
  state.glowPulse = animator_.glowPulse();
  ring_->setState(state);
}

// Repeated calls while already on screen do nothing, so the quote and timers are set up once per
// appearance.
void MacHomeView::appear() {
  if (onScreen_) return;
  onScreen_ = true;
  const QStringList& quotes = HomeTexts::quotes();
  // bounded() yields an index in [0, size): with 5 quotes, 0 to 4. An empty list falls back to a
  // single quote.
  randomQuote_ = quotes.isEmpty() ? HomeTexts::fallbackQuote()
                                  : quotes.at(static_cast<int>(QRandomGenerator::global()->bounded(quotes.size())));
  env_.loginItem.refresh();
  const bool locked = isLocked();
  lastLocked_ = locked;
  // The glow is drawn only while locked, so it pulses only then.
  if (locked && !covered_) animator_.startPulse();
  // The arc jumps to its end state without animating on appearance.
  animator_.setArcProgress(locked ? 1.0 : 0.0, /*animated=*/false);
  gradientTimer_->stop();
  gradientOpacity_ = locked ? 1 : 0;
  if (locked) restartTicking(true);
  env_.proxy.setSessionActive(locked);
  // A new repeating refresh timer is made each time the view appears; the extra refresh() right
  // after does not wait for the first interval.
  refreshTimer_ = env_.scheduler.createTimer([this] { session_.refresh(); });
  refreshTimer_->start(std::chrono::duration_cast<std::chrono::milliseconds>(refreshInterval), /*repeats=*/true);
  session_.refresh();
  // Applies the lock-dependent colours, then updateTexts() sets all the texts.
  restyle();
}

void MacHomeView::disappear() {
  // Stops the refresh and tick timers, the ring animation and any gradient fade; the picked quote
  // and the lock state are kept.
  if (!onScreen_) return;
  onScreen_ = false;
  stopTimers();
  animator_.stop();
  gradientTimer_->stop();
}

// Stopping before reset() leaves no running timer; both checks make the call harmless when a timer
// was never made.
void MacHomeView::stopTimers() {
  if (tickTimer_) tickTimer_->stop();
  tickTimer_.reset();
  if (refreshTimer_) refreshTimer_->stop();
  refreshTimer_.reset();
}

void MacHomeView::sessionChanged() {
  // Off-screen changes are dropped here; appear() later reads the lock state afresh.
  if (!onScreen_) return;
  const bool locked = isLocked();
  // lockChanged() runs only on a real transition; repeated signals with the same state only
  // refresh the texts.
  if (locked != lastLocked_) {
    lastLocked_ = locked;
    lockChanged(locked);
  }
  updateTexts();
}

void MacHomeView::lockChanged(bool locked) {
  if (locked) {
    // The arc fills with animation only when the screen is visible; under the overlay it jumps to
    // full.
    animator_.setArcProgress(1.0, /*animated=*/!covered_);
    if (!covered_) animator_.startPulse();
  } else {
    // The animator stops first so no pending step overwrites the arc's snap to 0.
    animator_.stop();
    animator_.setArcProgress(0.0, /*animated=*/false);
  }
  restartTicking(locked);
  if (locked) {
    // Pickers close before activate(), so the queued sweep posted by pickerClosed() runs after
    // blocking is on.
    closePicker();
    closeSitesPicker();
    env_.blocker.activate();
  } else {
    env_.blocker.deactivate();
  }
  env_.proxy.setSessionActive(locked);

  // restyle() comes last so the subtitle colour and texts match the new lock.
  fadeGradientTo(locked ? 1.0 : 0.0);
  restyle();
}

// Under the overlay the target is applied at once; otherwise the start time, the current opacity
// and the target are recorded, and the timer steps the fade each frame.
void MacHomeView::fadeGradientTo(double opacity) {
  gradientTimer_->stop();
  if (covered_) {
    gradientOpacity_ = opacity;
    updateGradient();
    return;
  }
  gradientFade_ = {env_.scheduler.now(), gradientOpacity_, opacity};
  gradientTimer_->start(gradientFadeFrame, /*repeats=*/true);
}

void MacHomeView::stepGradientFade() {
  // t is the share of gradientFadeDuration that has passed, clamped to [0, 1]. With InOutQuad, t =
  // 0.25 gives 0.125, so a fade from 0 to 1 is at opacity 0.125.
  const double t = std::clamp(std::chrono::duration<double>(env_.scheduler.now() - gradientFade_.start).count() /
                                  std::chrono::duration<double>(gradientFadeDuration).count(),
                              0.0, 1.0);
  gradientOpacity_ = gradientFade_.from + (gradientFade_.to - gradientFade_.from) *
                                              QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(t);
  // At t = 1 the eased value is exactly the target, so the last frame lands on it before the timer
  // stops.
  if (t >= 1) gradientTimer_->stop();
  updateGradient();
}

void MacHomeView::updateGradient() {
  // Only the top half plus one row can hold gradient, matching the rows that paintEvent caches.
  QRegion rows(QRect(0, 0, width(), height() / 2 + 1));
  // The scroll bar covers every pixel of its own, and the style draws it through Qt's thread pool: the
  // gradient under it never shows.
  if (const QScrollBar* bar = scroll_->verticalScrollBar(); bar->isVisible())
    rows -= QRect(bar->mapTo(this, QPoint(0, 0)), bar->size());
  update(rows);
}

void MacHomeView::setCovered(bool covered) {
  // The flag is recorded even when off screen, so appear() and later transitions see the overlay's
  // state.
  if (covered == covered_) return;
  covered_ = covered;
  if (!onScreen_) return;
  // A full-screen shield hides the whole window: frames drawn under it cost a full repaint each and show
  // nothing. Transitions jump to their end; the endless pulse stops until the shield goes.
  if (covered) {
    animator_.settle();
    // A running fade is finished at its target through the covered path of fadeGradientTo().
    if (gradientTimer_->isActive()) fadeGradientTo(gradientFade_.to);
  } else if (isLocked()) {
    animator_.startPulse();
  }
}

// Always discards the old ticker, then either starts a new one counted from the session start or
// resets the count to 0.
void MacHomeView::restartTicking(bool on) {
  if (tickTimer_) tickTimer_->stop();
  tickTimer_.reset();
  const auto& active = session_.activeSession();
  if (on && active) {
    // Whole seconds, cut toward zero; a start in the future counts from 0.
    const auto since =
        std::chrono::duration_cast<std::chrono::seconds>(env_.scheduler.now() - active->startedAt).count();
    // Started 3.7 s ago gives 3; a start in the future gives a negative count, which becomes 0.
    elapsedSeconds_ = since < 1 ? 0 : since;
    tickTimer_ = env_.scheduler.createTimer([this] {
      // Each tick adds one second instead of recomputing from the start, and updates only the
      // title.
      ++elapsedSeconds_;
      title_->setText(titleText());
    });
    tickTimer_->start(std::chrono::seconds(1), /*repeats=*/true);
  } else {
    elapsedSeconds_ = 0;
  }
  // Sets the title at once so the new count or greeting shows without waiting for the first tick.
  title_->setText(titleText());
}

void MacHomeView::refreshSession() { session_.refresh(); }

void MacHomeView::signOut() {
  // The timers go first: a refresh started after the reset would follow the session again.
  stopTimers();
  // Blocking is turned off before the session is reset and the app signs out.
  env_.blocker.deactivate();
  session_.reset();
  env_.app.signOut();
}

void MacHomeView::openAppPicker() {
  // No picker while locked, and at most one at a time.
  if (isLocked() || showingPicker_) return;
  auto* picker = new AppPickerView(env_.blocklist, env_.appScanner, this);
  picker->setObjectName("appPicker");
  picker->setColorScheme(scheme_);
  picker_ = picker;
  showingPicker_ = true;
  // The dialog is deleted later, after its finished signal returns; pickerClosed() then clears the
  // flag and queues the sweep.
  connect(picker, &QDialog::finished, this, [this, picker] {
    picker->deleteLater();
    pickerClosed();
  });
  // open() shows it without blocking; the flag stays set until finished.
  picker->open();
}

void MacHomeView::openSitesPicker() {
  if (isLocked() || showingSitesPicker_) return;
  auto* sites = new WebBlocklistView(env_.webBlocklist, this);
  sites->setObjectName("sitesPicker");
  sites->setColorScheme(scheme_);
  sitesPicker_ = sites;
  showingSitesPicker_ = true;
  // Unlike the app picker, closing the site picker queues no sweep of running apps.
  connect(sites, &QDialog::finished, this, [this, sites] {
    sites->deleteLater();
    showingSitesPicker_ = false;
    sitesPicker_ = nullptr;
  });
  sites->open();
}

void MacHomeView::closePicker() {
  if (!showingPicker_) return;
  if (picker_) {
    picker_->reject();  // reports finished, which clears the flag
  } else {
    pickerClosed();
  }
}

void MacHomeView::closeSitesPicker() {
  if (!showingSitesPicker_) return;
  if (sitesPicker_) {
    sitesPicker_->reject();
  } else {
    showingSitesPicker_ = false;
  }
}

void MacHomeView::pickerClosed() {
  // The flag check lets this run once per opened picker, even if it is reached more than once.
  if (!showingPicker_) return;
  showingPicker_ = false;
  picker_ = nullptr;
  // Queued: when a lock closes the sheet, blocking is switched on right after, and the sweep must
  // come after that to have any effect.
  QMetaObject::invokeMethod(
      &env_.blocker, [blocker = &env_.blocker] { blocker->sweepRunningApps(); }, Qt::QueuedConnection);
}

void MacHomeView::enableWebFilter() {
  // Setting installing first lets updateTexts() show the spinner page before activation is
  // requested.
  env_.proxy.setState(TransparentProxyManager::State::installing());
  env_.proxy.activateExtension();
}

void MacHomeView::switchStartAtLogin() {
  // The switch shows what the registration reports, never what was clicked.
  env_.loginItem.setEnabled(!env_.loginItem.isEnabled());
  loginSwitch_->setOn(env_.loginItem.isEnabled());
}

void MacHomeView::placeRing() {
  const QRect slot = ringSlot_->geometry();
  // The ring grows past the slot by overflow on each side: with an overflow of 20, the 252 px slot
  // gives a 292×292 ring centred on it.
  const int spill = static_cast<int>(MacRingView::overflow);
  ring_->setGeometry(slot.adjusted(-spill, -spill, spill, spill));
  // Raising keeps the ring above the column's other children, so its glow draws over them.
  ring_->raise();
}

bool MacHomeView::eventFilter(QObject* watched, QEvent* event) {
  // Events pass on unchanged; the filter only watches.
  if (watched == ringSlot_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) placeRing();
  return QWidget::eventFilter(watched, event);
}

void MacHomeView::paintGradient(QPainter& p, const QRect& area, Appearance a, double opacity) const {
  // From the top edge to the middle, the locked colour fading into the background. Each row is one colour
  // and filled on its own: a gradient fill of many rows would go to Qt's thread pool.
  const QColor top = a == Appearance::dark ? Theme::blue800() : Theme::blue100();
  // half is at least 1, so a height of 0 or 1 never divides by zero.
  const double half = std::max(1.0, height() / 2.0);
  const int last = std::min(area.bottom(), height() / 2);
  for (int y = area.top(); y <= last; ++y) {
    // Alpha is (1 - t) × opacity with t = (y + 0.5) / half. At height 800 and opacity 1, row 0
    // gets about 1 and row 200 about 0.5, fading to 0 at row 400.
    const double t = std::clamp((y + 0.5) / half, 0.0, 1.0);
    QColor colour = top;
    colour.setAlphaF(static_cast<float>((1 - t) * opacity));
    p.fillRect(QRect(area.left(), y, area.width(), 1), colour);
  }
}

void MacHomeView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  const Appearance a = colorScheme();
  const QColor background = Theme::background.resolve(a);
  // With no gradient, the cached image is dropped and only the background colour is filled.
  if (gradientOpacity_ <= 0) {
    backdrop_ = QImage();
    for (const QRect& area : event->region()) p.fillRect(area, background);
    return;
  }
  // The ring's glow repaints part of the gradient several times a second: its rows are drawn once and
  // copied from then on.
  const qreal ratio = devicePixelRatioF();
  const QRect rows(0, 0, width(), height() / 2 + 1);
  // Width 600, height 800 and ratio 2 give rows of 600×401 and an image of 1200×802 pixels.
  const QSize pixels = (QSizeF(rows.size()) * ratio).toSize();
  // The cache is redrawn when the size, ratio, appearance or opacity changes. A running fade
  // therefore redraws it every frame; once the fade settles, paints copy it.
  if (backdrop_.size() != pixels || backdrop_.devicePixelRatio() != ratio || backdropAppearance_ != a ||
      backdropOpacity_ != gradientOpacity_) {
    // The image is reallocated only when its pixel size changes; a change of ratio, appearance or
    // opacity alone repaints it in place.
    if (backdrop_.size() != pixels) backdrop_ = QImage(pixels, QImage::Format_RGB32);
    backdrop_.setDevicePixelRatio(ratio);
    backdrop_.fill(background);
    QPainter painter(&backdrop_);
    paintGradient(painter, rows, a, gradientOpacity_);
    backdropAppearance_ = a;
    backdropOpacity_ = gradientOpacity_;
  }
  for (const QRect& area : event->region()) {
    // In bands, as any copy of many rows would go to Qt's thread pool.
    paintInBands(p, area.intersected(rows), [&](const QRect& band) {
      // The source rectangle is scaled to device pixels, since the image was allocated at the
      // device ratio.
      p.drawImage(QRectF(band), backdrop_, QRectF(QPointF(band.topLeft()) * ratio, QSizeF(band.size()) * ratio));
    });
    // Anything below the gradient rows gets the plain background.
    const QRect below = area.intersected(QRect(0, rows.bottom() + 1, width(), height()));
    if (!below.isEmpty()) p.fillRect(below, background);
  }
}

void MacHomeView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Only a view that follows the system restyles on palette or theme changes; with a fixed scheme
  // these changes cannot alter its colours.
  if (!scheme_ && (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange))
    restyle();
}

}  // namespace velmoria
