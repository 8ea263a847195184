/*
 * Decodes the built-in game catalog, ranks its platform labels by how many entries carry them, and
 * fetches a port's manifest from the port's newest GitHub release. release gets the release list,
 * picks the newest release, then fetches that tag's launcher.json through get and loads it as a
 * manifest. Both fetches turn a status other than 200 into an error with a hint for the player.
 * built reads the port's state file and reports whether it records a build.
 */
#include "catalog.h"

#include <algorithm>
#include <map>

#include "embedded.h"
#include "github.h"
#include "http.h"
#include "json.h"
#include "paths.h"
#include "state.h"

namespace kestrune {

Result<std::vector<entry>> decodeCatalog(std::string_view bytes) {
  auto doc = parseJson(bytes);
  if (!doc) return doc.error();
  if (!doc->is_array()) return Error("the catalog is not a list");
  Reader r;
  std::vector<entry> games;
  readList<entry>(*doc, games, r, "", [](const Json& v, entry& e, Reader& rd, const std::string& w) {
    readObject(v, {field("repo", e.Repo), field("title", e.Title), field("platform", e.Platform)}, rd, w);
  });
  // An error the Reader recorded in any element fails the whole catalog, instead of returning the
  // entries that did read.
  if (r.err) return *r.err;
  return games;
}

Result<std::vector<entry>> loadCatalog() { return decodeCatalog(catalogJSON()); }

std::vector<std::string> platforms(const std::vector<entry>& games) {
  std::vector<std::string> labels;
  std::map<std::string, size_t> count;
  for (const entry& e : games)
    if (count[e.Platform]++ == 0) labels.push_back(e.Platform);
  // The stable sort keeps first-appearance order among equal counts. For example, PC, DOS, PC,
  // DOS, Amiga gives PC 2, DOS 2, Amiga 1, so the result is PC, DOS, Amiga.
  std::stable_sort(labels.begin(), labels.end(),
                   [&](const std::string& a, const std::string& b) { return count[a] > count[b]; });
  return labels;
}

Result<std::string> get(const std::string& url, size_t maxBytes, const std::string& what, const std::string& notFound,
                        std::stop_token ctx) {
  // The 20 is the whole exchange's limit in seconds. The checks run in order: a transport error
  // first, then the status, then a read error. A non-200 status is reported even when the body
  // also failed to read.
  auto res = httpGet(url, 20, maxBytes, what, ctx);
  if (!res) return res.error();
  if (res->status != 200) return statusError(url + ": " + res->statusLine, *res, what, notFound);
  if (res->readError) return *res->readError;
  return std::move(res->body);
}

Result<portRelease> release(const std::string& repo, std::stop_token ctx) {
  auto listURL = releasesURL(repo);
  if (!listURL) return listURL.error();
  std::string what = repo + "'s releases";
  auto list = getReleases(*listURL, 20, ctx);
  if (!list) return list.error();
  if (list->status != 200)
    return statusError(*listURL + ": " + list->statusLine, *list, what,
                       "The repository " + repo + " is not on GitHub.");
  if (list->readError) return *list->readError;
  // A list longer than its cap still gives the releases that came whole.
  picked rel = newest(list->body, "");
  // No exact tag can mean three things. The newest release's tag was too long to fetch, and its
  // shown form says so. Otherwise, a list cut at its cap hid the releases. Only if neither holds
  // is the repository without a release.
  if (rel.exact.empty()) {
    if (!rel.shown.tag.empty())
      return Error(repo + "'s newest release has a tag longer than " + std::to_string(tagFetchMax) + " bytes");
    if (list->cut) return tooLarge(*listURL, releaseListMax, what);
    return Error(repo + " has no release yet");
  }
  // The tag is fetched exactly as GitHub gives it, escaped into the address;
  // its cleaned form is only for showing.
  const std::string& tag = rel.exact;
  const std::string& shown = rel.shown.tag;
  auto url = launcherURL(repo, tag);
  if (!url) return url.error();
  auto bytes = get(*url, manifestMax, "the launcher.json of " + repo + " " + shown,
                   "The release " + shown + " of " + repo + " carries no launcher.json.", ctx);
  if (!bytes) return bytes.error();
  auto m = loadManifest(*bytes);
  if (!m) return m.error();
  // The manifest's name becomes a build folder, so a name that is not plain stops here, before
  // anything is built.
  if (!plainName(m->name())) return Error("launcher.json: \"" + m->Repo + "\" cannot name a build folder");
  return portRelease{tag, std::move(*m)};
}

bool built(const std::string& repo) {
  // A manifest with only Repo set gives the same name as the one the port's state file is stored
  // under. If that name is not plain, the function returns false without reading the disk.
  manifest named;
  named.Repo = repo;
  std::string name = named.name();
  if (!plainName(name)) return false;
  // The same file load keeps as the port's state.
  state st;
  auto err = decode(readState(join(stateDir(), name + ".json")), stateFields(st));
  // A decoding error and an empty Built field both count as not built.
  return !err && !st.Built.empty();
}

}  // namespace kestrune
