// GitHub: the hosts, a repository's archive brought into a folder, releases.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "error.h"

namespace kestrune {

// Who hears how far a fetch has come; either may be empty. Both are called
// on the fetching thread, often: a listener keeps its own pace.
struct fetchWatch {
  // The archive's bytes arrived so far, and those its answer announced (-1: none).
  std::function<void(uint64_t done, int64_t total)> downloaded;
  // The archive's files unpacked so far, of how many.
  std::function<void(uint64_t done, uint64_t total)> unpacked;
};

// Brings repo (owner/name) at ref into dest: the web host's archive, unpacked
// with its top folder stripped. A dest holding a .git folder is left alone.
// Cancelling ctx ends a download at once with an error of kind kCancelled.
// A failure that is no fault of the connection carries a hint for the player.
Status fetch(std::stop_token ctx, const std::string& repo, const std::string& ref, const std::string& dest,
             const fetchWatch& watch = {});

// Removes the archives that closed or killed launchers left in the temporary
// folder: this user's kestrune-<digits>.zip files that no launcher holds.
// Gives how many went.
int sweepLeftovers();

// The longest tag an offer carries, and the longest page address it keeps.
inline constexpr size_t tagMax = 64;
inline constexpr size_t pageMax = 2048;

// A release on offer; both empty when there is none.
struct offer {
  std::string tag;
  std::string url;
  bool operator==(const offer&) const = default;
};

// Asks the API host for repo's five newest releases and applies newer;
// every failure answers nothing, and so does stopping ctx.
offer latest(const std::string& repo, const std::string& version, std::stop_token ctx = {});

// The newest release that is not a draft, unless its tag is version.
offer newer(std::string_view answer, const std::string& version);

// The hosts, from KESTRUNE_GITHUB_WEB, KESTRUNE_GITHUB_API and
// KESTRUNE_GITHUB_RAW, read at each call.
std::string webHost();
std::string apiHost();
std::string rawHost();

// owner/name or a ref as a URL path: dot and empty parts refused, every
// byte but unreserved ones and "/" percent-encoded.
Result<std::string> urlPath(std::string_view s);

// The API host's address of repo's five newest releases.
Result<std::string> releasesURL(const std::string& repo);
// The raw-file host's address of the launcher.json in repo's release tag.
Result<std::string> launcherURL(const std::string& repo, const std::string& tag);

}  // namespace kestrune
