// The all-games mode's picker: the catalog's games in tabs by platform, the
// marks of those with a build on disk, and the fetch of a picked game's latest
// release.
#include "all.h"

#include <algorithm>
#include <chrono>
#include <stop_token>
#include <utility>

#include "catalog.h"
#include "draw.h"
#include "fatal.h"
#include "text.h"

namespace kestrune {

namespace {

// The picker's list view, in logical units.
constexpr double viewTop = 158, viewBottom = 540, viewHeight = viewBottom - viewTop;
constexpr double rowHeight = 38, colWidth = 280, itemWidth = 268, itemHeight = 32;

}  // namespace

std::optional<entry> drawPicker(Ui& kit, Canvas& dst, Picker& p, std::chrono::steady_clock::time_point now) {
  static const std::vector<entry> none;
  const std::vector<entry>& all = p.games ? *p.games : none;
  // The catalog never changes in a run: its tabs are counted once.
  if (p.tabsOf != std::pair(all.data(), all.size())) {
    p.tabs = platforms(all);
    p.tabsOf = {all.data(), all.size()};
  }
  std::vector<std::string> plats{""};
  plats.insert(plats.end(), p.tabs.begin(), p.tabs.end());
  auto tabId = [](size_t t) { return Ui::name("tab", t); };
  auto rowId = [](size_t i) { return Ui::name("game", i); };

  // Ctrl+Page Up/Down and the shoulder buttons: the next tab round, and a
  // focused tab follows the choice.
  for (nav n : kit.keys()) {
    if (n != nav::tabPrev && n != nav::tabNext) continue;
    size_t t = static_cast<size_t>(std::find(plats.begin(), plats.end(), p.plat) - plats.begin()) % plats.size();
    size_t to = (t + (n == nav::tabNext ? 1 : plats.size() - 1)) % plats.size();
    for (size_t i = 0; i < plats.size(); i++)
      if (kit.focus() == tabId(i)) kit.focusOn(tabId(to));
    p.plat = plats[to];
    p.scroll = 0;
  }

  std::vector<size_t> shown;
  for (size_t i = 0; i < all.size(); i++)
    if (p.plat.empty() || all[i].Platform == p.plat) shown.push_back(i);
  double rows = static_cast<double>((shown.size() + 2) / 3);
  double over = rowHeight * rows - 6 - viewHeight;

  // The wheel anywhere on the screen scrolls the grid.
  p.scroll += kit.scrollAnywhere(rowHeight);
  // The keys of a focused row move through the grid; typed letters find a title.
  auto at = std::find_if(shown.begin(), shown.end(), [&](size_t i) { return kit.focus() == rowId(i); });
  int64_t n = at == shown.end() ? -1 : at - shown.begin(), count = static_cast<int64_t>(shown.size());
  constexpr int64_t page = 3 * static_cast<int64_t>(viewHeight / rowHeight);
  int64_t to = kit.grid(n, count, 3, page, true);
  if (std::string want = kit.search(p.seek, now); !want.empty()) {
    int64_t found = seeker::find(want, count, [&](int64_t j) { return all[shown[static_cast<size_t>(j)]].Title; });
    if (found >= 0) to = found;
  }
  if (to >= 0 && to < count && to != n) {
    kit.focusOn(rowId(shown[static_cast<size_t>(to)]));
    // Scrolled so that the whole row shows.
    double y = rowHeight * static_cast<double>(to / 3);
    p.scroll = std::clamp(p.scroll, y + itemHeight - viewHeight, y);
  }
  p.scroll = std::max(0.0, std::min(p.scroll, over));

  double x = 36;
  for (size_t t = 0; t < plats.size(); t++) {
    const std::string& label = t == 0 ? std::string("All games") : plats[t];
    double w = kit.width(label, 15, kindRegular) + 28;
    if (kit.button(dst, x, 110, w, 32, label, p.plat == plats[t], true, role::plain, tabId(t)))
      kit.after([&p, platform = plats[t]] {
        p.plat = platform;
        p.scroll = 0;
      });
    x += w + 8;
  }

  int top = static_cast<int>(viewTop * kit.k);
  auto view = dst.Sub(0, top, static_cast<int>(900 * kit.k), static_cast<int>(viewBottom * kit.k) - top);
  kit.clip = {0, static_cast<int64_t>(viewTop), 900, static_cast<int64_t>(viewBottom)};
  std::optional<entry> picked;
  bool first = true;
  for (size_t j = 0; j < shown.size(); j++) {
    double bx = 36 + colWidth * static_cast<double>(j % 3);
    double by = viewTop + rowHeight * static_cast<double>(j / 3) - p.scroll;
    // Rows out of view would draw nothing and register no target.
    if (by + itemHeight <= viewTop || by >= viewBottom) continue;
    const entry& e = all[shown[j]];
    // The first title in view is where the focus starts.
    if (kit.button(*view, bx, by, itemWidth, itemHeight, kit.fit(e.Title, 15, kindRegular, 228), false, true,
                   first ? role::lead : role::plain, rowId(shown[j])))
      picked = e;
    kit.keep();
    first = false;
    if (shown[j] < p.isBuilt.size() && p.isBuilt[shown[j]]) kit.dot(*view, bx + 14, by + 16, good);
  }
  kit.clip = {};

  // What the mark on a title means, at the foot's right where the message line leaves room.
  if (std::find(p.isBuilt.begin(), p.isBuilt.end(), true) != p.isBuilt.end()) {
    double w = kit.width("Built", 14, kindRegular);
    kit.dot(dst, 864 - w - 14, 557, good);
    kit.text(dst, "Built", 864 - w, 548, 14, kindRegular, dim);
  }

  if (over > 0) {
    double h = viewHeight * viewHeight / (over + viewHeight);
    kit.round(dst, 872, viewTop + viewHeight * p.scroll / (over + viewHeight), 4, h, 2, edge);
  }
  return picked;
}

void readBuilt(Tasks& tasks, const std::vector<entry>& games, std::function<void(std::vector<bool>)> done) {
  std::vector<std::string> repos;
  repos.reserve(games.size());
  for (const entry& e : games) repos.push_back(e.Repo);
  tasks.run([&tasks, repos = std::move(repos), done = std::move(done)](std::stop_token stop) {
    std::vector<bool> marks(repos.size());
    for (size_t i = 0; i < repos.size(); i++) {
      if (stop.stop_requested()) return;
      marks[i] = built(repos[i]);
    }
    tasks.post([done, marks = std::move(marks)]() mutable { done(std::move(marks)); });
  });
}

void fetchRelease(Tasks& tasks, const std::string& repo, std::function<void(Result<portRelease>)> done) {
  tasks.run([&tasks, repo, done = std::move(done)](std::stop_token token) {
    auto r = release(repo, token);
    tasks.post([done, r = std::move(r)]() mutable { done(std::move(r)); });
  });
}

std::string pickFailed(const std::string& game, const Error& err) {
  return err.hint().empty() ? "Couldn't get " + game + ": " + err.message()
                            : "Couldn't get " + game + ". " + err.hint();
}

}  // namespace kestrune
