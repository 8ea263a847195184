#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include "app.h"
#include "draw.h"
#include "embedded.h"
#include "fatal.h"
#include "github.h"
#include "http.h"
#include "json.h"
#include "paths.h"

namespace kestrune {

namespace {

// The picker's list view, in logical units.
constexpr double viewTop = 158, viewBottom = 540, viewHeight = viewBottom - viewTop;
constexpr double rowHeight = 38, colWidth = 280, itemWidth = 268, itemHeight = 32;

}  // namespace

Result<std::vector<entry>> decodeCatalog(std::string_view bytes) {
  auto doc = parseJson(bytes);
  if (!doc) return doc.error();
  if (!doc->is_array()) return Error("the catalog is not a list");
  Reader r;
  std::vector<entry> games;
  readList<entry>(*doc, games, r, "", [](const Json& v, entry& e, Reader& rd, const std::string& w) {
    readObject(v,
               {{"repo", [&](const Json& x, Reader& r2, const std::string& w2) { readText(x, e.Repo, r2, w2); }},
                {"title", [&](const Json& x, Reader& r2, const std::string& w2) { readText(x, e.Title, r2, w2); }},
                {"platform",
                 [&](const Json& x, Reader& r2, const std::string& w2) { readText(x, e.Platform, r2, w2); }}},
               rd, w);
  });
  if (r.err) return *r.err;
  return games;
}

Result<std::vector<entry>> loadCatalog() { return decodeCatalog(catalogJSON()); }

std::vector<std::string> platforms(const std::vector<entry>& games) {
  std::vector<std::string> labels;
  std::map<std::string, size_t> count;
  for (const entry& e : games)
    if (count[e.Platform]++ == 0) labels.push_back(e.Platform);
  std::stable_sort(labels.begin(), labels.end(),
                   [&](const std::string& a, const std::string& b) { return count[a] > count[b]; });
  return labels;
}

Result<std::string> get(const std::string& url, size_t maxBytes, const std::string& what,
                        const std::string& notFound, std::stop_token ctx) {
  auto res = httpGet(url, 20, maxBytes, what, ctx);
  if (!res) return res.error();
  if (res->status != 200) return statusError(url + ": " + res->statusLine, *res, what, notFound);
  if (res->readError) return *res->readError;
  return std::move(res->body);
}

Result<portRelease> release(const std::string& repo, std::stop_token ctx) {
  auto repoPath = urlPath(repo);
  if (!repoPath) return repoPath.error();
  auto list = get(apiHost() + "/repos/" + *repoPath + "/releases?per_page=5", releaseListMax, repo + "'s releases",
                  "The repository " + repo + " is not on GitHub.", ctx);
  if (!list) return list.error();
  std::string tag = newer(*list, "").tag;
  if (tag.empty()) return Error(repo + " has no release yet");
  // The tag comes from the answer: it reaches the address only escaped.
  auto tagPath = urlPath(tag);
  if (!tagPath) return tagPath.error();
  auto bytes = get(rawHost() + "/" + *repoPath + "/" + *tagPath + "/launcher/launcher.json", manifestMax,
                   "the launcher.json of " + repo + " " + tag,
                   "The release " + tag + " of " + repo + " carries no launcher.json.", ctx);
  if (!bytes) return bytes.error();
  auto m = loadManifest(*bytes);
  if (!m) return m.error();
  if (!plainName(m->name())) return Error("launcher.json: \"" + m->Repo + "\" cannot name a build folder");
  return portRelease{tag, std::move(*m)};
}

bool built(const std::string& repo) {
  manifest named;
  named.Repo = repo;
  std::string name = named.name();
  if (!plainName(name)) return false;
  // The same file load keeps as the port's state.
  state st;
  auto err = decode(readState(join(stateDir(), name + ".json")), stateFields(st));
  return !err && !st.Built.empty();
}

void App::toPicker() {
  m = manifest{};
  scr = screenPick;
  msg.clear();
  accent = defaultAccent;
  title = "Kestrune launcher " + version;
  size_t n = games ? games->size() : 0;
  isBuilt.assign(n, false);
  for (size_t i = 0; i < n; i++) isBuilt[i] = built((*games)[i].Repo);
}

void App::drawPick(Canvas& dst) {
  static const std::vector<entry> none;
  const std::vector<entry>& all = games ? *games : none;

  double x = 36;
  auto tab = [&](const std::string& label, const std::string& platform) {
    double w = width(label, 15, kindRegular) + 28;
    button(dst, x, 110, w, 32, label, plat == platform, true, [this, platform] {
      plat = platform;
      scroll = 0;
    });
    x += w + 8;
  };
  tab("All games", "");
  for (const std::string& p : platforms(all)) tab(p, p);

  std::vector<size_t> shown;
  for (size_t i = 0; i < all.size(); i++)
    if (plat.empty() || all[i].Platform == plat) shown.push_back(i);
  double rows = static_cast<double>((shown.size() + 2) / 3);
  double over = rowHeight * rows - 6 - viewHeight;
  scroll = std::max(0.0, std::min(scroll, over));

  int top = static_cast<int>(viewTop * k);
  auto view = dst.Sub(0, top, static_cast<int>(900 * k), static_cast<int>(viewBottom * k) - top);
  clip = {0, static_cast<int64_t>(viewTop), 900, static_cast<int64_t>(viewBottom)};
  for (size_t n = 0; n < shown.size(); n++) {
    double bx = 36 + colWidth * static_cast<double>(n % 3);
    double by = viewTop + rowHeight * static_cast<double>(n / 3) - scroll;
    // Rows out of view would draw nothing and register no target.
    if (by + itemHeight <= viewTop || by >= viewBottom) continue;
    const entry& e = all[shown[n]];
    button(*view, bx, by, itemWidth, itemHeight, fit(e.Title, 15, kindRegular, 228), false, true, [this, e] { pick(e); });
    if (shown[n] < isBuilt.size() && isBuilt[shown[n]]) dot(*view, bx + 14, by + 16, good);
  }
  clip = {};

  if (over > 0) {
    double h = viewHeight * viewHeight / (over + viewHeight);
    round(dst, 872, viewTop + viewHeight * scroll / (over + viewHeight), 4, h, 2, edge);
  }
}

void App::pick(const entry& e) {
  int64_t n = ++picking;
  msg = "Getting " + e.Title + "\u2026";
  tasks.run([this, e, n](std::stop_token token) {
    auto r = release(e.Repo, token);
    ui([this, e, n, r = std::move(r)] {
      // A later pick supersedes this one, whichever answer comes first.
      if (picking != n) return;
      if (!r) {
        const Error& err = r.error();
        msg = err.hint().empty() ? "Couldn't get " + e.Title + ": " + err.message()
                                 : "Couldn't get " + e.Title + ". " + err.hint();
        return;
      }
      commit = r->tag;
      msg.clear();
      load(r->m);
      title = r->m.Title + " \u2014 kestrune launcher " + version;
    });
  });
}

}  // namespace kestrune
