#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/DesktopEntry.hpp"

namespace velmoria::platform {

// A top-level window as the window system describes it.
struct TopLevelWindow {
  pid_t pid = 0;          // the process it names (_NET_WM_PID); 0 when it names none
  std::string instance;   // WM_CLASS, first string
  std::string className;  // WM_CLASS, second string
  bool operator==(const TopLevelWindow&) const = default;
};

// The entries a window belongs to, as desktop docks find them.
struct WindowEntries {
  std::vector<const DesktopEntry*> entries;  // none when no entry accounts for the window
  // Found through their StartupWMClass, which names their windows on purpose; else through an ID, a guess
  // that another route's finding outweighs.
  bool byStartupWMClass = false;
};

// The window's WM_CLASS, class before instance, compared without regard to ASCII case: first against every
// entry's StartupWMClass, every entry that names it (two entries may run one program, as a daemon's client
// does); where none matches, against every entry's desktop-file ID as a whole ("org.gnome.Calculator", never
// its last dotted or dashed part) and, for an entry in a subfolder, its file's own name ("konsole" for
// kde/konsole.desktop), the first by ID of those.
WindowEntries entriesForWindow(const TopLevelWindow& window, const std::map<std::string, DesktopEntry>& entries);

// The entries a process's windows name: on purpose (StartupWMClass) or by a guess (ID), each once.
struct WindowClaims {
  std::vector<std::string> named;
  std::vector<std::string> guessed;
};

// The claims of the windows that name a process, by process.
std::unordered_map<pid_t, WindowClaims> claimWindows(const std::vector<TopLevelWindow>& windows,
                                                     const std::map<std::string, DesktopEntry>& entries);

}  // namespace velmoria::platform
