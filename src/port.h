// One port as the launcher knows it: its manifest, its saved state, where the
// game is, and the launcher scripts its build left. No drawing, no threads.
#pragma once

#include <string>
#include <vector>

#include "buildinfo.h"
#include "canvas.h"
#include "error.h"
#include "lock.h"
#include "manifest.h"
#include "state.h"

namespace kestrune {

struct Port {
  manifest m;
  state st;
  // The state file's full path.
  std::string stPath;
  colour accent = defaultAccent;
  // How the game folder was found, for the start screen; empty when it was not.
  std::string found;
  // The launcher scripts in the build folder, sorted.
  std::vector<std::string> launchers;
  // The revision a build fetches: the launcher's own, or a picked release's tag.
  std::string commit = buildinfo::commit;

  // Takes a manifest and the revision to build: reads its saved state, looks
  // for the game and the launcher scripts. An accent the manifest lacks keeps
  // the one before.
  void load(const manifest& mf, const std::string& rev = buildinfo::commit);
  // Writes st to stPath; failures are ignored.
  void save() const;
  // The build folder: Root joined with the manifest's name.
  std::string repoDir() const;
  // Fills launchers from the manifest's Play pattern.
  void findLaunchers();
  // The lock file that one launcher holds while it builds this port: in the
  // build root beside the build folder it guards, "." + name + ".lock".
  std::string lockPath() const;
  // Takes that lock, making the build root when missing. An error when it
  // cannot be taken, whose hint is the sentence for the player: another
  // launcher builds (kind kBusy), or the lock is unusable (a read-only
  // folder, a link or a folder in its place), which must stop the build too.
  Result<fileLock> lockBuild() const;
  // The setup's argv for this system, {game} and {choices} filled in.
  std::vector<std::string> setupCommand() const;
};

// The launcher scripts in dir that the Play pattern finds, sorted.
std::vector<std::string> launcherFiles(const std::string& dir, const std::string& play);

}  // namespace kestrune
