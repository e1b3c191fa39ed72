/*
 * Builds the desktop process workspace from a /proc scanner using the user's service manager, and
 * an X11 source of the active and top-level windows.
 */
#include "platform/desktop/DesktopWorkspace.hpp"

#include "platform/ServiceManager.hpp"
#include "platform/desktop/X11ActiveWindow.hpp"

namespace velmoria::platform::desktop {

std::unique_ptr<ProcessWorkspace> makeDesktopWorkspace(MainScheduler& scheduler) {
  return std::make_unique<ProcessWorkspace>(scheduler,
                                            std::make_shared<ProcessScanner>(nullptr, "/proc", userServiceManager()),
                                            std::make_unique<X11ActiveWindow>());
}

}  // namespace velmoria::platform::desktop
