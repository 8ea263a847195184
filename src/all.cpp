#include <algorithm>

#include "app.h"
#include "catalog.h"
#include "draw.h"
#include "fatal.h"

namespace kestrune {

namespace {

// The picker's list view, in logical units.
constexpr double viewTop = 158, viewBottom = 540, viewHeight = viewBottom - viewTop;
constexpr double rowHeight = 38, colWidth = 280, itemWidth = 268, itemHeight = 32;

}  // namespace

void App::toPicker() {
  port.m = manifest{};
  scr = screenPick;
  msg.clear();
  port.accent = defaultAccent;
  title = "Kestrune launcher " + version;
  size_t n = games ? games->size() : 0;
  // One state file a port: a long catalog would hold up the first frame, so
  // the marks are read in the background and shown when they are all in.
  isBuilt.assign(n, false);
  if (n == 0) return;
  std::vector<std::string> repos;
  repos.reserve(n);
  for (const entry& e : *games) repos.push_back(e.Repo);
  tasks.run([this, repos = std::move(repos)](std::stop_token stop) {
    std::vector<bool> marks(repos.size());
    for (size_t i = 0; i < repos.size(); i++) {
      if (stop.stop_requested()) return;
      marks[i] = built(repos[i]);
    }
    ui([this, marks = std::move(marks)] {
      if (marks.size() == isBuilt.size()) isBuilt = marks;
    });
  });
}

void App::drawPick(Canvas& dst) {
  static const std::vector<entry> none;
  const std::vector<entry>& all = games ? *games : none;

  double x = 36;
  auto tab = [&](const std::string& label, const std::string& platform) {
    double w = kit.width(label, 15, kindRegular) + 28;
    if (kit.button(dst, x, 110, w, 32, label, plat == platform, true))
      kit.after([this, platform] {
        plat = platform;
        scroll = 0;
      });
    x += w + 8;
  };
  tab("All games", "");
  // The catalog never changes in a run: its tabs are counted once.
  if (tabsOf != std::pair(all.data(), all.size())) {
    tabs = platforms(all);
    tabsOf = {all.data(), all.size()};
  }
  for (const std::string& p : tabs) tab(p, p);

  std::vector<size_t> shown;
  for (size_t i = 0; i < all.size(); i++)
    if (plat.empty() || all[i].Platform == plat) shown.push_back(i);
  double rows = static_cast<double>((shown.size() + 2) / 3);
  double over = rowHeight * rows - 6 - viewHeight;
  scroll = std::max(0.0, std::min(scroll, over));

  int top = static_cast<int>(viewTop * kit.k);
  auto view = dst.Sub(0, top, static_cast<int>(900 * kit.k), static_cast<int>(viewBottom * kit.k) - top);
  kit.clip = {0, static_cast<int64_t>(viewTop), 900, static_cast<int64_t>(viewBottom)};
  for (size_t n = 0; n < shown.size(); n++) {
    double bx = 36 + colWidth * static_cast<double>(n % 3);
    double by = viewTop + rowHeight * static_cast<double>(n / 3) - scroll;
    // Rows out of view would draw nothing and register no target.
    if (by + itemHeight <= viewTop || by >= viewBottom) continue;
    const entry& e = all[shown[n]];
    if (kit.button(*view, bx, by, itemWidth, itemHeight, kit.fit(e.Title, 15, kindRegular, 228), false, true))
      kit.after([this, e] { pick(e); });
    if (shown[n] < isBuilt.size() && isBuilt[shown[n]]) kit.dot(*view, bx + 14, by + 16, good);
  }
  kit.clip = {};

  if (over > 0) {
    double h = viewHeight * viewHeight / (over + viewHeight);
    kit.round(dst, 872, viewTop + viewHeight * scroll / (over + viewHeight), 4, h, 2, edge);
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
      msg.clear();
      load(r->m, r->tag);
      title = r->m.Title + " \u2014 kestrune launcher " + version;
    });
  });
}

}  // namespace kestrune
