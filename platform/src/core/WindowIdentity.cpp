/*
 * Maps a top-level window to the desktop entries that may have opened it, then groups those
 * entries by process id. entriesForWindow first looks for StartupWMClass matches, trying the class
 * and then the instance. Only when neither matches does it guess one entry whose id or file stem
 * equals one of those names. claimWindows files each window's result under its pid, in a named or
 * a guessed list, with no duplicates.
 */
#include "platform/WindowIdentity.hpp"

#include <algorithm>
#include <string_view>

namespace velmoria::platform {
namespace {

// Only ASCII A–Z are folded, so any other byte, including each byte of a UTF-8 sequence, must
// match exactly. Strings of different lengths fail before any byte is compared.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

WindowEntries entriesForWindow(const TopLevelWindow& window, const std::map<std::string, DesktopEntry>& entries) {
  // Class first: a program run with another class keeps its own name as instance ("xterm" for UXTerm).
  for (const std::string* name : {&window.className, &window.instance}) {
    if (name->empty()) continue;
    // Every entry whose StartupWMClass equals this name is collected, so several entries can share
    // one window. The true flag tells claimWindows to file them as named rather than guessed.
    WindowEntries named{{}, true};
    for (const auto& [id, e] : entries) {
      if (!e.startupWMClass.empty() && sameIgnoringCase(e.startupWMClass, *name)) named.entries.push_back(&e);
    }
    // The instance is tried only when the class matched nothing, so a class match wins even if the
    // instance would match more entries.
    if (!named.entries.empty()) return named;
  }
  // Guesses return at the first hit with one entry. Because entries is a std::map walked in key
  // order, ties go to the lowest id: with ids "Foo" and "foo" and class "foo", "Foo" is returned.
  for (const std::string* name : {&window.className, &window.instance}) {
    if (name->empty()) continue;
    for (const auto& [id, e] : entries) {
      if (sameIgnoringCase(id, *name)) return {{&e}, false};
    }
    // An entry in a subfolder by its file's own name too ("konsole" for kde/konsole.desktop).
    for (const auto& [id, e] : entries) {
      if (sameIgnoringCase(e.file.stem().string(), *name)) return {{&e}, false};
    }
  }
  // An empty entries list is the signal claimWindows uses to skip the window.
  return {};
}

std::unordered_map<pid_t, WindowClaims> claimWindows(const std::vector<TopLevelWindow>& windows,
                                                     const std::map<std::string, DesktopEntry>& entries) {
  std::unordered_map<pid_t, WindowClaims> claims;
  for (const auto& window : windows) {
    // A window with a pid of zero or below cannot be filed under a process, so it is skipped.
    if (window.pid <= 0) continue;
    const auto found = entriesForWindow(window, entries);
    if (found.entries.empty()) continue;
    // Indexing the map creates the pid's record here only when the window found something. One pid
    // can gather both named and guessed ids across its windows.
    auto& ids = found.byStartupWMClass ? claims[window.pid].named : claims[window.pid].guessed;
    for (const DesktopEntry* entry : found.entries) {
      // The linear search keeps each id once per list, in first-seen order. For example, two
      // windows of pid 42 that both match "term" leave named = {"term"}.
      if (std::find(ids.begin(), ids.end(), entry->id) == ids.end()) ids.push_back(entry->id);
    }
  }
  return claims;
}

}  // namespace velmoria::platform
