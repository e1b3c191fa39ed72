#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include <QApplication>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <optional>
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

// The first of a real app's files that is not installed, for the test's skip line; nothing when all are.
inline std::optional<std::string> firstMissing(std::initializer_list<const char*> files) {
  for (const char* file : files)
    if (!std::filesystem::exists(file)) return std::string(file);
  return std::nullopt;
}

// The distribution's apps are one program for every test on the machine: a test that blocks Chromium kills
// the Chromium another test expects to live. Tests of them take turns, across the test processes run at once.
class RealAppTurn {
 public:
  RealAppTurn() : lock_(::open("/tmp/velmoria-real-app-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    while (lock_.get() >= 0 && ::flock(lock_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }

 private:
  velmoria::base::FileDescriptor lock_;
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
