/*
 * Drives the app picker's view model and view with scripted scan functions in place of a disk
 * walk. It checks that a scan runs once on a worker thread, that its result reaches the model
 * through the Qt event loop, that search filters by display name only, and that row clicks toggle
 * IDs in a blocklist store kept in in-memory defaults. Two tests hold a scan open with a latch so
 * they can watch the progress state, or destroy the view while the scan still runs.
 */
#include <QCoreApplication>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "BlockingTestSupport.hpp"
#include "EventLoopSupport.hpp"
#include "velmoria/AppPickerView.hpp"

using velmoria::AppMeta;
using velmoria::AppPickerView;
using velmoria::AppPickerViewModel;
using velmoria::testing::processFor;
using velmoria::testing::processUntil;

namespace {

// The names are distinct, and only "Firefox Web" contains a space, which the search test relies
// on; every icon field is empty.
std::vector<AppMeta> sampleApps() {
  return {AppMeta{"org.example.Calc", "Calculator", "/a/calc.desktop", ""},
          AppMeta{"org.mozilla.firefox", "Firefox Web", "/a/ff.desktop", ""},
          AppMeta{"com.apple.Safari", "Safari", "/a/safari.desktop", ""},
          AppMeta{"org.example.Term", "Terminal", "/a/term.desktop", ""}};
}

// Sends the press and then the release straight to the widget with no loop turn between them, so
// the click is fully handled before the caller's next assertion; `at` is widget-local and the
// global point is derived from it.
void click(QWidget* widget, QPoint at) {
  const QPointF local(at), global(widget->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &release);
}

// A scan that blocks until released, to close sheets while one is in flight.
struct Latch {
  std::mutex mutex;
  std::condition_variable cv;
  // Guarded by `mutex`; a scan lambda waits on `cv` until this turns true.
  bool open = false;
  // Atomic so the main thread can poll it from processUntil while the worker thread sets it,
  // without taking the mutex.
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  // `open` is set under the lock before the notify, so a waiter checking its predicate cannot miss
  // the wakeup.
  void release() {
    const std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

class PickerTest : public ::testing::Test {
 protected:
  // `defaults_` is declared before `store_`, so it is constructed first and the store can bind to
  // it; app() makes sure a QApplication exists before any widget is built.
  PickerTest() : store_(defaults_) { velmoria::testing::app(); }

  std::vector<std::string> filteredNames(const AppPickerViewModel& vm) {
    std::vector<std::string> names;
    for (const auto& a : vm.filteredApps()) names.push_back(a.name.toStdString());
    return names;
  }

  velmoria::platform::MemoryDefaultsSystem defaults_;
  velmoria::MacBlocklistStore store_;
};

TEST_F(PickerTest, LoadsOnceOffTheMainThreadAndSearchesNamesOnly) {
  std::atomic<int> scans{0};
  // Atomic because the scan lambda runs off the main thread.
  AppPickerViewModel vm([&] {
    ++scans;
    return sampleApps();
  });
  EXPECT_FALSE(vm.isLoading());
  vm.loadApps();
  // The flag is already set when loadApps returns, before any event processing, and clears only
  // once the result is delivered on the main loop.
  EXPECT_TRUE(vm.isLoading());
  ASSERT_TRUE(processUntil([&] { return !vm.isLoading(); }));
  EXPECT_EQ(vm.apps().size(), 4u);
  vm.loadApps();  // already loaded: no second scan
  EXPECT_FALSE(vm.isLoading());
  EXPECT_EQ(scans.load(), 1);

  EXPECT_EQ(filteredNames(vm).size(), 4u);
  // Case does not matter: each spelling narrows the list to the same single row.
  for (const char* text : {"safari", "SAFARI", "sAfArI"}) {
    vm.setSearchText(text);
    EXPECT_EQ(filteredNames(vm), (std::vector<std::string>{"Safari"})) << text;
  }
  // Bundle IDs are not searched, so text found only in an ID matches nothing.
  vm.setSearchText("com.apple");
  EXPECT_TRUE(filteredNames(vm).empty());
  // A lone space is a real search term and is not trimmed: only the name containing a space
  // matches.
  vm.setSearchText(" ");
  EXPECT_EQ(filteredNames(vm), (std::vector<std::string>{"Firefox Web"}));
  vm.setSearchText("");
  EXPECT_EQ(filteredNames(vm).size(), 4u);
}

TEST_F(PickerTest, RowsToggleTheStoreAndTheCounterCountsEveryStoredId) {
  // Stores an ID that belongs to no listed app, so the counter reads 1 before any click; it counts
  // stored IDs, not ticked rows.
  store_.toggle("org.not.installed");
  AppPickerView view(store_, [] { return sampleApps(); });
  view.resize(460, 520);
  view.show();
  // The rows appear only after the scan result has come back through the loop.
  ASSERT_TRUE(processUntil([&] { return view.listView()->model()->rowCount() == 4; }));
  EXPECT_FALSE(view.isShowingProgress());
  EXPECT_EQ(view.counterText(), QString::fromUtf8("1 ausgewählt"));

  // A click in the empty middle of the Safari row (between name and symbol) ticks it.
  const QRect row = view.rowRect(2);
  // Row 2 is the third sample app; the point 60 px right of its centre falls in the gap between
  // name and symbol, which shows the whole row is hit-tested and not just its text.
  click(view.listView()->viewport(), QPoint(row.center().x() + 60, row.center().y()));
  EXPECT_TRUE(store_.contains("com.apple.Safari"));
  EXPECT_EQ(view.counterText(), QString::fromUtf8("2 ausgewählt"));
  // The toggle is written at once to the standard defaults domain.
  EXPECT_TRUE(defaults_.storage("standard").values.count("mac.blockedBundleIDs"));

  view.clickRow(2);
  EXPECT_FALSE(store_.contains("com.apple.Safari"));
  EXPECT_EQ(view.counterText(), QString::fromUtf8("1 ausgewählt"));

  // Searching narrows the rows the clicks address.
  view.searchField()->setText("term");
  // setText filters synchronously, and clickRow's index then counts rows of the filtered list.
  ASSERT_EQ(view.listView()->model()->rowCount(), 1);
  view.clickRow(0);
  EXPECT_TRUE(store_.contains("org.example.Term"));
}

TEST_F(PickerTest, AnAppWhoseEntryTheUserHidIsListedOnlyWhileItIsChosen) {
  auto apps = sampleApps();
  // The fifth field marks the entry as one the user hid.
  apps.push_back(AppMeta{"org.example.Viewer", "Viewer", "/a/viewer.desktop", "", true});
  // Each call builds a fresh view, model and scan, so the row count reflects the store as it is at
  // that moment.
  const auto rows = [&] {
    AppPickerView view(store_, [apps] { return apps; });
    view.show();
    EXPECT_TRUE(processUntil([&] { return !view.viewModel().isLoading(); }));
    return view.listView()->model()->rowCount();
  };
  EXPECT_EQ(rows(), 4);
  store_.toggle("org.example.Viewer");
  EXPECT_EQ(rows(), 5);
}

TEST_F(PickerTest, ShowsProgressWhileScanningAndAnEmptyListWhenNothingIsFound) {
  // Shared ownership keeps the latch alive for the worker thread even if the view goes away first.
  auto latch = std::make_shared<Latch>();
  AppPickerView view(store_, [latch] {
    std::unique_lock lock(latch->mutex);
    latch->cv.wait(lock, [&] { return latch->open; });
    return std::vector<AppMeta>{};
  });
  view.show();
  // Progress shows as soon as the view is shown, while the scan is still blocked.
  EXPECT_TRUE(view.isShowingProgress());
  view.hide();
  view.show();  // shown again: still one scan
  latch->release();
  ASSERT_TRUE(processUntil([&] { return !view.isShowingProgress(); }));
  // An empty result still ends the progress state and leaves zero rows.
  EXPECT_EQ(view.listView()->model()->rowCount(), 0);
}

TEST_F(PickerTest, ClosingDuringASlowScanDropsItsResult) {
  auto latch = std::make_shared<Latch>();
  {
    // Held by pointer so the inner scope can destroy the view while the worker is still blocked
    // inside the scan.
    auto view = std::make_unique<AppPickerView>(store_, [latch] {
      latch->started = true;
      std::unique_lock lock(latch->mutex);
      latch->cv.wait(lock, [&] { return latch->open; });
      latch->finished = true;
      return sampleApps();
    });
    view->show();
    // Closing only after the worker has entered the scan makes sure the close hits a scan that is
    // in flight.
    ASSERT_TRUE(processUntil([&] { return latch->started.load(); }));
    view->close();
  }  // the sheet and its model are gone while the scan still runs
  latch->release();
  ASSERT_TRUE(processUntil([&] { return latch->finished.load(); }));
  // Let a late delivery, if any were posted, reach the loop.
  processFor(std::chrono::milliseconds(100));

  // Reopening scans again with a fresh model.
  std::atomic<int> scans{0};
  // A new view brings its own model; the dropped result has not marked anything as loaded, so it
  // scans once more.
  AppPickerView again(store_, [&] {
    ++scans;
    return sampleApps();
  });
  again.show();
  ASSERT_TRUE(processUntil([&] { return again.listView()->model()->rowCount() == 4; }));
  EXPECT_EQ(scans.load(), 1);
}

}  // namespace
