// Downloading a repository's archive and unpacking it; the release check.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "error.h"

struct zip;  // libzip's open archive

namespace kestrune {

// Brings repo (owner/name) at ref into dest: the web host's archive, unpacked
// with its top folder stripped. A dest holding a .git folder is left alone.
// Cancelling ctx ends a download at once with an error of kind kCancelled.
Status fetch(std::stop_token ctx, const std::string& repo, const std::string& ref, const std::string& dest);

// Unpacks the archive at zipPath into dest, top folder stripped; refuses any
// entry that would land outside dest. Entries written before a failure stay.
Status unzip(const std::string& zipPath, const std::string& dest);

// One entry of an open archive.
struct zipEntry {
  zip* archive = nullptr;
  uint64_t index = 0;
};

// Streams one file entry into p and gives p the permission bits mode.
Status extract(const zipEntry& f, const std::string& p, int mode);

// A release on offer; both empty when there is none.
struct offer {
  std::string tag;
  std::string url;
  bool operator==(const offer&) const = default;
};

// Asks the API host for repo's five newest releases and applies newer;
// every failure answers nothing.
offer latest(const std::string& repo, const std::string& version);

// The newest release that is not a draft, unless its tag is version.
offer newer(std::string_view answer, const std::string& version);

struct httpResponse {
  long status = 0;
  std::string statusLine;  // "404 Not Found"
  std::string body;
  Status readError;  // the body broke off; body holds what came
};

// One GET, the whole exchange (redirects and body included) limited to
// timeoutSeconds. A failure before the answer's header is the error.
Result<httpResponse> httpGet(const std::string& url, long timeoutSeconds);

// The hosts, from KESTRUNE_GITHUB_WEB, KESTRUNE_GITHUB_API and
// KESTRUNE_GITHUB_RAW, read at each call.
std::string webHost();
std::string apiHost();
std::string rawHost();

// owner/name or a ref as a URL path: dot and empty parts refused, every
// byte but unreserved ones and "/" percent-encoded.
Result<std::string> urlPath(std::string_view s);

}  // namespace kestrune
