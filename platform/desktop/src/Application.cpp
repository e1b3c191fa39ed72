/*
 * Funnels POSIX signals, window closes, the quit shortcut and session logout into the delegate's
 * terminate decision. The constructor installs handlers that write each signal's number as one
 * byte into a non-blocking pipe. A QSocketNotifier on the read end runs onSignal on the main
 * thread, which drains the pipe and turns the bytes into a request or a hangup. Close events and
 * the quit action are posted, queued, to requestTerminate, which emits terminating and exits the
 * event loop only when the delegate answers terminate-now. The destructor restores the default
 * handlers and closes the pipe.
 */
#include "platform/desktop/Application.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QWidget>
#include <array>
#include <cerrno>
#include <csignal>

#include "base/FileDescriptor.hpp"

namespace velmoria::platform::desktop {
namespace {

// The write end is what the async-signal-safe handler may touch.
int gSignalPipe[2] = {-1, -1};

extern "C" void onTerminateSignal(int sig) {
  // The write below may change errno, and the code this handler interrupted may still read it.
  const int saved = errno;
  // One byte per signal: onSignal tells SIGHUP from the others by this value.
  const char byte = static_cast<char>(sig);
  // The pipe is non-blocking, so a full pipe drops this byte instead of stalling the handler; the
  // bytes already queued still wake the notifier.
  [[maybe_unused]] const auto n = ::write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

// Caught rather than ignored, so the programs the app starts get the default back at their exec.
extern "C" void onBrokenPipe(int) {}

constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

// Standard output and error on a terminal that has hung up fail every write from now on: they go to
// /dev/null instead.
void leaveHungUpTerminal() {
  const base::FileDescriptor null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!null.valid()) return;
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    // A hung-up terminal makes isatty fail with EIO; a file or pipe fails with ENOTTY and is left
    // as it is.
    if (::isatty(fd) == 0 && errno == EIO) ::dup2(null.get(), fd);
  }
}

}  // namespace

Application::Application(ApplicationDelegate& delegate, QObject* parent) : QObject(parent), delegate_(delegate) {
  // Only an instance that finds no pipe open installs the handlers; SA_RESTART keeps interrupted
  // system calls from failing with EINTR.
  if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    struct sigaction action {};
    action.sa_handler = onTerminateSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : kSignals) ::sigaction(sig, &action, nullptr);
    action.sa_handler = onBrokenPipe;
    ::sigaction(SIGPIPE, &action, nullptr);
  }
  // If pipe2 failed, no handlers were installed and the signals keep their earlier dispositions,
  // so there is nothing to watch.
  if (gSignalPipe[0] >= 0) {
    notifier_ = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &Application::onSignal);
  }
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    gui->setQuitOnLastWindowClosed(delegate_.applicationShouldTerminateAfterLastWindowClosed());
    // Direct: the delegate is asked within the session manager's request, so cancel reaches the
    // manager before the request returns.
    connect(gui, &QGuiApplication::commitDataRequest, this, &Application::onCommitData, Qt::DirectConnection);
  }
}

Application::~Application() {
  if (gSignalPipe[0] >= 0) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (const int sig : kSignals) ::sigaction(sig, &action, nullptr);
    ::sigaction(SIGPIPE, &action, nullptr);
    ::close(gSignalPipe[0]);
    ::close(gSignalPipe[1]);
    gSignalPipe[0] = gSignalPipe[1] = -1;
  }
}

bool Application::requestTerminate() {
  // Any reply other than terminateNow counts as a refusal and the event loop keeps running.
  if (delegate_.applicationShouldTerminate() != TerminateReply::terminateNow) return false;
  Q_EMIT terminating();
  // The delegate has decided: no window may veto it now, and event loops of alerts still up (one asked
  // while the session blocked) end with the main one.
  QCoreApplication::exit(0);
  return true;
}

void Application::reopen() { delegate_.applicationShouldHandleReopen(hasVisibleWindows()); }

void Application::watchWindow(QWidget& window) {
  auto* quit = new QAction(&window);
  quit->setObjectName(QStringLiteral("quitAction"));
  QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Quit);
  // Ctrl+Q is added where the style's Quit bindings lack it, so that key always asks to terminate.
  if (!keys.contains(QKeySequence(Qt::CTRL | Qt::Key_Q))) keys.append(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setShortcuts(keys);
  quit->setShortcutContext(Qt::WindowShortcut);
  // Queued: the alert of a refusal runs its own loop, which must not run inside the key's handling.
  connect(
      quit, &QAction::triggered, this, [this] { requestTerminate(); }, Qt::QueuedConnection);
  window.addAction(quit);
  window.installEventFilter(this);
}

bool Application::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close && watched->isWidgetType()) {
    // Ignoring keeps the window open; it closes only by the event loop ending once the request is
    // granted.
    event->ignore();
    QMetaObject::invokeMethod(
        this, [this] { requestTerminate(); }, Qt::QueuedConnection);
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void Application::onSignal() {
  char bytes[16];
  bool terminate = false;
  bool hangup = false;
  // Reads until the non-blocking pipe is empty, so signals that piled up between wakes are handled
  // in one pass.
  for (ssize_t n; (n = ::read(gSignalPipe[0], bytes, sizeof bytes)) > 0;) {
    for (ssize_t i = 0; i < n; ++i) (bytes[i] == SIGHUP ? hangup : terminate) = true;
  }
  if (hangup) leaveHungUpTerminal();
  if (terminate) {
    requestTerminate();  // several signals at once are one request
  } else if (hangup && delegate_.applicationShouldTerminateAfterHangup()) {
    Q_EMIT terminating();
    QCoreApplication::exit(0);
  }
}

void Application::onCommitData(QSessionManager& manager) {
  // Cancelling the logout keeps the session alive when the delegate refuses.
  if (delegate_.applicationShouldTerminate() != TerminateReply::terminateNow) manager.cancel();
}

int QtAlertPresenter::runModal(const Alert& alert) {
  QMessageBox box;
  box.setText(QString::fromStdString(alert.messageText));
  box.setInformativeText(QString::fromStdString(alert.informativeText));
  switch (alert.style) {
    case AlertStyle::warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case AlertStyle::informational:
      box.setIcon(QMessageBox::Information);
      break;
    case AlertStyle::critical:
      box.setIcon(QMessageBox::Critical);
      break;
  }
  std::vector<QPushButton*> buttons;
  for (const auto& title : alert.buttons)
    buttons.push_back(box.addButton(QString::fromStdString(title), QMessageBox::AcceptRole));
  // With no titles given, one OK button stands in, and the answer is index 0.
  if (buttons.empty()) buttons.push_back(box.addButton(QMessageBox::Ok));
  box.exec();
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) return static_cast<int>(i);
  }
  // A box closed without a click counts as its first button.
  return 0;
}

namespace {
QWidgetList appWindows() {
  QWidgetList out;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Tooltips and popups are left out, so count and index refer to the same real windows.
    if (w->isWindow() && !(w->windowFlags() & Qt::ToolTip) && w->windowType() != Qt::Popup) out.push_back(w);
  }
  return out;
}
}  // namespace

int QtWindowList::count() const { return static_cast<int>(appWindows().size()); }

void QtWindowList::makeKeyAndOrderFront(int index) {
  const auto windows = appWindows();
  // An index out of range does nothing.
  if (index < 0 || index >= windows.size()) return;
  QWidget* w = windows[index];
  w->show();
  w->raise();
  w->activateWindow();
}

bool hasVisibleWindows() {
  for (QWidget* w : appWindows()) {
    if (w->isVisible()) return true;
  }
  return false;
}

}  // namespace velmoria::platform::desktop
