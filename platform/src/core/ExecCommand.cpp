#include "platform/ExecCommand.hpp"

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <map>

namespace velmoria::platform {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The word with "%%" made "%"; nothing when it holds a field code (a "%" before any other character).
std::optional<std::string> fixedWord(const std::string& word) {
  std::string out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] != '%') {
      out += word[i];
      continue;
    }
    if (i + 1 < word.size() && word[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    return std::nullopt;
  }
  return out;
}

bool isEnv(const std::string& word) {
  return word == "env" || (word.size() > 4 && word.compare(word.size() - 4, 4, "/env") == 0);
}

// The index of the command env runs, past its options and NAME=value words; nothing for options it
// would read differently from us (a split string, an unknown option) or when no command follows.
std::optional<std::size_t> envCommandIndex(const std::vector<std::string>& words) {
  std::size_t i = 1;
  bool options = true;
  for (; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.find('=') != std::string::npos && (w.empty() || w.front() != '-')) {
      options = false;  // assignments end the options
      continue;
    }
    if (!options || w.empty() || w.front() != '-') break;
    if (w == "--") {
      options = false;
    } else if (w == "-" || w == "-i" || w == "--ignore-environment" || w == "-0" || w == "--null" || w == "-v" ||
               w == "--debug") {
    } else if (w == "-u" || w == "--unset" || w == "-C" || w == "--chdir") {
      ++i;  // the option's value
    } else if ((w.size() > 2 && (w.rfind("-u", 0) == 0 || w.rfind("-C", 0) == 0)) || w.rfind("--unset=", 0) == 0 ||
               w.rfind("--chdir=", 0) == 0) {
    } else {
      return std::nullopt;
    }
  }
  if (i >= words.size()) return std::nullopt;
  return i;
}

}  // namespace

std::optional<std::vector<std::string>> execWords(std::string_view exec) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  std::size_t i = 0;
  while (i < exec.size()) {
    const char c = exec[i];
    if (isBlank(c)) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      ++i;
      continue;
    }
    inWord = true;
    if (c == '"' || c == '\'') {
      const auto close = c;
      for (++i;; ++i) {
        if (i >= exec.size()) return std::nullopt;
        if (exec[i] == close) break;
        if (close == '"' && exec[i] == '\\' && i + 1 < exec.size()) ++i;
        word += exec[i];
      }
      ++i;
    } else if (c == '\\') {
      if (i + 1 < exec.size()) word += exec[i + 1];
      i += 2;
    } else {
      word += c;
      ++i;
    }
  }
  if (inWord) words.push_back(std::move(word));
  if (words.empty()) return std::nullopt;
  return words;
}

std::optional<ExecCommand> execCommand(std::string_view exec) {
  const auto words = execWords(exec);
  if (!words) return std::nullopt;
  std::size_t start = 0;
  if (isEnv(words->front())) {
    const auto command = envCommandIndex(*words);
    if (!command) return std::nullopt;
    start = *command;
  }
  ExecCommand command;
  auto program = fixedWord((*words)[start]);
  if (!program || program->empty()) return std::nullopt;
  command.program = std::move(*program);
  for (std::size_t i = start + 1; i < words->size(); ++i) {
    auto fixed = fixedWord((*words)[i]);
    if (!fixed) break;
    command.arguments.push_back(std::move(*fixed));
  }
  return command;
}

std::optional<ExecCommand> scriptCommand(const ExecCommand& command, std::string_view interpreterLine,
                                         const std::string& launched) {
  // The system splits the line once: the interpreter, then all the rest as one argument.
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!interpreterLine.empty() && blank(interpreterLine.front())) interpreterLine.remove_prefix(1);
  while (!interpreterLine.empty() && (blank(interpreterLine.back()) || interpreterLine.back() == '\r'))
    interpreterLine.remove_suffix(1);
  const auto end = std::find_if(interpreterLine.begin(), interpreterLine.end(), blank);
  std::string interpreter(interpreterLine.begin(), end);
  std::string_view argument(end, interpreterLine.end());
  while (!argument.empty() && blank(argument.front())) argument.remove_prefix(1);
  if (interpreter.empty() || launched.empty()) return std::nullopt;

  ExecCommand script;
  if (isEnv(interpreter)) {
    // env runs the program named by the argument with the script's path; options would change that.
    if (argument.empty() || argument.front() == '-' || argument.find_first_of(" \t=") != std::string_view::npos)
      return std::nullopt;
    script.program = std::string(argument);
  } else {
    script.program = std::move(interpreter);
    if (!argument.empty()) script.arguments.emplace_back(argument);
  }
  script.arguments.push_back(launched);
  script.arguments.insert(script.arguments.end(), command.arguments.begin(), command.arguments.end());
  return script;
}

