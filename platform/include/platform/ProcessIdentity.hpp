#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace velmoria::platform {

// How a process's apps were decided, most exact first.
enum class IdentityEvidence { none, launched, scope, exec, windowNamed, execBare, windowGuessed, parent };

// The apps a process is, by desktop-file ID: usually one; several where it shows windows of several; none
// for a process no entry accounts for. A process of its parent's app is no app of its own (`parent`).
struct ProcessIdentity {
  std::vector<std::string> ids;
  IdentityEvidence by = IdentityEvidence::none;
  std::size_t words = 0;  // the fixed Exec words that matched, for `exec`
  // Evidence about the launch itself, which holds through the process's later execs.
  bool exact() const {
    return by == IdentityEvidence::launched || by == IdentityEvidence::scope || by == IdentityEvidence::exec;
  }
  bool operator==(const ProcessIdentity&) const = default;
};

// What is known about one process when its apps are decided.
struct ProcessEvidence {
  std::optional<std::string> launched;      // the launched-entry variable naming this very process, where
                                            // that entry can run it or no other entry's Exec does
  std::optional<std::string> scope;         // its app unit, where the unit, its variable or the service
                                            // manager names it as the unit's launch
  std::vector<std::string> namedWindows;    // entries whose StartupWMClass names one of its windows
  std::vector<std::string> guessedWindows;  // entries whose ID or file name is one of its windows' classes
  std::vector<std::string> exec;            // entries whose Exec it carries out with the most fixed words
  std::size_t execWords = 0;                // how many fixed words those matched
  bool runsParentProgram = false;           // it runs the program its parent runs
  // The apps of its nearest ancestor that is one; with its parent gone, what that parent was to it, or the
  // app of its unit where it runs in the session of the unit's launch or stands for a launch none names.
  std::vector<std::string> parent;
  // What it was before its last exec, where its launch told (launched, scope, exec, execBare): a wrapper
  // hands that on to the program it becomes.
  ProcessIdentity earlier;
  // Where it has named windows: the entries whose Exec runs the program it runs, whatever words they fix
  // (an interpreter's: the script it runs).
  std::vector<std::string> sameProgram;
};

// The one rule. A process is, in this order of evidence, the first that holds:
//   1. the entry its launched-entry variable names, when that names its own pid, the entry runs in no
//      terminal (a terminal started for one stays the terminal) and it was no inherited entry: one that
//      cannot run its program while another's Exec does;
//   2. the entry of its app unit, when it is the process the unit was made for, as the unit names it (a
//      scope's pid, where that is its first process; a service's SYSTEMD_EXEC_PID, where that names a
//      process of it, else the service manager's main process), whatever session its launcher gave it;
//   3. the entries whose Exec its command line carries out with fixed words, the most words present;
//   4. what it was before its last exec, when that came from 1 to 3;
//   5. the entries whose Exec without fixed words its program carries out (or, where no entry's words
//      hold, the entry a user's copy replaced or the one app of its program: DesktopEntryIndex::matchCommand
//      with no words), unless it runs the program of a parent that is an app (a browser's helper is the
//      browser that started it, whatever that is), or one of them names the class of one of its windows
//      (then 6: a daemon showing its client's frame is each entry of that class);
//   -  to any of 1 to 5 each app is added whose StartupWMClass names one of its windows and whose Exec
//      runs its program;
//   6. the apps whose StartupWMClass names one of its windows;
//   7. what it was before its last exec;
//   8. the entries its windows' classes name by ID, a guess;
//   9. its parent's apps (for the rest of a unit in its launch's session with no parent in it, and for a
//      unit's first process where nothing names its launch, the unit's).
// Decided by 3 to 8, a process that is no other app than its nearest ancestor's is part of that app (9).
ProcessIdentity identifyProcess(const ProcessEvidence& evidence);

// For the trace: "exec", "window", ...
const char* evidenceName(IdentityEvidence by);

}  // namespace velmoria::platform
