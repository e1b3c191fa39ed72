#pragma once

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/MainScheduler.hpp"
#include "platform/MemoryDefaults.hpp"
#include "platform/ScriptRunner.hpp"
#include "platform/Workspace.hpp"
#include "platform/desktop/ShieldWindows.hpp"
#include "testsupport/RealAppTurn.hpp"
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
