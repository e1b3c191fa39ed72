#include "platform/ProcessIdentity.hpp"

#include <algorithm>

namespace velmoria::platform {
namespace {

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

ProcessIdentity firstEvidence(const ProcessEvidence& e) {
  using enum IdentityEvidence;
  if (e.launched) return {{*e.launched}, launched};
  if (e.scope) return {{*e.scope}, scope};
  if (!e.exec.empty() && e.execWords > 0) return {e.exec, exec, e.execWords};
  if (e.earlier.exact()) return e.earlier;
  // Its own entry names it: a class any program may show (xterm's -class, every Java frame) takes it for
  // another program's app only where that entry names the class too (a daemon showing its client's frame).
  const bool bare = !e.exec.empty() && !(e.runsParentProgram && !e.parent.empty());
  const bool ownClass =
      std::any_of(e.exec.begin(), e.exec.end(), [&](const auto& id) { return contains(e.namedWindows, id); });
  if (!e.namedWindows.empty() && (!bare || ownClass)) return {e.namedWindows, windowNamed};
  if (bare) return {e.exec, execBare};
  if (!e.earlier.ids.empty()) return e.earlier;
  if (!e.guessedWindows.empty()) return {e.guessedWindows, windowGuessed};
  if (!e.parent.empty()) return {e.parent, parent};
  return {};
}

}  // namespace

ProcessIdentity identifyProcess(const ProcessEvidence& e) {
  using enum IdentityEvidence;
  ProcessIdentity identity = firstEvidence(e);
  // A window its entry names on purpose makes the process that app too, as when a program hands a
  // launch over to the process already running (a suite's second document, a web app in its browser).
  // Only an entry of the same program: a class every Java frame or Electron app shows names no other one.
  if (identity.exact() || identity.by == execBare) {
    for (const auto& id : e.namedWindows) {
      if (contains(e.sameProgram, id) && !contains(identity.ids, id)) identity.ids.push_back(id);
    }
  }
  const bool own = identity.by == launched || identity.by == scope || identity.by == parent;
  if (!own && !e.parent.empty() &&
      std::all_of(identity.ids.begin(), identity.ids.end(), [&](const auto& id) { return contains(e.parent, id); })) {
    return {e.parent, parent};
  }
  return identity;
}

const char* evidenceName(IdentityEvidence by) {
  switch (by) {
    case IdentityEvidence::none:
      return "nothing";
    case IdentityEvidence::launched:
      return "its launch";
    case IdentityEvidence::scope:
      return "its scope";
    case IdentityEvidence::exec:
      return "exec";
    case IdentityEvidence::windowNamed:
      return "window";
    case IdentityEvidence::execBare:
      return "exec without fixed words";
    case IdentityEvidence::windowGuessed:
      return "window class like an ID";
    case IdentityEvidence::parent:
      return "its parent";
  }
  return "";
}

}  // namespace velmoria::platform
