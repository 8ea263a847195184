// The screens that follow a build: its progress, the play buttons once it
// has succeeded, and the reason and the output's tail when it has not.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "actions.h"
#include "app.h"
#include "draw.h"
#include "progress.h"
#include "text.h"

namespace kestrune {

namespace {

constexpr colour outputBox = rgb(0x0A0C11);

// Where a box scrolled back stands: a thumb at its right edge, sized by the
// rows shown of the lines there are.
void thumb(Ui& kit, Canvas& dst, double top, double h, int64_t rows, int64_t total, int64_t below) {
  if (total <= rows || below <= 0) return;
  double inner = h - 16, size = std::max(12.0, inner * static_cast<double>(rows) / static_cast<double>(total));
  double at = static_cast<double>(total - rows - below) / static_cast<double>(total - rows);
  kit.round(dst, 852, top + 8 + (inner - size) * at, 4, size, 2, edge);
}

}  // namespace

void App::drawWork(Canvas& dst, const buildView& b) {
  kit.text(dst, "Building your kestrune", 36, 120, 24, kindBold, ink);
  std::string line = b.steps > 0 ? fmt::format("Step {} of {}:  {}", b.step, b.steps, b.stepText) : b.stepText;
  kit.text(dst, kit.fit(line, 16, kindRegular, 828), 36, 162, 16, kindRegular, ink);

  // The steps already finished, never less than a sliver; before the setup's
  // first step, how far the sources have come.
  double f = 0.02;
  if (b.steps > 0) {
    f = std::clamp(static_cast<double>(b.step - 1) / static_cast<double>(b.steps), 0.02, 1.0);
  } else if (b.fetch.stage != fetchStage::none) {
    f = std::max(0.02, fetchShare(b.fetch));
  }
  double fill = 828 * f;
  kit.round(dst, 36, 196, 828, 14, 7, panel);
  kit.round(dst, 36, 196, fill, 14, 7, port.accent);
  // Crosses the filled part every 90 updates, three seconds at 30 a second.
  double s = std::min(60.0, fill);
  double at = 36 + (fill - s) * (static_cast<double>(frame % 90) / 90);
  kit.round(dst, at, 196, s, 14, 7, lighten(port.accent, 50));

  kit.text(dst,
           duration(std::chrono::steady_clock::now() - b.start) +
               " so far. The first build is long; you can leave it running.",
           36, 222, 14, kindRegular, dim);
  // At the end of the elapsed line, which leaves that side free.
  if (std::string got = fetchText(b.fetch); !got.empty())
    kit.text(dst, got, 864 - kit.width(got, 14, kindRegular), 222, 14, kindRegular, ink);

  if (details) {
    // Line numbers: the output holds [first, total); the box shows 14 of them
    // up to workEnd, or up to the end while pinned there.
    constexpr int64_t rows = 14;
    int64_t total = b.ends + 1, first = total - b.kept, least = std::min(first + rows, total);
    if (workEnd >= 0) workEnd = std::max(workEnd, least);
    if (int64_t by = kit.pane(dst, 36, 256, 828, 250, rows); by != 0) {
      int64_t pos = std::clamp((workEnd < 0 ? total : workEnd) + by, least, total);
      // Back at the end, new output follows again.
      kit.after([this, pos, total] { workEnd = pos >= total ? -1 : pos; });
    }
    kit.round(dst, 36, 256, 828, 250, 8, outputBox);
    size_t from = b.lines.size() > rows ? b.lines.size() - rows : 0;
    for (size_t i = from; i < b.lines.size(); i++)
      kit.text(dst, kit.fit(b.lines[i], 12, kindMono, 796), 52, 268 + 16.5 * static_cast<double>(i - from), 12,
               kindMono, dim);
    if (workEnd >= 0) thumb(kit, dst, 256, 250, rows, b.kept, total - workEnd);
  }

  if (kit.button(dst, 36, 518, 160, 40, details ? "Hide details" : "Show details", false, true, role::lead))
    kit.after([this] { details = !details; });
  if (kit.button(dst, 704, 518, 160, 40, "Cancel", false, true)) kit.after([this] { cancel(); });
}

std::string playLabel(std::string_view path) {
  size_t slash = path.find_last_of("\\/");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A dot in a folder's name is not an extension: only the name is searched.
  if (size_t dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  constexpr std::string_view tag = "(kestrune)";
  if (name.ends_with(tag)) name.remove_suffix(tag.size());
  return "Play " + std::string(trimSpace(name));
}

void App::drawDone(Canvas& dst) {
  kit.text(dst, "Ready to play", 36, 120, 24, kindBold, ink);
  kit.text(dst, kit.fit("Built in " + port.repoDir(), 14, kindRegular, 828), 36, 156, 14, kindRegular, dim);
  for (size_t i = 0; i < port.launchers.size(); i++)
    if (kit.button(dst, 36, 196 + 72.0 * i, 420, 58, playLabel(port.launchers[i]), true, true))
      kit.after([this, p = port.launchers[i]] { play(p); });
  if (kit.button(dst, 614, 196, 250, 42, "Add shortcuts to the desktop", false, true)) kit.after([this] { desktop(); });
  if (kit.button(dst, 614, 250, 250, 42, "Open the build folder", false, true))
    kit.after([this, dir = port.repoDir()] { open(dir); });
  bool newer = !port.st.Built.empty() && port.st.Built != port.commit;
  if (kit.button(dst, 614, 304, 250, 42, newer ? "Update to this version" : "Rebuild", false, true))
    kit.after([this] { scr = screenStart; });
  if (kit.button(dst, 614, 358, 250, 42, "Add to Steam", false, true)) kit.after([this] { steam(); });
  kit.text(dst, "In the game: F11 is fullscreen, F12 changes the scaling.", 36, 506, 14, kindRegular, dim);
}

void App::drawFail(Canvas& dst, const buildView& b) {
  kit.text(dst, "The build stopped", 36, 120, 24, kindBold, bad);
  // Lines from y 160, 24 apart: a 19th would start below the window.
  std::vector<std::string> why = kit.wrap(b.reason, 16, kindRegular, 828, 18);
  for (size_t i = 0; i < why.size(); i++) kit.text(dst, why[i], 36, 160 + 24.0 * i, 16, kindRegular, ink);
  double y = 160 + 24.0 * static_cast<double>(why.size());

  double top = std::max(220.0, y + 8);
  // Twelve rows, or as many as start above 490 under a long reason: then the
  // newest lines, for the last one is the one that tells.
  size_t rows = 0;
  while (rows < 12 && top + 12 + 16.5 * static_cast<double>(rows) < 490) rows++;

  // The last lines that say something up to where the box stands, oldest first.
  std::vector<std::string_view> tail;
  for (auto it = b.lines.rbegin(); it != b.lines.rend() && tail.size() < rows; ++it) {
    std::string_view l = *it, kept = trimSpace(l);
    if (kept.empty()) continue;
    tail.push_back(l.substr(0, static_cast<size_t>(kept.data() - l.data()) + kept.size()));
  }
  std::reverse(tail.begin(), tail.end());

  // A reason that fills the screen leaves the box no height: then there is none.
  if (506 - top > 0) {
    int64_t most = std::max<int64_t>(0, b.said - static_cast<int64_t>(rows));
    if (int64_t by = kit.pane(dst, 36, top, 828, 506 - top, static_cast<int64_t>(rows)); by != 0)
      kit.after([this, back = std::clamp(failBack - by, int64_t{0}, most)] { failBack = back; });
    kit.round(dst, 36, top, 828, 506 - top, 8, outputBox);
    if (failBack > 0) thumb(kit, dst, top, 506 - top, static_cast<int64_t>(rows), b.said, failBack);
  }
  for (size_t i = 0; i < tail.size(); i++)
    kit.text(dst, kit.fit(tail[i], 12, kindMono, 796), 52, top + 12 + 16.5 * static_cast<double>(i), 12, kindMono, dim);

  if (kit.button(dst, 36, 518, 160, 40, "Back", false, true, role::back)) kit.after([this] { scr = screenStart; });
  if (kit.button(dst, 208, 518, 160, 40, "Open the log", false, !b.logPath.empty()))
    kit.after([this, p = b.logPath] { open(p); });
  if (kit.button(dst, 664, 518, 200, 40, "Try again", true, true)) kit.after([this] { build(); });
}

}  // namespace kestrune