bool ExecCommand::matches(const std::vector<std::string>& argv) const {
  if (argv.empty() || argv.size() - 1 < arguments.size()) return false;
  return std::equal(arguments.begin(), arguments.end(), argv.begin() + 1);
}

bool isInterpreter(const std::string& program) {
  const auto slash = program.rfind('/');
  const std::string_view base = std::string_view(program).substr(slash == std::string::npos ? 0 : slash + 1);
  for (const std::string_view name : {"sh", "bash", "dash", "zsh", "ksh", "env", "python", "perl", "ruby", "node",
                                      "java", "lua", "tclsh", "wish", "mono", "gjs", "php"}) {
    if (base.substr(0, name.size()) == name && base.find_first_not_of("0123456789.", name.size()) == std::string::npos)
      return true;
  }
  return false;
}

namespace {

// Options of the usual interpreters (java, python, node, ruby, sh) whose value is the next word.
bool takesValue(std::string_view option) {
  constexpr std::string_view kOptions =
      " -cp -classpath --class-path -p --module-path --upgrade-module-path --add-modules --limit-modules"
      " --add-opens --add-exports --add-reads --patch-module --source --enable-native-access -W -X"
      " --check-hash-based-pycs -r --require --import --loader --experimental-loader -o ";
  if (option.empty() || option.find(' ') != std::string_view::npos) return false;
  for (auto at = kOptions.find(option); at != std::string_view::npos; at = kOptions.find(option, at + 1)) {
    if (kOptions[at - 1] == ' ' && kOptions[at + option.size()] == ' ') return true;
  }
  return false;
}

// One word of a command line as far as it is known; `many` for an unquoted expansion the script does not
// fix, which may be any number of words (options, as a wrapper's $JAVA_ARGS).
struct LineWord {
  std::optional<std::string> value;
  bool many = false;
};

std::optional<std::string> mainOf(const std::vector<LineWord>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].many) continue;
    if (!words[i].value) return std::nullopt;
    const std::string& word = *words[i].value;
    const LineWord* next = i + 1 < words.size() ? &words[i + 1] : nullptr;
    if (word == "--" || word == "-jar" || word == "-m" || word == "--module") {
      if (!next || next->many || !next->value || next->value->empty()) return std::nullopt;
      return *next->value;
    }
    if (word.rfind("--module=", 0) == 0 && word.size() > 9) return word.substr(9);
    if (word.empty() || word == "-" || word == "-c" || word == "-e" || word == "--eval") return std::nullopt;
    if (word.front() != '-') return word;
    if (takesValue(word)) ++i;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> interpreterMain(const std::vector<std::string>& argv) {
  std::vector<LineWord> words;
  for (std::size_t i = 1; i < argv.size(); ++i) words.push_back({argv[i], false});
  return mainOf(words);
}

namespace {

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameChar(char c) { return isNameStart(c) || isDigit(c); }
bool isName(std::string_view name) {
  return !name.empty() && isNameStart(name.front()) && std::all_of(name.begin(), name.end(), isNameChar);
}

constexpr std::size_t kMostValue = 4096;     // a longer value is taken as one the script does not fix
constexpr int kMostDepth = 8;                // calls and substitutions inside each other
constexpr int kMostNesting = 64;             // brackets inside each other that are matched
constexpr std::size_t kMostRead = 2u << 20;  // characters read in all, calls included, and words copied
constexpr std::size_t kMostExecs = 256;
constexpr std::size_t kMostSourced = 8;
constexpr std::size_t kMostJars = 16;
constexpr auto npos = std::string_view::npos;

// The index of the bracket closing the one at `at` ("(" or "{"), past quotes, escapes and nested
// expansions; npos when there is none.
std::size_t closing(std::string_view text, std::size_t at, int nesting = 0) {
  if (nesting > kMostNesting) return npos;
  const char open = text[at];
  const char close = open == '(' ? ')' : '}';
  int depth = 0;
  char quote = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (quote == '\'') {
      if (c == '\'') quote = 0;
      continue;
    }
    if (c == '\\') {
      ++i;
    } else if (c == '$' && i + 1 < text.size() && (text[i + 1] == '(' || text[i + 1] == '{')) {
      i = closing(text, i + 1, nesting + 1);
      if (i == npos) return npos;
    } else if (c == '`') {
      for (++i; i < text.size() && text[i] != '`'; ++i) {
        if (text[i] == '\\') ++i;
      }
      if (i >= text.size()) return npos;
    } else if (c == '"') {
      quote = quote == '"' ? 0 : '"';
    } else if (quote == 0 && c == '\'') {
      quote = '\'';
    } else if (quote == 0 && c == open) {
      ++depth;
    } else if (quote == 0 && c == close && --depth == 0) {
      return i;
    }
  }
  return npos;
}

