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

  // The whole build in one bar that only moves forward: the sources' share,
  // then the setup's finished steps; never less than a sliver.
  double f = std::clamp(b.bar, 0.02, 1.0);
  double fill = 828 * f;
  kit.round(dst, 36, 196, 828, 14, 7, panel);
  kit.round(dst, 36, 196, fill, 14, 7, port.accent);
  // Crosses the filled part every 90 updates, three seconds at 30 a second.
  double s = std::min(60.0, fill);
  double at = 36 + (fill - s) * (static_cast<double>(frame % 90) / 90);
  kit.round(dst, at, 196, s, 14, 7, lighten(port.accent, 50));
  // A download of unknown size cannot fill its share: a stripe runs along the
  // rest of the track instead, so the player sees that it moves.
  if (b.fetch.stage == fetchStage::downloading && b.fetch.total < 0) {
    double rest = 828 - fill, w = std::min(90.0, rest);
    if (w > 14) {
      double x = 36 + fill + (rest - w) * (static_cast<double>(frame % 60) / 60);
      kit.round(dst, x, 196, w, 14, 7, lighten(panel, 40));
    }
  }

  kit.text(dst,
           duration(std::chrono::steady_clock::now() - b.start) +
               " so far. The first build is long; you can leave it running.",
           36, 222, 14, kindRegular, dim);
  // At the end of the elapsed line, which leaves that side free.
  std::string got = fetchText(b.fetch);
  if (std::string left = timeLeft(b.fetch); !left.empty()) got += " \u00B7 " + left;
  if (!got.empty()) kit.text(dst, got, 864 - kit.width(got, 14, kindRegular), 222, 14, kindRegular, ink);

  if (details) {
    // Line numbers: the output holds [first, total); the box shows 14 of them
    // up to workEnd, or up to the end while pinned there.
    // A message takes the box's last line: it stands on a line of its own.
    const int64_t rows = saying() ? 13 : 14;
    const double h = saying() ? 226 : 250;
    int64_t total = b.ends + 1, first = total - b.kept, least = std::min(first + rows, total);
    if (workEnd >= 0) workEnd = std::max(workEnd, least);
    if (int64_t by = kit.pane(dst, 36, 256, 828, h, rows); by != 0) {
      int64_t pos = std::clamp((workEnd < 0 ? total : workEnd) + by, least, total);
      // Back at the end, new output follows again.
      kit.after([this, pos, total] { workEnd = pos >= total ? -1 : pos; });
    }
    kit.round(dst, 36, 256, 828, h, 8, outputBox);
    size_t shown = static_cast<size_t>(rows), from = b.lines.size() > shown ? b.lines.size() - shown : 0;
    for (size_t i = from; i < b.lines.size(); i++)
      kit.text(dst, kit.fit(b.lines[i], 12, kindMono, 796), 52, 268 + 16.5 * static_cast<double>(i - from), 12,
               kindMono, dim);
    if (workEnd >= 0) thumb(kit, dst, 256, h, rows, b.kept, total - workEnd);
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
  // The update names the version it builds, apart from the header's offer of a
  // newer launcher.
  std::string again = newer ? kit.fit("Update to " + shortRev(port.commit), 15, kindRegular, 230) : "Rebuild";
  if (kit.button(dst, 614, 304, 250, 42, again, false, true)) kit.after([this] { scr = screenStart; });
  if (kit.button(dst, 614, 358, 250, 42, "Add to Steam", false, true)) kit.after([this] { steam(); });
  if (kit.button(dst, 614, 412, 122, 42, "Show the log", false, true, role::aux))
    kit.after([this] { showLog(lastLog()); });
  // While a check runs its button stops it and says how far it has come; a
  // check that found damage offers the repair in its place.
  std::string checkLabel = "Check the files";
  if (fileCheck.running) {
    uint64_t total = fileCheck.running->total, done = fileCheck.running->done;
    checkLabel = "Stop (" + std::to_string(total ? done * 100 / total : 0) + " %)";
  } else if (fileCheck.repairOffered) {
    checkLabel = "Repair";
  }
  if (kit.button(dst, 742, 412, 122, 42, checkLabel, false, true, role::plain, Ui::name("check", 0)))
    kit.after([this] {
      if (fileCheck.repairOffered && !fileCheck.running) {
        fileCheck.repairOffered = false;
        build();
      } else {
        checkFiles();
      }
    });
  if (kit.button(dst, 614, 466, 250, 42, "Remove this build", false, true)) kit.after([this] { askRemove(); });
  kit.text(dst, "In the game: F11 is fullscreen, F12 changes the scaling.", 36, 506, 14, kindRegular, dim);
}

void App::drawFail(Canvas& dst, const buildView& b) {
  kit.text(dst, "The build stopped", 36, 120, 24, kindBold, bad);
  // Lines from y 160, 24 apart: a 19th would start below the window.
  // The box and the reason end above the message line when there is one.
  const double bottom = saying() ? 484 : 506;
  std::vector<std::string> why = kit.wrap(b.reason, 16, kindRegular, 828, saying() ? 13 : 18);
  for (size_t i = 0; i < why.size(); i++) kit.text(dst, why[i], 36, 160 + 24.0 * i, 16, kindRegular, ink);
  double y = 160 + 24.0 * static_cast<double>(why.size());

  double top = std::max(220.0, y + 8);
  // Twelve rows, or as many as start above 490 under a long reason: then the
  // newest lines, for the last one is the one that tells.
  size_t rows = 0;
  while (rows < 12 && top + 12 + 16.5 * static_cast<double>(rows) < bottom - 16) rows++;

  // The last lines that say something up to where the box stands, oldest first.
  std::vector<std::string_view> tail;
  for (auto it = b.lines.rbegin(); it != b.lines.rend() && tail.size() < rows; ++it) {
    std::string_view l = *it, kept = trimSpace(l);
    if (kept.empty()) continue;
    tail.push_back(l.substr(0, static_cast<size_t>(kept.data() - l.data()) + kept.size()));
  }
  std::reverse(tail.begin(), tail.end());

  // A reason that fills the screen leaves the box no height: then there is none.
  if (bottom - top > 0) {
    int64_t most = std::max<int64_t>(0, b.said - static_cast<int64_t>(rows));
    if (int64_t by = kit.pane(dst, 36, top, 828, bottom - top, static_cast<int64_t>(rows)); by != 0)
      kit.after([this, back = std::clamp(failBack - by, int64_t{0}, most)] { failBack = back; });
    kit.round(dst, 36, top, 828, bottom - top, 8, outputBox);
    if (failBack > 0) thumb(kit, dst, top, bottom - top, static_cast<int64_t>(rows), b.said, failBack);
  }
  for (size_t i = 0; i < tail.size(); i++)
    kit.text(dst, kit.fit(tail[i], 12, kindMono, 796), 52, top + 12 + 16.5 * static_cast<double>(i), 12, kindMono, dim);

  // After a failed rebuild the build before it is still there: Escape goes back to it.
  bool play = canPlay();
  if (kit.button(dst, 36, 518, 160, 40, "Back", false, true, play ? role::plain : role::back))
    kit.after([this] { scr = screenStart; });
  if (kit.button(dst, 208, 518, 160, 40, "Open the log", false, !b.logPath.empty()))
    kit.after([this, p = b.logPath] { showLog(p); });
  if (play && kit.button(dst, 452, 518, 200, 40, "Back to play", false, true, role::back))
    kit.after([this] { backToPlay(); });
  if (kit.button(dst, 664, 518, 200, 40, "Try again", true, true)) kit.after([this] { build(); });
}

}  // namespace kestrune
