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

  // Whether it is an app a user can choose: not NoDisplay. One the user hid stays the app it hid, which the
  // picker lists while it is chosen.
  bool choosable() const { return !noDisplay; }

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
  // here too (they run like any other app), and so are Hidden ones: for an ID a user's entry hid, the
  // entry it hid (or, with none behind it, the hiding one), marked `hidden`.
  std::vector<DesktopEntry> entries;
  // The later entries of the same IDs that the first ones replaced (a user's copy of a system entry hides
  // the system's), each with `id` and `file` set: what the app was installed with before.
  std::vector<DesktopEntry> shadowed;
  // Every folder the walk went through: the given ones that exist and their subfolders.
  std::vector<std::filesystem::path> folders;
};

// Deeper subfolders of an applications folder are not walked.
inline constexpr int kMaxApplicationFolderDepth = 8;

// Walks the folders in precedence order, each with its subfolders (entries below a subfolder get IDs
// such as "kde-konsole"), skipping hidden files and folders and links to folders. The first folder holding
// an ID as an Application entry wins; a Hidden entry claims its ID and marks it hidden; entries of other
// types and unreadable ones claim nothing. Never throws: what cannot be read is skipped. The installed-app
// list and the running-app identification both use this one walk.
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
  // some wrapper hands one a file or class to run.
  bool mayMatch(const std::string& executable) const;
  // The apps whose Exec a process running `executable` with command line `argv` carries out, the most
  // fixed words present winning; an entry whose fixed words are absent never claims it, and equals are
  // all of them (sorted by ID), never told apart by the folders' order. An entry's fixed words follow the
  // arguments of its program, or of its script's interpreter after the script's path. An Exec whose program
  // (no interpreter, no ssh) is a launcher, one of whose words past its options names a program
  // ("firejail ... app", "nice -n 10 app"), counts for that program with the words after it, never for the
  // launcher. Where its program is a shell wrapper (or an "sh -c" command), each program the wrapper execs
  // for its launch (shellExecCommands; an interpreter excepted, which would claim every process of it)
  // counts with the words fixed there, followed somewhere by the entry's own words where the wrapper passes
  // its arguments on; and an interpreter counts, one word, whose main (interpreterMain: its script, its main class or
  // jar) is what the wrapper's exec hands it to run, not another shell wrapper (the launcher of whatever
  // entries run it), or a jar the wrapper names whose manifest names that main class (JarManifests).
  // Where no entry's fixed words hold, the entries a user's copy replaced are asked the same way; and then
  // a program (no interpreter) that the entries of only one app run, NoDisplay ones aside (no user chooses
  // them), each with options only ("--disable-server", not "run org.x.App" nor "-X host app"), is that
  // app. Either is told by no fixed words (`words` 0).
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
  struct Command {
    ExecCommand command;
    std::vector<std::string> entryWords;  // a wrapper's entry's own, somewhere after command.arguments
    std::string id;
    bool matches(const std::vector<std::string>& argv) const;
  };
  // What entries' Exec lines start: the commands by resolved program, and the apps by what their wrappers
  // hand an interpreter to run.
  struct Launches {
    std::map<std::string, std::vector<Command>> byProgram;
    std::map<std::string, std::vector<std::string>> byMain;
    void add(const DesktopEntry& entry, JarManifests& jars);
    // What the shell commands `text` of entry `id` exec, `self` being the script (empty for "sh -c").
    void addShellExecs(const std::string& id, std::string_view text, const ShellContext& context,
                       const std::string& self, JarManifests& jars);
    Match match(const std::string& executable, const std::vector<std::string>& argv) const;
  };
  void rebuild();
  std::vector<std::filesystem::file_time_type> stamps() const;

  std::vector<std::filesystem::path> folders_;
  // The folders the last walk went through, subfolders included, and their times then.
  std::vector<std::filesystem::path> walked_;
  std::vector<std::filesystem::file_time_type> stamps_;
  bool built_ = false;
  std::map<std::string, DesktopEntry> entries_;
  Launches launches_;
  Launches shadowed_;  // of the entries that others of the same ID replaced
  JarManifests jars_;
};

// Resolves a program name through $PATH (an absolute or relative path is taken as it is), links resolved.
std::optional<std::string> resolveProgram(const std::string& program);

}  // namespace velmoria::platform