std::string dirnameOf(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == npos) return ".";
  path = path.substr(0, slash);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path.empty() ? "/" : std::string(path);
}

// A word, or an expansion's value, as far as the script's own text fixes it.
struct ShellWord {
  explicit ShellWord(std::optional<std::string> fixed = std::nullopt) : value(std::move(fixed)) {}

  std::optional<std::string> value;  // nothing where the script does not fix it
  bool arguments = false;            // holds the script's own arguments ("$@", "$*")
  bool positional = false;           // exactly "$@": the positional parameters, word for word
  bool all = false;                  // the script's own arguments, as many as they are
  bool many = false;                 // an unquoted expansion the script does not fix: any number of words
  std::string assigns;               // the NAME of a word "NAME=value"
};

struct Expansion {
  std::optional<std::string> value;
  bool arguments = false;
  bool positional = false;
};

struct Command {
  std::vector<ShellWord> words;
  std::size_t firstAt = npos;     // where its first word began
  std::size_t afterBrace = npos;  // just past its first word "{"
  char ended = 0;                 // '(' or ')' where one ended it
  bool andOr = false;             // "&&" or "||" ended it: what follows runs on a condition
};

// One text being read: a script, a sourced file, a function's body, a command substitution.
struct Frame {
  Frame(std::string_view read, std::vector<ShellWord>* words, int nested = 0, bool fixedOnly = false,
        bool definitionsOnly = false)
      : text(read), positional(words), depth(nested), pure(fixedOnly), definitions(definitionsOnly) {}

  std::string_view text;
  std::vector<ShellWord>* positional;
  int depth = 0;
  bool pure = false;         // changes no variable
  bool definitions = false;  // only defines functions (a sourced file)
  std::size_t i = 0;
  std::vector<std::pair<std::string, bool>> heredocs;  // delimiters waiting for the line's end, "<<-"
  bool conditional = false;                            // its call runs on a condition
  // The compound commands open around the command being read, `if` or a loop ('b'), `case` ('c'), a group
  // '{' or a subshell '(', and how many of them run on a condition (every branch; a group after "&&", "||").
  std::vector<std::pair<char, bool>> open;
  std::size_t conditions = 0;
  bool afterAndOr = false;  // the last command ended in "&&" or "||"
};

bool oneOf(const std::optional<std::string>& value, std::initializer_list<std::string_view> words) {
  return value && std::find(words.begin(), words.end(), *value) != words.end();
}

// Reads a script as the shell would run it, as far as its own text fixes what it does.
class ShellReader {
 public:
  explicit ShellReader(const ShellContext& context) : context_(context) {}

  std::vector<ShellExec> read(std::string_view script) {
    ShellWord arguments;
    arguments.arguments = arguments.all = true;
    std::vector<ShellWord> positional{arguments};
    Frame frame{script, &positional};
    perform(frame);
    // An exec the script reaches whatever its conditions say is its launch; one of a branch is not.
    const bool launches = std::any_of(found_.begin(), found_.end(), [](const Found& f) { return !f.conditional; });
    std::vector<ShellExec> launch;
    for (auto& found : found_) {
      if (!launches || !found.conditional) launch.push_back(std::move(found.exec));
    }
    return launch;
  }

 private:
  bool exhausted() const { return read_ >= kMostRead || found_.size() >= kMostExecs; }

  void perform(Frame& f) {
    while (f.i < f.text.size() && !exhausted()) {
      Command command = readCommand(f);
      if (defineFunction(f, command) || f.definitions) continue;
      run(f, std::move(command));
    }
  }

