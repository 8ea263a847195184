// The start screen (the game, the build folder, the big button) and the
// choose screen (the manifest's optional build targets).
#include "screens_start.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "draw.h"

namespace kestrune {

startAction drawStartScreen(Ui& kit, Canvas& dst, const startView& v) {
  startAction asked = startAction::none;
  auto ask = [&](bool pressed, startAction a) {
    if (pressed) asked = a;
  };
  bool ok = v.gameThere;
  kit.card(dst, 120, 120, "YOUR GAME");
  kit.dot(dst, 62, 167, ok ? good : warn);
  if (ok) {
    kit.text(dst, v.found, 76, 156, 17, kindBold, ink);
    kit.text(dst, kit.fit(v.game, 13, kindMono, 600), 56, 190, 13, kindMono, dim);
  } else {
    kit.text(dst, v.gameName + " was not found yet", 76, 156, 17, kindBold, ink);
    kit.text(dst, "Choose the folder it is installed in: the one with " + v.files + ".", 56, 190, 14, kindRegular, dim);
  }
  // Only an encrypted address goes to the system's browser.
  // With the game not found the build waits: the folder is what to do first.
  role first = ok ? role::plain : role::lead;
  if (!ok && v.getURL.starts_with("https://")) {
    ask(kit.button(dst, 674, 136, 170, 40, "Choose folder…", false, true, first), startAction::chooseGame);
    ask(kit.button(dst, 674, 184, 170, 40, "Where to get it…", false, true), startAction::getGame);
  } else {
    ask(kit.button(dst, 674, 162, 170, 40, "Choose folder…", false, true, first), startAction::chooseGame);
  }

  kit.card(dst, 256, 100, "WHERE TO BUILD IT");
  kit.text(dst, kit.fit(v.buildDir, 13, kindMono, 600), 56, 296, 13, kindMono, ink);
  kit.text(dst, "The build stays here; your game folder is not changed.", 56, 320, 14, kindRegular, dim);
  ask(kit.button(dst, 674, 288, 170, 40, "Change…", false, true), startAction::chooseRoot);

  // Lines from y 376, 22 apart: the 10th is the last to start in the window.
  std::vector<std::string> note = kit.wrap(v.note, 15, kindRegular, 828, 10);
  for (size_t i = 0; i < note.size(); i++) kit.text(dst, note[i], 36, 376 + 22.0 * i, 15, kindRegular, dim);
  kit.text(dst, "Nothing from the game is downloaded or shared.", 36, 506, 13, kindRegular, dim);

  // The build on disk stays playable after Rebuild or Cancel: the way back to
  // it stands left of the big button, and Escape presses it.
  if (v.canPlay) ask(kit.button(dst, 424, 485, 190, 40, "Back to play", false, true, role::back), startAction::play);
  if (v.choices) {
    ask(kit.button(dst, 634, 478, 230, 54, "Choose what to build", true, ok), startAction::choose);
  } else {
    ask(kit.button(dst, 634, 478, 230, 54, "Build my kestrune", true, ok), startAction::build);
  }
  return asked;
}

chooseAction drawChooseScreen(Ui& kit, Canvas& dst, const chooseView& v) {
  chooseAction asked;
  kit.text(dst, "What to build", 36, 116, 24, kindBold, ink);
  kit.text(dst, "Tick what you want. Each downloads its own toolchain the first time, so fewer is faster.", 36, 150, 14,
           kindRegular, dim);

  double k = kit.k;
  auto stroke = [&](double x0, double y0, double x1, double y1) {
    dst.StrokeLine(static_cast<float>(x0 * k), static_cast<float>(y0 * k), static_cast<float>(x1 * k),
                   static_cast<float>(y1 * k), static_cast<float>(2.5 * k), textOn(v.accent));
  };

  size_t count = v.count;
  bool all = count == v.choices.size();

  for (size_t i = 0; i < v.choices.size(); i++) {
    const choice& c = v.choices[i];
    int64_t x = 36 + 277 * static_cast<int64_t>(i % 3), y = 180 + 64 * static_cast<int64_t>(i / 3);
    kestrune::rect r{x, y, x + 266, y + 56};
    bool ticked = std::find(v.picked.begin(), v.picked.end(), c.ID) != v.picked.end();
    // Nothing ticked: the build waits, and the first choice is where to start.
    spot at = kit.hot(r, i == 0 && count == 0 ? role::lead : role::plain);
    bool over = at.over;
    if (!kit.targets.empty() && kit.ringed(kit.targets.back().id)) kit.ring(dst, x, y, 266, 56, 8);
    kit.round(dst, x, y, 266, 56, 8, over ? lighten(panel, 12) : panel);
    if (ticked) {
      kit.round(dst, x + 14, y + 17, 22, 22, 5, v.accent);
    } else {
      // An edge that shows against the card, around the box's own colour.
      kit.round(dst, x + 14, y + 17, 22, 22, 5, boxEdge);
      kit.round(dst, x + 15.5, y + 18.5, 19, 19, 3.5, edge);
    }
    if (ticked) {
      stroke(x + 19, y + 28, x + 24, y + 33);
      stroke(x + 24, y + 33, x + 31, y + 23);
    }
    kit.text(dst, kit.fit(c.Label, 16, kindBold, 206), x + 48, c.Note.empty() ? y + 18 : y + 10, 16, kindBold, ink);
    if (!c.Note.empty()) kit.text(dst, kit.fit(c.Note, 12, kindRegular, 206), x + 48, y + 32, 12, kindRegular, dim);
    if (at.press) asked = {chooseKind::toggle, c.ID};
  }

  if (kit.button(dst, 36, 518, 160, 40, "Back", false, true, role::back)) asked = {chooseKind::back, {}};
  if (kit.button(dst, 208, 518, 160, 40, all ? "Select none" : "Select all", false, true))
    asked = {all ? chooseKind::tickNone : chooseKind::tickAll, {}};
  if (kit.button(dst, 664, 510, 200, 54, count > 0 ? fmt::format("Build {}", count) : "Build", true, count > 0))
    asked = {chooseKind::build, {}};
  return asked;
}

}  // namespace kestrune
