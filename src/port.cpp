/*
 * Port ties a manifest to the state saved for it. load resets and reads that state, chooses the
 * game folder and lists the launchers, and save writes the state back. lockBuild takes the port's
 * build lock and words each failure for the player, and setupCommand fills the setup arguments
 * from the state.
 */
#include "port.h"

#include "file.h"
#include "paths.h"

namespace kestrune {

namespace {

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains from, such as
  // "{game}" becoming "{game}/x", is not replaced again.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

}  // namespace

void Port::load(const manifest& mf, const std::string& rev) {
  m = mf;
  commit = rev;
  // A reset, so that nothing from an earlier load carries over.
  st = state{};
  if (auto a = parseAccent(m.Accent)) accent = *a;
  stPath = join(stateDir(), m.name() + ".json");
  // This is only the default: a Root saved in the state file overrides it.
  st.Root = join(home(), "kestrune");
  decodeState(readState(stPath), st);
  removeStaleSaves(stPath);
  // The saved folder wins, then a copy in the build folder, then the manifest's own search; found
  // says which one was used.
  if (m.isGame(st.Game)) {
    found = "The folder you chose before";
  } else if (std::string copy = join(repoDir(), "game"); m.isGame(copy)) {
    st.Game = copy;
    found = "Already in the build folder";
  } else {
    auto [dir, how] = m.findGame();
    st.Game = dir;
    found = how;
  }
  // This comes last because repoDir depends on the Root that was just decoded.
  findLaunchers();
}

void Port::save() const {
  makeDirs(dirOf(stPath), 0755);
  (void)writeFileAtomic(stPath, encodeState(st), 0644);
}

std::string Port::repoDir() const { return join(st.Root, m.name()); }

void Port::findLaunchers() { launchers = launcherFiles(repoDir(), m.Play); }

std::string Port::lockPath() const { return join(st.Root, "." + m.name() + ".lock"); }

Result<fileLock> Port::lockBuild() const {
  std::string lp = lockPath();
  makeDirs(dirOf(lp), 0755);
  auto held = fileLock::tryLock(lp);
  if (held) return held;
  const Error& e = held.error();
  std::string say;
  if (e.is(kBusy)) {
    say = "A build of this game is already running in another window.";
  } else if (e.is(kLockLink)) {
    say = "The build did not start: " + lp + " is a link where its lock file belongs. Delete it and build again.";
  } else if (e.is(kLockNotFile)) {
    say =
        "The build did not start: " + lp + " is not a file, so the build cannot be locked. Delete it and build again.";
  } else if (e.is(kLockDenied)) {
    say = "The build did not start: the build folder " + dirOf(lp) + " cannot be written to. Choose another one.";
  } else {
    say = "The build did not start: " + e.message() + ".";
  }
  // The message for the player goes in the hint.
  Error out = Error::wrap("", e);
  out.withHint(say);
  return out;
}

std::vector<std::string> Port::setupCommand() const {
  std::vector<std::string> argv = perOS(m.Setup);
  std::string choices;
  for (const std::string& id : m.picked(st.Picked)) choices += (choices.empty() ? "" : ",") + id;
  // Each argument has {game} replaced, then {choices}, which holds the picked ids joined by
  // commas, such as "a,b".
  for (std::string& a : argv) a = replaceAll(replaceAll(a, "{game}", st.Game), "{choices}", choices);
  return argv;
}

}  // namespace kestrune