  // The next simple command: its words up to the operator that ends it. Redirections are left out and
  // here-documents skipped.
  Command readCommand(Frame& f) {
    const std::size_t began = f.i;
    const std::string_view text = f.text;
    Command command;
    while (f.i < text.size()) {
      const char c = text[f.i];
      const char next = f.i + 1 < text.size() ? text[f.i + 1] : '\0';
      if (c == ' ' || c == '\t' || c == '\r') {
        ++f.i;
      } else if (c == '\\' && next == '\n') {
        f.i += 2;
      } else if (c == '#') {
        while (f.i < text.size() && text[f.i] != '\n') ++f.i;
      } else if (c == '\n') {
        ++f.i;
        skipHeredocs(f);
        break;
      } else if (c == ';' || c == '|' || (c == '&' && next != '>')) {
        command.andOr = next == c && c != ';';
        f.i += next == c || (c == '|' && next == '&') ? 2 : 1;
        break;
      } else if (c == '(' || c == ')') {
        ++f.i;
        command.ended = c;
        break;
      } else if (c == '<' || c == '>' || c == '&') {
        redirect(f);
      } else {
        const std::size_t start = f.i;
        auto words = readWord(f);
        if (command.firstAt == npos && !words.empty()) command.firstAt = start;
        if (command.afterBrace == npos && text.substr(start, f.i - start) == "{") command.afterBrace = f.i;
        for (auto& word : words) command.words.push_back(std::move(word));
      }
    }
    read_ += f.i - began;
    return command;
  }

  // Reads one word (several where an expansion outside quotes splits) and stops before what ends it.
  std::vector<ShellWord> readWord(Frame& f) {
    const std::string_view text = f.text;
    const std::size_t start = f.i;
    std::vector<ShellWord> words;
    ShellWord word{std::string()};
    bool inWord = false;  // something of a word was read
    bool solid = false;   // a character of the script's own or a quote: the word stands even when empty
    bool other = false;   // something besides "$@"
    bool name = true;     // all read so far could name an assignment
    char quote = 0;
    const auto finish = [&] {
      if (inWord && (solid || !word.value || !word.value->empty() || word.arguments)) {
        word.positional = word.positional && !other;
        words.push_back(std::move(word));
      }
      word = ShellWord{std::string()};
      inWord = solid = other = false;
    };
    const auto add = [&](std::string_view chars) {
      if (word.value && word.value->size() + chars.size() > kMostValue) word.value.reset();
      if (word.value) word.value->append(chars);
      inWord = true;
      other = true;
    };
    const auto include = [&](const Expansion& e, bool quoted) {
      inWord = true;
      word.arguments = word.arguments || e.arguments;
      word.positional = word.positional || e.positional;
      other = other || !e.positional;
      if (!e.value) {
        word.value.reset();
        word.many = word.many || (!quoted && !e.arguments);
      } else if (quoted) {
        add(*e.value);
      } else {
        for (const char v : *e.value) {
          if (isBlank(v)) {
            finish();
            inWord = true;  // what follows the value joins its last field
          } else {
            add(std::string_view(&v, 1));
          }
        }
      }
    };
    while (f.i < text.size()) {
      const char c = text[f.i];
      if (quote == '\'') {
        if (c == '\'') {
          quote = 0;
        } else {
          add(std::string_view(&c, 1));
        }
        ++f.i;
        continue;
      }
      if (quote == 0 && std::string_view(" \t\r\n;&|()<>").find(c) != npos) break;
      if (name && quote == 0 && (isNameStart(c) || (isDigit(c) && f.i > start))) {
        add(std::string_view(&c, 1));
        solid = true;
        ++f.i;
        continue;
      }
      if (name && quote == 0 && c == '=' && f.i > start) word.assigns = std::string(text.substr(start, f.i - start));
      name = false;
      if (c == '"') {
        quote = quote == '"' ? 0 : '"';
        inWord = solid = true;
        ++f.i;
      } else if (c == '\'' && quote == 0) {
        quote = '\'';
        inWord = solid = true;
        ++f.i;
      } else if (c == '\\' && f.i + 1 < text.size()) {
        const char escaped = text[f.i + 1];
        if (escaped == '\n') {
          f.i += 2;
        } else if (quote == '"' && std::string_view("$`\"\\").find(escaped) == npos) {
          add("\\");
          ++f.i;
        } else {
          add(text.substr(f.i + 1, 1));
          f.i += 2;
        }
        solid = true;
      } else if (c == '$' || c == '`') {
        ++f.i;
        include(c == '$' ? expand(f) : backquoted(f), quote != 0 || !word.assigns.empty());
      } else {
        add(std::string_view(&c, 1));
        solid = true;
        ++f.i;
      }
    }
    finish();
    // A descriptor before a redirection ("2>file") is no word.
    if (f.i < text.size() && (text[f.i] == '<' || text[f.i] == '>') &&
        text.substr(start, f.i - start).find_first_not_of("0123456789") == npos)
      return {};
    return words;
  }

