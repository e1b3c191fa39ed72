#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include <QApplication>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/FileDescriptor.hpp"
#include "platform/MainScheduler.hpp"
#include "platform/MemoryDefaults.hpp"
#include "platform/ScriptRunner.hpp"
#include "platform/Workspace.hpp"
#include "platform/desktop/ShieldWindows.hpp"
#include "testsupport/ScratchFolder.hpp"

namespace velmoria::testing {

// One QApplication for the whole test program (widgets need it; offscreen in CTest).
inline QApplication& app() {
  // Tests draw offscreen unless a run asks for a real display.
  ::setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
  static int argc = 1;
  static char name[] = "velmoria_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = QApplication::instance() ? nullptr : new QApplication(argc, argv);
  (void)instance;
  return *qApp;
}

// The output folder for screenshots: $VELMORIA_TEST_OUTPUT, else the system temp folder.
inline std::filesystem::path testOutput() {
  const char* env = std::getenv("VELMORIA_TEST_OUTPUT");
  std::filesystem::path dir = env && *env ? env : std::filesystem::temp_directory_path();
  std::filesystem::create_directories(dir);
  return dir;
}

// The distribution's apps are one program for every test on the machine: a test that blocks Chromium kills
// the Chromium another test expects to live. Tests of them take turns, across the test processes run at once.
struct RealAppTurn {
  RealAppTurn() {
    while (lock.get() >= 0 && ::flock(lock.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  velmoria::base::FileDescriptor lock{::open("/tmp/velmoria-real-app-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
};

// A scratch folder with a folder of the desktop entries a test writes.
struct EntryFolder {
  EntryFolder() { std::filesystem::create_directories(apps); }
  // `id`.desktop, an application entry with the keys of `keys` ("Name=...\nExec=...\n"); its path.
  std::filesystem::path write(const std::string& id, const std::string& keys) const {
    const auto file = apps / (id + ".desktop");
    std::ofstream(file) << "[Desktop Entry]\nType=Application\n" << keys;
    return file;
  }

  velmoria::testsupport::ScratchFolder tmp;
  const std::filesystem::path apps = tmp.path() / "applications";
};

}  // namespace velmoria::testing
