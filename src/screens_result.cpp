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
    kit.round(dst, 36, 256, 828, 250, 8, outputBox);
    size_t first = b.lines.size() > 14 ? b.lines.size() - 14 : 0;
    for (size_t i = first; i < b.lines.size(); i++)
      kit.text(dst, kit.fit(b.lines[i], 12, kindMono, 796), 52, 268 + 16.5 * static_cast<double>(i - first), 12,
               kindMono, dim);
  }

  if (kit.button(dst, 36, 518, 160, 40, details ? "Hide details" : "Show details", false, true))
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
  kit.text(dst, "In the game: F11 is fullscreen, F12 changes the scaling.", 36, 506, 14, kindRegular, dim);
}

void App::drawFail(Canvas& dst, const buildView& b) {
  kit.text(dst, "The build stopped", 36, 120, 24, kindBold, bad);
  // Lines from y 160, 24 apart: a 19th would start below the window.
  std::vector<std::string> why = kit.wrap(b.reason, 16, kindRegular, 828, 18);
  for (size_t i = 0; i < why.size(); i++) kit.text(dst, why[i], 36, 160 + 24.0 * i, 16, kindRegular, ink);
  double y = 160 + 24.0 * static_cast<double>(why.size());

  // The last twelve lines that say something, oldest first.
  std::vector<std::string_view> tail;
  for (auto it = b.lines.rbegin(); it != b.lines.rend() && tail.size() < 12; ++it) {
    std::string_view l = *it, kept = trimSpace(l);
    if (kept.empty()) continue;
    tail.push_back(l.substr(0, static_cast<size_t>(kept.data() - l.data()) + kept.size()));
  }
  std::reverse(tail.begin(), tail.end());

  double top = std::max(220.0, y + 8);
  // A reason that fills the screen leaves the box no height: then there is none.
  if (506 - top > 0) kit.round(dst, 36, top, 828, 506 - top, 8, outputBox);
  for (size_t i = 0; i < tail.size(); i++) {
    double at = top + 12 + 16.5 * static_cast<double>(i);
    if (at >= 490) break;
    kit.text(dst, kit.fit(tail[i], 12, kindMono, 796), 52, at, 12, kindMono, dim);
  }

  if (kit.button(dst, 36, 518, 160, 40, "Back", false, true)) kit.after([this] { scr = screenStart; });
  if (kit.button(dst, 208, 518, 160, 40, "Open the log", false, !b.logPath.empty()))
    kit.after([this, p = b.logPath] { open(p); });
  if (kit.button(dst, 664, 518, 200, 40, "Try again", true, true)) kit.after([this] { build(); });
}

}  // namespace kestrune