  // An expansion at f.i, just past its "$".
  Expansion expand(Frame& f) {
    const std::string_view text = f.text;
    if (f.i >= text.size()) return {std::string("$")};
    const char c = text[f.i];
    if (c == '(' || c == '{') {
      const bool arithmetic = c == '(' && f.i + 1 < text.size() && text[f.i + 1] == '(';
      const auto close = closing(text, f.i);
      if (close == npos) {
        f.i = text.size();
        return {};
      }
      const auto inner = text.substr(f.i + 1, close - f.i - 1);
      f.i = close + 1;
      if (arithmetic) return {};
      return c == '(' ? substitute(f, inner) : parameter(f, inner);
    }
    if (c == '@' || c == '*') {
      ++f.i;
      return {std::nullopt, true, c == '@'};
    }
    if (isDigit(c)) {
      ++f.i;
      return {positionalValue(f, static_cast<std::size_t>(c - '0'))};
    }
    if (std::string_view("#?$!-").find(c) != npos) {
      ++f.i;
      return {};
    }
    if (!isNameStart(c)) return {std::string("$")};
    std::size_t end = f.i;
    while (end < text.size() && isNameChar(text[end])) ++end;
    const auto it = vars_.find(text.substr(f.i, end - f.i));
    f.i = end;
    if (it == vars_.end()) return {};
    return {it->second};
  }

  // "${...}": the script's own values, defaults and the suffixes and prefixes of paths.
  Expansion parameter(Frame& f, std::string_view inner) {
    if (inner == "@" || inner == "*") return {std::nullopt, true, inner == "@"};
    if (inner.find("$@") != npos) {
      // ${1+"$@"}, as old shells needed it.
      const bool idiom =
          inner.size() > 1 && isDigit(inner[0]) && (inner.substr(1) == "+\"$@\"" || inner.substr(1) == ":+\"$@\"");
      return {std::nullopt, true, idiom};
    }
    std::size_t n = 0;
    while (n < inner.size() && isNameChar(inner[n])) ++n;
    const std::string_view name = inner.substr(0, n);
    std::optional<std::string> value;
    bool set = false;
    if (!name.empty() && std::all_of(name.begin(), name.end(), isDigit)) {
      value = name.size() == 1 ? positionalValue(f, static_cast<std::size_t>(name[0] - '0')) : std::nullopt;
      if (!value) return {};
      set = true;
    } else if (isName(name)) {
      if (const auto it = vars_.find(name); it != vars_.end()) {
        value = it->second;
        set = true;
      }
    } else {
      return {};
    }
    std::string_view op = inner.substr(n);
    if (op.empty()) return {value};
    const bool colon = op.front() == ':';
    if (colon) op.remove_prefix(1);
    if (op.empty()) return {};
    const bool present = set && !(colon && value->empty());
    switch (op.front()) {
      case '-':
      case '=': {
        if (present) return {value};
        auto fallback = wordOf(f, op.substr(1));
        if (op.front() == '=' && !f.pure && fallback.value && isName(name)) vars_[std::string(name)] = *fallback.value;
        return fallback;
      }
      case '+':
        return present ? wordOf(f, op.substr(1)) : Expansion{};
      case '%':
      case '#': {
        if (!value) return {};
        const bool suffix = op.front() == '%';
        const bool longest = op.size() > 1 && op[1] == op[0];
        const std::string_view pattern = op.substr(longest ? 2 : 1);
        if (pattern != (suffix ? "/*" : "*/")) return {};
        const auto slash = suffix == longest ? value->find('/') : value->rfind('/');
        if (slash == std::string::npos) return {value};
        return {suffix ? value->substr(0, slash) : value->substr(slash + 1)};
      }
      default:
        return {};
    }
  }

  // A default's word, read as one word.
  Expansion wordOf(Frame& f, std::string_view text) {
    if (f.depth >= kMostDepth) return {};
    Frame sub{text, f.positional, f.depth + 1, f.pure};
    const Command command = readCommand(sub);
    if (sub.i < text.size()) return {};
    std::string joined;
    for (const auto& word : command.words) {
      if (!word.value || word.arguments) return {std::nullopt, word.arguments};
      joined += (joined.empty() ? "" : " ") + *word.value;
    }
    return {joined};
  }

