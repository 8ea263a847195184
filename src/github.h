// GitHub: the hosts, a repository's archive brought into a folder, releases.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "error.h"
#include "http.h"

namespace kestrune {

// Who hears how far a fetch has come; either may be empty. Both are called
// on the fetching thread, often: a listener keeps its own pace.
struct fetchWatch {
  // The archive's bytes arrived so far, and those its answer announced (-1: none).
  std::function<void(uint64_t done, int64_t total)> downloaded;
  // The archive's files unpacked so far, of how many.
  std::function<void(uint64_t done, uint64_t total)> unpacked;
  // The files of the last unpacking compared with its index so far, of how many.
  std::function<void(uint64_t done, uint64_t total)> checked;
  // Nothing was downloaded: dest holds the commit ref names, each of its
  // files (how many) as it was unpacked.
  std::function<void(uint64_t files)> unchanged;
};

// Brings repo (owner/name) at ref into dest: the web host's archive, unpacked
// with its top folder stripped. A dest holding a .git folder is left alone.
// Once unpacked, the tree's index (tree_index.h) is kept beside dest. When
// that index records the commit ref names (ref itself when it is a whole
// commit id, else what the API host answers for it) and every file it lists
// is still as unpacked, nothing is downloaded; any failure of asking the API
// host means a download, as without an index.
// Cancelling ctx ends a download at once with an error of kind kCancelled.
// A failure that is no fault of the connection carries a hint for the player.
Status fetch(std::stop_token ctx, const std::string& repo, const std::string& ref, const std::string& dest,
             const fetchWatch& watch = {});

// Removes the archives that closed or killed launchers left in the temporary
// folder: this user's files that no launcher holds and that a download can be
// shown to have made, by a name of the marked form fetch gives them
// (kestrune-<marked digits>.zip, file.h) and a content that is empty or
// begins as a ZIP archive. A player's own kestrune-1.zip stays. Gives how
// many went.
int sweepLeftovers();

// The longest tag an offer carries, and the longest page address it keeps.
inline constexpr size_t tagMax = 64;
inline constexpr size_t pageMax = 2048;
// The longest tag fetched as it is (the state file keeps texts of up to 4096
// bytes); a longer one counts as no tag.
inline constexpr size_t tagFetchMax = 1024;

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

// What newer picks, with the tag as the answer gives it beside the offer,
// whose tag is only for showing: control characters dropped and cut to
// tagMax bytes. exact is what a fetch asks for; both are empty when newer
// picks nothing, and so are they for a tag longer than tagFetchMax.
struct picked {
  std::string exact;
  offer shown;
};
picked newest(std::string_view answer, const std::string& version);

// An answer about a repository's releases: its header, its body up to
// releaseListMax bytes, and whether the body went on past that (cut) or
// broke off (readError). A longer answer is cut rather than turned away,
// announced length or not: newer reads the complete releases at its start.
// Only a 200 answer's body is kept.
struct releaseAnswer : answerHead {
  std::string body;
  bool cut = false;
  Status readError;
};
// One GET of url, the whole exchange limited to timeoutSeconds.
Result<releaseAnswer> getReleases(const std::string& url, long timeoutSeconds, std::stop_token ctx = {});

// The hosts, from KESTRUNE_GITHUB_WEB, KESTRUNE_GITHUB_API and
// KESTRUNE_GITHUB_RAW, read at each call.
std::string webHost();
std::string apiHost();
std::string rawHost();

// owner/name or a ref as a URL path: dot and empty parts refused, every
// byte but unreserved ones and "/" percent-encoded.
Result<std::string> urlPath(std::string_view s);

// The API host's address of the commit that ref (a branch, tag or commit) of
// repo names now; asked with Accept: application/vnd.github.sha, it answers
// with the commit's id alone.
Result<std::string> commitURL(const std::string& repo, const std::string& ref);
// The commit ref of repo names now; none on any failure, and when ctx stops.
std::optional<std::string> refCommit(const std::string& repo, const std::string& ref, std::stop_token ctx = {});

// The API host's address of repo's five newest releases.
Result<std::string> releasesURL(const std::string& repo);
// The raw-file host's address of the launcher.json in repo's release tag.
Result<std::string> launcherURL(const std::string& repo, const std::string& tag);

}  // namespace kestrune
