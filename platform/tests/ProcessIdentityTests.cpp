// The one rule that makes a process its apps, case by case: which evidence outweighs which.
#include <gtest/gtest.h>

#include "platform/ProcessIdentity.hpp"

namespace {

using velmoria::platform::IdentityEvidence;
using velmoria::platform::ProcessEvidence;
using velmoria::platform::ProcessIdentity;
using Ids = std::vector<std::string>;

struct Case {
  const char* name;
  ProcessEvidence evidence;
  Ids ids;
  IdentityEvidence by;
};

ProcessEvidence execOf(Ids ids, std::size_t words) {
  ProcessEvidence e;
  e.exec = std::move(ids);
  e.execWords = words;
  return e;
}

template <typename Change>
ProcessEvidence with(ProcessEvidence e, Change change) {
  change(e);
  return e;
}

const ProcessIdentity kLaunchedAsTool{{"tool"}, IdentityEvidence::launched};
const ProcessIdentity kExecAsWebApp{{"webapp"}, IdentityEvidence::exec, 2};
const ProcessIdentity kBareTool{{"tool"}, IdentityEvidence::execBare};

const Case kCases[] = {
    {"NothingIsNoApp", {}, {}, IdentityEvidence::none},
    {"TheLaunchOutweighsAnExecWithWords",
     with(execOf({"other"}, 3), [](auto& e) { e.launched = "tool"; }),
     {"tool"},
     IdentityEvidence::launched},
    {"TheScopeOutweighsAnExecWithWords",
     with(execOf({"other"}, 3), [](auto& e) { e.scope = "tool"; }),
     {"tool"},
     IdentityEvidence::scope},
    {"ALaunchedProcessIsNotAGuessedWindowsApp",
     with({},
          [](auto& e) {
            e.launched = "tool";
            e.guessedWindows = {"viewer"};
          }),
     {"tool"},
     IdentityEvidence::launched},
    {"ANamedWindowOfAnotherProgramsEntryNeverTakesAProcessItsOwnEntryNames",
     with(execOf({"terminal"}, 0), [](auto& e) { e.namedWindows = {"electron-app"}; }),
     {"terminal"},
     IdentityEvidence::execBare},
    {"AClassItsOwnEntryNamesMakesItEachEntryNamingThatClass",
     with(execOf({"editor"}, 0),
          [](auto& e) {
            e.namedWindows = {"editor", "editor-client"};
          }),
     {"editor", "editor-client"},
     IdentityEvidence::windowNamed},
    {"AProcessShowingANamedWindowOfAnotherEntryOfItsProgramIsBoth",
     with(execOf({"browser"}, 0),
          [](auto& e) {
            e.namedWindows = {"webapp"};
            e.sameProgram = {"browser", "webapp"};
          }),
     {"browser", "webapp"},
     IdentityEvidence::execBare},
    {"ABareExecOutweighsAGuessedWindow",
     with(execOf({"dummy"}, 0), [](auto& e) { e.guessedWindows = {"viewer"}; }),
     {"dummy"},
     IdentityEvidence::execBare},
    {"ANamedWindowOutweighsAGuessedOneOfTheSameProcess",
     with({},
          [](auto& e) {
            e.guessedWindows = {"viewer"};
            e.namedWindows = {"painter"};
          }),
     {"painter"},
     IdentityEvidence::windowNamed},
    {"WindowsOfSeveralAppsMakeTheProcessEach",
     with({},
          [](auto& e) {
            e.namedWindows = {"writer", "calc"};
          }),
     {"writer", "calc"},
     IdentityEvidence::windowNamed},
    {"EntriesEqualOnTheirWordsAreEach", execOf({"a", "b"}, 1), {"a", "b"}, IdentityEvidence::exec},
    {"AnExecWithWordsTakesAProcessFromWhatItWasBeforeItsExec",
     with(execOf({"app"}, 1), [](auto& e) { e.earlier = kLaunchedAsTool; }),
     {"app"},
     IdentityEvidence::exec},
    {"ABareExecNeverTakesAProcessFromALaunch",
     with(execOf({"interpreter"}, 0), [](auto& e) { e.earlier = kLaunchedAsTool; }),
     {"tool"},
     IdentityEvidence::launched},
    {"ABareExecNeverTakesAProcessFromAnExecWithWords",
     with(execOf({"browser"}, 0), [](auto& e) { e.earlier = kExecAsWebApp; }),
     {"webapp"},
     IdentityEvidence::exec},
    {"AProgramNoEntryStartsKeepsWhatItWasBeforeItsExec",
     with({}, [](auto& e) { e.earlier = kBareTool; }),
     {"tool"},
     IdentityEvidence::execBare},
    {"ANewBareExecTakesAProcessFromAnOldOne",
     with(execOf({"other"}, 0), [](auto& e) { e.earlier = kBareTool; }),
     {"other"},
     IdentityEvidence::execBare},
    {"AHelperRunningItsParentsProgramIsItsParentsAppNotTheBareEntry",
     with(execOf({"browser"}, 0),
          [](auto& e) {
            e.runsParentProgram = true;
            e.parent = {"webapp"};
          }),
     {"webapp"},
     IdentityEvidence::parent},
    {"AProgramStartedFromAnotherAppIsItsOwnBareEntry",
     with(execOf({"game"}, 0), [](auto& e) { e.parent = {"terminal"}; }),
     {"game"},
     IdentityEvidence::execBare},
    {"AChildCarryingOutItsParentsAppIsPartOfIt",
     with(execOf({"shell"}, 1), [](auto& e) { e.parent = {"shell"}; }),
     {"shell"},
     IdentityEvidence::parent},
    {"AChildWithAWindowOfItsParentsAppIsPartOfIt",
     with({},
          [](auto& e) {
            e.namedWindows = {"calc"};
            e.parent = {"writer", "calc"};
          }),
     {"writer", "calc"},
     IdentityEvidence::parent},
    {"AChildWithWindowsOfItsParentsAppAndAnotherIsBoth",
     with({},
          [](auto& e) {
            e.namedWindows = {"writer", "calc"};
            e.parent = {"writer"};
          }),
     {"writer", "calc"},
     IdentityEvidence::windowNamed},
    {"AChildLaunchedAsItsParentsAppIsAnAppOfItsOwn",
     with({},
          [](auto& e) {
            e.launched = "shell";
            e.parent = {"shell"};
          }),
     {"shell"},
     IdentityEvidence::launched},
    {"AChildWithAGuessedWindowOfAnotherAppIsThatApp",
     with({},
          [](auto& e) {
            e.guessedWindows = {"viewer"};
            e.parent = {"shell"};
          }),
     {"viewer"},
     IdentityEvidence::windowGuessed},
    {"AChildWithNothingOfItsOwnIsItsParentsApp",
     with({}, [](auto& e) { e.parent = {"shell"}; }),
     {"shell"},
     IdentityEvidence::parent},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ProcessIdentityRule : public ::testing::TestWithParam<Case> {};

TEST_P(ProcessIdentityRule, DecidesByTheMostExactEvidence) {
  const auto& c = GetParam();
  const ProcessIdentity identity = velmoria::platform::identifyProcess(c.evidence);
  EXPECT_EQ(identity.ids, c.ids);
  EXPECT_EQ(identity.by, c.by) << velmoria::platform::evidenceName(identity.by);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessIdentityRule, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