  // "$(...)": what "dirname", "readlink -f", "realpath" and "cd ... && pwd" make of what the script fixes.
  Expansion substitute(Frame& f, std::string_view inner) {
    if (f.depth >= kMostDepth) return {};
    Frame sub{inner, f.positional, f.depth + 1, true};
    std::vector<std::vector<std::string>> commands;
    while (sub.i < inner.size() && commands.size() < 3 && !exhausted()) {
      const Command command = readCommand(sub);
      if (command.words.empty()) continue;
      std::vector<std::string> words;
      for (const auto& word : command.words) {
        if (!word.value || word.arguments) return {};
        if (*word.value != "--" || words.empty()) words.push_back(*word.value);
      }
      commands.push_back(std::move(words));
    }
    if (sub.i < inner.size() || commands.empty()) return {};
    const auto& first = commands.front();
    if (commands.size() == 2) {
      // cd DIR && pwd
      const auto& second = commands.back();
      const bool cd =
          first.front() == "cd" && (first.size() == 2 || (first.size() == 3 && first[1].rfind('-', 0) == 0));
      const bool pwd = second.front() == "pwd" && second.size() <= 2;
      if (cd && pwd && first.back().rfind('/', 0) == 0) return {first.back()};
      return {};
    }
    if (commands.size() != 1) return {};
    if (first.front() == "dirname" && first.size() == 2) return {dirnameOf(first[1])};
    const bool canonical =
        (first.front() == "readlink" && first.size() == 3 && oneOf(first[1], {"-f", "-e", "-m", "--canonicalize"})) ||
        (first.front() == "realpath" && first.size() == 2);
    if (canonical && !context_.resolved.empty() && first.back() == context_.launched) return {context_.resolved};
    return {};
  }

  // "`...`", at f.i just past its opening backquote.
  Expansion backquoted(Frame& f) {
    std::string inner;
    for (; f.i < f.text.size() && f.text[f.i] != '`'; ++f.i) {
      if (f.text[f.i] == '\\' && f.i + 1 < f.text.size() && std::string_view("$`\\").find(f.text[f.i + 1]) != npos)
        ++f.i;
      inner += f.text[f.i];
    }
    if (f.i >= f.text.size()) return {};
    ++f.i;
    return substitute(f, inner);
  }

  // "$0" to "$9": the script's path, or the words of the call.
  std::optional<std::string> positionalValue(const Frame& f, std::size_t n) const {
    if (n == 0) return context_.launched.empty() ? std::nullopt : std::optional<std::string>(context_.launched);
    const auto& words = *f.positional;
    for (std::size_t k = 0; k < words.size(); ++k) {
      if (words[k].all || words[k].many) return std::nullopt;
      if (k + 1 == n) return words[k].value;
    }
    return std::string();
  }

  // A redirection at f.i: its operator and its target, which is no word of the command. A here-document's
  // lines are skipped at the line's end.
  void redirect(Frame& f) {
    const std::string_view text = f.text;
    if (text[f.i] == '&') ++f.i;  // "&>file"
    const std::string_view op = text.substr(f.i, 3);
    const bool heredoc = op.substr(0, 2) == "<<" && op != "<<<";
    const bool dash = op == "<<-";
    if (op.substr(0, 2) == "<<") {
      f.i += op == "<<<" || dash ? 3 : 2;
    } else {
      f.i += op.size() > 1 && std::string_view(">&|").find(op[1]) != npos ? 2 : 1;
    }
    while (f.i < text.size() && (text[f.i] == ' ' || text[f.i] == '\t')) ++f.i;
    const std::size_t start = f.i;
    const bool pure = f.pure;
    f.pure = true;
    readWord(f);
    f.pure = pure;
    if (!heredoc) return;
    std::string delimiter;
    for (const char c : text.substr(start, f.i - start)) {
      if (c != '"' && c != '\'' && c != '\\') delimiter += c;
    }
    f.heredocs.emplace_back(std::move(delimiter), dash);
  }

  void skipHeredocs(Frame& f) {
    for (const auto& [delimiter, dash] : f.heredocs) {
      while (f.i < f.text.size()) {
        auto end = f.text.find('\n', f.i);
        if (end == npos) end = f.text.size();
        std::string_view line = f.text.substr(f.i, end - f.i);
        f.i = std::min(end + 1, f.text.size());
        while (dash && !line.empty() && line.front() == '\t') line.remove_prefix(1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line == delimiter) break;
      }
    }
    f.heredocs.clear();
  }

