#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmoria::platform {

// The words of a desktop entry's Exec value (its string escapes already undone): split at unquoted blanks;
// double quotes group a word, inside them a backslash escapes the next character; outside quotes a
// backslash escapes the next character and single quotes group literally, as launchers accept. Nothing
// when a quote is left open or there is no word.
std::optional<std::vector<std::string>> execWords(std::string_view exec);

// What a process that an entry started shows of the entry in its command line: the program it runs and
// the words fixed after it. Field codes ("%u", "%F", ...) and whatever follows the first of them vary
// from launch to launch and are not part of it; "%%" is a literal "%". A leading "env" with its options
// and NAME=value words is looked through to the program it runs.
struct ExecCommand {
  std::string program;
  std::vector<std::string> arguments;
  // A wrapper script's exec that passes on the script's own arguments ("$@"): the words its entry gives
  // the script reach the program too.
  bool handsOnArguments = false;

  // Whether a process with this command line (argv, argv[0] first) runs this command: its arguments
  // start with `arguments`. argv[0] is not compared; the program is told by the executable itself.
  bool matches(const std::vector<std::string>& argv) const;
};

// Nothing when the value has no program (empty, an open quote, a field code first, an env with no
// command or with options we do not follow).
std::optional<ExecCommand> execCommand(std::string_view exec);

// What a process started from `command` shows when its program is a script run through its "#!" line
// (`interpreterLine`, the text after "#!" up to the line's end): the interpreter, with the line's argument,
// the script's path as it was launched (`launched`) and then the command's words. An interpreter named
// through env is looked through to the program env runs. Nothing for a line the system would not run
// that way.
std::optional<ExecCommand> scriptCommand(const ExecCommand& command, std::string_view interpreterLine,
                                         const std::string& launched);

// Whether a program (a path or a name) is an interpreter that runs the file it is given, versioned
// ("python3.11", "perl5.36") or not.
bool isInterpreter(const std::string& program);

// What an interpreter's command line (argv, argv[0] first) runs: the first word past its options (a
// script, a main class), the jar of "-jar", the module of "-m". Nothing for inline code ("-c", "-e"), the
// standard input or no such word.
std::optional<std::string> interpreterMain(const std::vector<std::string>& argv);

// The Main-Class of a jar's manifest text (its main section; names without regard to case, continued
// lines joined); nothing without one.
std::optional<std::string> manifestMainClass(std::string_view manifest);

// The Main-Class of jars' manifests, what "java -jar" runs of them. Nothing for what is no regular file, a file
// over 64 MiB, no zip, or a manifest over 64 KiB or without one: a jar anyone may have put there is read only
// that far. Each file is read once while it stays the same (device, inode, size, modification time), and
// files of at most `budget` bytes in all are read from one `startBuild` to the next: a jar named many times,
// or many large jars, cannot hold up the reading of the entries that name them.
class JarManifests {
 public:
  explicit JarManifests(std::uint64_t budget = std::uint64_t{64} << 20) : budget_(budget), left_(budget) {}

  std::optional<std::string> mainClass(const std::string& jar);
  // Gives the budget anew and forgets the files not asked about since the last call.
  void startBuild();

 private:
  using Identity = std::array<std::uint64_t, 5>;
  struct Read {
    std::optional<std::string> mainClass;
    bool asked = true;
  };
  std::map<Identity, Read> read_;
  std::uint64_t budget_;
  std::uint64_t left_;
};

// What a shell script knows of its own run.
struct ShellContext {
  std::string launched;  // "$0": the script's path as it was run; empty where that tells nothing ("sh -c")
  std::string resolved;  // the same with links resolved, for "readlink -f "$0""
  // The first of its arguments, as its entry fixes them: what its exec hands on where it passes them.
  std::vector<std::string> arguments;
  // The text of a file the script sources (". /usr/lib/x.sh"), for the functions defined there; nothing
  // is read without it.
  std::function<std::optional<std::string>(const std::string&)> readSourced;
};

// One exec of a shell script: the command as far as the script fixes it (no program where it does not)
// and, for an interpreter, what the script hands it to run (interpreterMain; empty where not fixed) with
// the jars the script named by their paths up to it ("/opt/app/app.jar", in any word or value, ":" parting
// a class path; at most 16), however it builds its class path from them.
struct ShellExec {
  ExecCommand command;
  std::string main;
  std::vector<std::string> jars;
};

// The execs of a shell script or of an "sh -c" string that run for its launch, in the script's order: each
// command that `exec` starts (after `then`, `&&`, `;`... as well as at a line's start), through `env` with
// its assignments, and those of the script's own functions (and those of the files it sources) where it
// calls them, with the words of the call. Where the script reaches an exec whatever its conditions say
// (no `if`, `case`, loop or `&&`/`||` around it, its group "{ ...; }" or subshell "( ... )", or its
// function's call), that exec is its launch and the execs of branches (a help, a debugger, an error) are
// left out. Words are expanded from the script's own plain assignments and defaults (split at blanks
// outside quotes, as the shell does), "$0" and what "dirname", "readlink -f" and "cd ... && pwd" make of
// it; a command's fixed words end at the first whose value the script does not fix ("$@", an environment
// variable). An `exec` with options or only redirections gives none. Reading is bounded: at most 2 MiB of
// text, calls included, and 256 execs.
std::vector<ShellExec> shellExecCommands(std::string_view script, const ShellContext& context = {});

}  // namespace velmoria::platform
