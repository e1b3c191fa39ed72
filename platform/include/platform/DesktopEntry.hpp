#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ExecCommand.hpp"

namespace velmoria::platform {

// The keys of a ".desktop" file's [Desktop Entry] group that identify and name an app.
struct DesktopEntry {
  std::string id;  // desktop-file ID without ".desktop" (see DesktopFileId.hpp)
  std::filesystem::path file;
  std::string type;
  std::map<std::string, std::string> names;  // "" for Name, "de" for Name[de], ...
  std::string exec;
  std::string tryExec;
  std::string startupWMClass;
  std::string icon;
  bool hidden = false;
  bool noDisplay = false;
  bool terminal = false;  // runs in a terminal the launcher starts for it

  // Whether the app picker offers it, so a user can choose it: neither hidden nor NoDisplay.
  bool choosable() const { return !hidden && !noDisplay; }

  // Name[ll_CC], then Name[ll], then Name, for a locale such as "de_DE.UTF-8@euro"; nothing without any.
  std::optional<std::string> localizedName(std::string_view locale) const;
};

// Parses the text of an entry; nothing when it has no [Desktop Entry] group.
std::optional<DesktopEntry> parseDesktopEntry(std::string_view text);

// Entries are small; anything larger is not read.
inline constexpr std::size_t kMaxDesktopEntryBytes = 1u << 20;
// Reads and parses the entry in a file of the application folders: nothing when it is not a regular file
// (a FIFO or device named "*.desktop" is never opened for reading), is over kMaxDesktopEntryBytes,
// cannot be read, or has no [Desktop Entry] group. Sets no `id` or `file`.
std::optional<DesktopEntry> readDesktopEntry(const std::filesystem::path& file);

// The messages locale of this process (LC_ALL, LC_MESSAGES, LANG; "C" when none is set).
std::string messagesLocale();

// What one walk of the application folders found.
struct DesktopEntryScan {
  // The apps, one per desktop-file ID, in walk order, each with `id` and `file` set; NoDisplay entries are
  // here too (they run like any other app).
  std::vector<DesktopEntry> entries;
  // Every folder the walk went through: the given ones that exist and their subfolders.
  std::vector<std::filesystem::path> folders;
};

// Deeper subfolders of an applications folder are not walked.
inline constexpr int kMaxApplicationFolderDepth = 8;

// Walks the folders in precedence order, each with its subfolders (entries below a subfolder get IDs
// such as "kde-konsole"), skipping hidden files and folders and links to folders. The first folder holding
// an ID as an Application entry wins; a Hidden entry claims its ID and hides it from the folders after it;
// entries of other types and unreadable ones claim nothing. Never throws: what cannot be read is skipped.
// The installed-app list and the running-app identification both use this one walk.
DesktopEntryScan scanDesktopEntries(const std::vector<std::filesystem::path>& folders);

// The installed entries in XDG precedence (scanDesktopEntries).
class DesktopEntryIndex {
 public:
  explicit DesktopEntryIndex(std::vector<std::filesystem::path> folders = {});

  // Re-reads the folders when any of them changed since the last call; answers whether it did.
  bool refreshIfChanged();

  const DesktopEntry* entry(const std::string& id) const;
  // Whether a process running this executable (an absolute path, links resolved) may carry out some
  // entry's Exec, so that its command line is worth reading: an entry's program, or an interpreter while
  // some wrapper names a file one may run.
  bool mayMatch(const std::string& executable) const;
  // The apps whose Exec a process running `executable` with command line `argv` carries out, the most
  // fixed words present winning; an entry whose fixed words are absent never claims it, and equals are
  // all of them (sorted by ID), never told apart by the folders' order. An entry's fixed words follow the
  // arguments of its program, or of its script's interpreter after the script's path. Where its program is
  // a shell wrapper, each program the wrapper execs (an interpreter excepted, which would claim every
  // process of it) counts with the words fixed there, followed somewhere by the entry's own words where
  // the wrapper passes its arguments on; and an interpreter counts whose arguments name a file the wrapper
  // names (a jar, a script), each such file one word.
  struct Match {
    std::vector<std::string> ids;
    std::size_t words = 0;  // the fixed words matched
  };
  Match matchCommand(const std::string& executable, const std::vector<std::string>& argv) const;
  // The apps whose Exec runs the program of a process running `executable` with `argv`, whatever words they
  // fix: as their program or as one their wrapper execs. An interpreter runs the script it is given: for
  // one, those whose script it runs (matchCommand's).
  std::vector<std::string> entriesRunning(const std::string& executable, const std::vector<std::string>& argv) const;
  const std::map<std::string, DesktopEntry>& entries() const { return entries_; }

 private:
  void rebuild();
  // What a shell wrapper that entry `id` runs with `command` execs, and the files it names.
  void addWrapper(const std::string& id, const ExecCommand& command, const std::string& script);
  std::vector<std::filesystem::file_time_type> stamps() const;

  std::vector<std::filesystem::path> folders_;
  // The folders the last walk went through, subfolders included, and their times then.
  std::vector<std::filesystem::path> walked_;
  std::vector<std::filesystem::file_time_type> stamps_;
  bool built_ = false;
  std::map<std::string, DesktopEntry> entries_;
  struct Command {
    ExecCommand command;
    std::vector<std::string> entryWords;  // a wrapper's entry's own, somewhere after command.arguments
    std::string id;
    bool matches(const std::vector<std::string>& argv) const;
  };
  // By resolved program.
  std::map<std::string, std::vector<Command>> byProgram_;
  // The files that wrapper scripts name, with the entries of those scripts.
  std::map<std::string, std::vector<std::string>> byNamedFile_;
};

// Whether a program (a path or a name) is an interpreter that runs the file it is given, versioned
// ("python3.11", "perl5.36") or not.
bool isInterpreter(const std::string& program);

// Resolves a program name through $PATH (an absolute or relative path is taken as it is), links resolved.
std::optional<std::string> resolveProgram(const std::string& program);

}  // namespace velmoria::platform