  // "NAME() {", "function NAME {": records the body for the calls, reading past it.
  bool defineFunction(Frame& f, const Command& command) {
    const auto& words = command.words;
    const bool keyword = !words.empty() && oneOf(words.front().value, {"function"});
    std::size_t body = npos;
    if (command.ended == '(' && words.size() == (keyword ? 2u : 1u)) {
      std::size_t i = f.i;
      while (i < f.text.size() && (f.text[i] == ' ' || f.text[i] == '\t')) ++i;
      if (i >= f.text.size() || f.text[i] != ')') return false;
      for (++i; i < f.text.size() && std::string_view(" \t\r\n").find(f.text[i]) != npos;) ++i;
      if (i >= f.text.size() || f.text[i] != '{') return false;
      body = i + 1;
    } else if (keyword && words.size() >= 3 && command.afterBrace != npos) {
      body = command.afterBrace;
    } else {
      return false;
    }
    const auto& name = words[keyword ? 1 : 0].value;
    if (!name || name->empty() || name->find_first_of("$/=\"'") != std::string::npos) return false;
    f.i = body;
    const bool pure = f.pure;
    f.pure = true;
    for (int depth = 1; f.i < f.text.size() && !exhausted();) {
      const Command inner = readCommand(f);
      if (inner.words.empty()) continue;
      if (oneOf(inner.words.front().value, {"{"})) ++depth;
      if (oneOf(inner.words.front().value, {"}"}) && --depth == 0) {
        functions_[*name] = f.text.substr(body, inner.firstAt - body);
        break;
      }
    }
    f.pure = pure;
    return true;
  }

  void run(Frame& f, Command command) {
    std::vector<ShellWord> words;
    for (auto& word : command.words) {
      if (!word.positional) {
        words.push_back(std::move(word));
        continue;
      }
      for (const auto& argument : *f.positional) read_ += 1 + (argument.value ? argument.value->size() : 0);
      words.insert(words.end(), f.positional->begin(), f.positional->end());
    }
    if (exhausted()) return;
    for (const auto& word : words) nameJars(word);
    const bool conditional = f.conditional || f.conditions > 0 || f.afterAndOr;
    // An operator alone ("( ... ) && next", "a &&" before a line's end) hands its condition on.
    f.afterAndOr = words.empty() ? f.afterAndOr || command.andOr : command.andOr;
    if (words.empty() && command.ended == '(') enter(f, '(', conditional);
    if (!words.empty()) carryOut(f, words, conditional);
    if (command.ended == ')') leave(f, "(");
  }

  // A compound command around those that follow, until what closes it.
  void enter(Frame& f, char kind, bool conditional) {
    f.open.emplace_back(kind, conditional);
    f.conditions += conditional ? 1 : 0;
  }

  // Closes the innermost compound command where it is of one of `kinds` (a case's pattern ends in ")" too).
  void leave(Frame& f, std::string_view kinds) {
    if (f.open.empty() || kinds.find(f.open.back().first) == npos) return;
    f.conditions -= f.open.back().second ? 1 : 0;
    f.open.pop_back();
  }

  void carryOut(Frame& f, const std::vector<ShellWord>& words, bool conditional) {
    std::size_t at = 0;
    while (at < words.size() &&
           oneOf(words[at].value, {"if", "then", "else", "elif", "do", "while", "until", "!", "{", "time"})) {
      if (oneOf(words[at].value, {"if", "while", "until"})) enter(f, 'b', true);
      if (oneOf(words[at].value, {"{"})) enter(f, '{', conditional);
      ++at;
    }
    std::size_t program = at;
    while (program < words.size() && !words[program].assigns.empty()) ++program;
    if (program == words.size()) {
      for (std::size_t k = at; k < program && !f.pure; ++k) assign(words[k]);
      return;
    }
    const auto& name = words[program].value;
    if (!name) return;
    if (oneOf(name, {"case"})) enter(f, 'c', true);
    if (oneOf(name, {"for", "select"})) enter(f, 'b', true);
    if (oneOf(name, {"fi", "done", "esac"})) leave(f, "bc");
    if (oneOf(name, {"}"})) leave(f, "{");
    if (oneOf(name, {"export", "local", "readonly", "declare", "typeset"})) {
      for (std::size_t k = program + 1; k < words.size() && !f.pure; ++k) {
        if (!words[k].assigns.empty()) assign(words[k]);
      }
    } else if (*name == "exec") {
      execOf(words, program + 1, conditional);
    } else if ((*name == "." || *name == "source") && program + 1 < words.size()) {
      source(f, words[program + 1]);
    } else if (*name == "shift") {
      const std::size_t n = program + 1 < words.size() && oneOf(words[program + 1].value, {"2", "3", "4"})
                                ? static_cast<std::size_t>(words[program + 1].value->front() - '0')
                                : 1;
      auto& positional = *f.positional;
      for (std::size_t k = 0; k < n && !positional.empty() && !positional.front().all && !positional.front().many; ++k)
        positional.erase(positional.begin());
    } else if (const auto it = functions_.find(*name); it != functions_.end() && f.depth < kMostDepth) {
      std::vector<ShellWord> arguments(words.begin() + static_cast<std::ptrdiff_t>(program) + 1, words.end());
      Frame call{it->second, &arguments, f.depth + 1, f.pure};
      call.conditional = conditional;
      perform(call);
    }
  }

