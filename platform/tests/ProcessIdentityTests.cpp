// The one rule that makes a process its apps, case by case: which evidence outweighs which.
#include <gtest/gtest.h>

#include "platform/ProcessIdentity.hpp"

// Each case names only the evidence it has; the rest stays empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using velmoria::platform::IdentityEvidence;
using velmoria::platform::ProcessEvidence;
using velmoria::platform::ProcessIdentity;
using enum IdentityEvidence;

// One row of the rule's table: the evidence fed to identifyProcess and the identity it must give.
// The name also serves as the test's name, so each must be unique and made only of letters, digits
// or underscores.
struct Case {
  const char* name;
  ProcessEvidence evidence;
  ProcessIdentity expected;
};

// Identities a process had before its exec, given to cases as `.earlier`. For example, a bare exec
// of "interpreter" over kLaunchedAsTool keeps {"tool"} by launched. An exec with one word over the
// same identity gives {"app"} by exec.
const ProcessIdentity kLaunchedAsTool{{"tool"}, launched};
const ProcessIdentity kExecAsWebApp{{"webapp"}, exec, 2};
const ProcessIdentity kBareTool{{"tool"}, execBare};

// The order of cases is free, since each runs alone. The parent cases show the balance: a child
// with nothing of its own takes its parent's ids by parent. A launch or a guessed window of its
// own outweighs the parent.
const Case kCases[] = {
    {"NothingIsNoApp", {}, {{}, none}},
    {"TheLaunchOutweighsAnExecWithWords",
     {.launched = "tool", .exec = {"other"}, .execWords = 3},
     {{"tool"}, launched}},
    {"TheScopeOutweighsAnExecWithWords", {.scope = "tool", .exec = {"other"}, .execWords = 3}, {{"tool"}, scope}},
    {"ALaunchedProcessIsNotAGuessedWindowsApp",
     {.launched = "tool", .guessedWindows = {"viewer"}},
     {{"tool"}, launched}},
    {"ANamedWindowOfAnotherProgramsEntryNeverTakesAProcessItsOwnEntryNames",
     {.namedWindows = {"electron-app"}, .exec = {"terminal"}},
     {{"terminal"}, execBare}},
    {"AClassItsOwnEntryNamesMakesItEachEntryNamingThatClass",
     {.namedWindows = {"editor", "editor-client"}, .exec = {"editor"}},
     {{"editor", "editor-client"}, windowNamed}},
    {"AProcessShowingANamedWindowOfAnotherEntryOfItsProgramIsBoth",
     {.namedWindows = {"webapp"}, .exec = {"browser"}, .sameProgram = {"browser", "webapp"}},
     {{"browser", "webapp"}, execBare}},
    {"ABareExecOutweighsAGuessedWindow", {.guessedWindows = {"viewer"}, .exec = {"dummy"}}, {{"dummy"}, execBare}},
    {"ANamedWindowOutweighsAGuessedOneOfTheSameProcess",
     {.namedWindows = {"painter"}, .guessedWindows = {"viewer"}},
     {{"painter"}, windowNamed}},
    {"WindowsOfSeveralAppsMakeTheProcessEach", {.namedWindows = {"writer", "calc"}}, {{"writer", "calc"}, windowNamed}},
    {"EntriesEqualOnTheirWordsAreEach", {.exec = {"a", "b"}, .execWords = 1}, {{"a", "b"}, exec}},
    {"AnExecWithWordsTakesAProcessFromWhatItWasBeforeItsExec",
     {.exec = {"app"}, .execWords = 1, .earlier = kLaunchedAsTool},
     {{"app"}, exec}},
    {"ABareExecNeverTakesAProcessFromALaunch",
     {.exec = {"interpreter"}, .earlier = kLaunchedAsTool},
     {{"tool"}, launched}},
    {"ABareExecNeverTakesAProcessFromAnExecWithWords",
     {.exec = {"browser"}, .earlier = kExecAsWebApp},
     {{"webapp"}, exec}},
    {"AProgramNoEntryStartsKeepsWhatItWasBeforeItsExec", {.earlier = kBareTool}, {{"tool"}, execBare}},
    {"ANewBareExecTakesAProcessFromAnOldOne", {.exec = {"other"}, .earlier = kBareTool}, {{"other"}, execBare}},
    {"AHelperRunningItsParentsProgramIsItsParentsAppNotTheBareEntry",
     {.exec = {"browser"}, .runsParentProgram = true, .parent = {"webapp"}},
     {{"webapp"}, parent}},
    {"AProgramStartedFromAnotherAppIsItsOwnBareEntry",
     {.exec = {"game"}, .parent = {"terminal"}},
     {{"game"}, execBare}},
    {"AChildCarryingOutItsParentsAppIsPartOfIt",
     {.exec = {"shell"}, .execWords = 1, .parent = {"shell"}},
     {{"shell"}, parent}},
    {"AChildWithAWindowOfItsParentsAppIsPartOfIt",
     {.namedWindows = {"calc"}, .parent = {"writer", "calc"}},
     {{"writer", "calc"}, parent}},
    {"AChildWithWindowsOfItsParentsAppAndAnotherIsBoth",
     {.namedWindows = {"writer", "calc"}, .parent = {"writer"}},
     {{"writer", "calc"}, windowNamed}},
    {"AChildLaunchedAsItsParentsAppIsAnAppOfItsOwn", {.launched = "shell", .parent = {"shell"}}, {{"shell"}, launched}},
    {"AChildWithAGuessedWindowOfAnotherAppIsThatApp",
     {.guessedWindows = {"viewer"}, .parent = {"shell"}},
     {{"viewer"}, windowGuessed}},
    {"AChildWithNothingOfItsOwnIsItsParentsApp", {.parent = {"shell"}}, {{"shell"}, parent}},
};

// gtest finds this by argument-dependent lookup in the same namespace as Case. Failure messages
// then show the case's name instead of a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ProcessIdentityRule : public ::testing::TestWithParam<Case> {};

// The ids and the kind of evidence are checked apart. A right app reached by the wrong evidence
// still fails.
TEST_P(ProcessIdentityRule, DecidesByTheMostExactEvidence) {
  const auto& c = GetParam();
  const ProcessIdentity identity = velmoria::platform::identifyProcess(c.evidence);
  EXPECT_EQ(identity.ids, c.expected.ids);
  // evidenceName spells out the kind of evidence the rule actually chose, so a failure shows which
  // evidence won.
  EXPECT_EQ(identity.by, c.expected.by) << velmoria::platform::evidenceName(identity.by);
}

// The generator turns each case's name into its test name. Renaming a case changes the test filter
// that selects it.
INSTANTIATE_TEST_SUITE_P(Cases, ProcessIdentityRule, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
