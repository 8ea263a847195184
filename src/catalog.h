// The all-games catalog: its rows, its tabs, and fetching a port's manifest
// from the port's latest release.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "manifest.h"

namespace kestrune {

struct entry {
  std::string Repo;  // owner/name
  std::string Title;
  std::string Platform;
};

// A list of entries as JSON; keys match whatever their letter case.
Result<std::vector<entry>> decodeCatalog(std::string_view bytes);
// The catalog built into the program.
Result<std::vector<entry>> loadCatalog();

// The distinct platform labels, most entries first; ties keep the order in
// which the labels first appear.
std::vector<std::string> platforms(const std::vector<entry>& games);

// One GET, 20 seconds for the whole exchange and at most maxBytes of body;
// the whole body on status 200, else the error "<url>: <status line>" with a
// hint that names what (notFound is the hint for 404). Stopping ctx ends it.
Result<std::string> get(const std::string& url, size_t maxBytes, const std::string& what, const std::string& notFound,
                        std::stop_token ctx = {});

// A port's newest published release and the manifest it carries. The tag is
// the release's exactly as GitHub gives it: what a build fetches.
struct portRelease {
  std::string tag;
  manifest m;
};
Result<portRelease> release(const std::string& repo, std::stop_token ctx = {});

// Whether the port's state file records a build.
bool built(const std::string& repo);

}  // namespace kestrune