  // The jars a word names by their paths ("/opt/app/app.jar", "CP=/a.jar:/b.jar"), for the execs after it.
  void nameJars(const ShellWord& word) {
    if (!word.value) return;
    const std::string_view value = std::string_view(*word.value).substr(word.assigns.size());
    for (std::size_t start = 0; start < value.size() && jars_.size() < kMostJars;) {
      auto end = value.find(':', start);
      if (end == npos) end = value.size();
      std::string_view jar = value.substr(start, end - start);
      start = end + 1;
      if (!jar.empty() && jar.front() == '=') jar.remove_prefix(1);
      if (jar.size() > 5 && jar.front() == '/' && jar.substr(jar.size() - 4) == ".jar" &&
          std::find(jars_.begin(), jars_.end(), jar) == jars_.end())
        jars_.emplace_back(jar);
    }
  }

  void assign(const ShellWord& word) {
    if (word.value && word.value->size() > word.assigns.size()) {
      vars_[word.assigns] = word.value->substr(word.assigns.size() + 1);
    } else if (word.value) {
      vars_[word.assigns] = std::string();
    } else {
      vars_.erase(word.assigns);
    }
  }

  // The words after "exec", from `at` on.
  void execOf(const std::vector<ShellWord>& words, std::size_t at, bool conditional) {
    const auto option = [&] { return words[at].value && !words[at].value->empty() && words[at].value->front() == '-'; };
    if (at >= words.size() || option()) return;
    if (words[at].value && isEnv(*words[at].value)) {
      std::vector<std::string> env;
      for (std::size_t k = at; k < words.size(); ++k)
        env.push_back(!words[k].assigns.empty() ? words[k].assigns + "=" : words[k].value.value_or(std::string()));
      const auto command = envCommandIndex(env);
      if (!command) return;
      at += *command;
      if (option()) return;
    }
    const ShellWord& program = words[at];
    if ((program.value && program.value->empty()) || (!program.value && program.arguments)) return;
    ShellExec found;
    found.command.program = program.value.value_or(std::string());
    std::vector<LineWord> line;
    bool fixed = true;
    bool read = true;
    for (std::size_t k = at + 1; k < words.size(); ++k) {
      const ShellWord& word = words[k];
      // What the script does not fix varies from run to run: no word after it is fixed either.
      fixed = fixed && word.value;
      if (fixed) found.command.arguments.push_back(*word.value);
      found.command.handsOnArguments = found.command.handsOnArguments || word.arguments;
      if (read && word.all) {
        // What the entry gives the script, and then whatever else it is given.
        for (const auto& argument : context_.arguments) line.push_back({argument, false});
        line.push_back({});
        read = false;
      } else if (read) {
        line.push_back({word.value, word.many});
      }
    }
    if (auto main = mainOf(line)) {
      found.main = std::move(*main);
      found.jars = jars_;
    }
    found_.push_back({std::move(found), conditional});
  }

  void source(Frame& f, const ShellWord& file) {
    if (f.depth > 0 || f.pure || !context_.readSourced || sourced_.size() >= kMostSourced || !file.value ||
        file.value->empty() || file.value->front() != '/')
      return;
    auto text = context_.readSourced(*file.value);
    if (!text) return;
    sourced_.push_back(std::move(*text));
    std::vector<ShellWord> none;
    Frame frame{sourced_.back(), &none, f.depth + 1, true, true};
    perform(frame);
  }

  const ShellContext& context_;
  std::map<std::string, std::string, std::less<>> vars_;
  std::map<std::string, std::string_view, std::less<>> functions_;
  std::deque<std::string> sourced_;
  std::vector<std::string> jars_;
  struct Found {
    ShellExec exec;
    bool conditional = false;  // it runs on a condition
  };
  std::vector<Found> found_;
  std::size_t read_ = 0;
};

}  // namespace

std::vector<ShellExec> shellExecCommands(std::string_view script, const ShellContext& context) {
  return ShellReader(context).read(script);
}

}  // namespace velmoria::platform
