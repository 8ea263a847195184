// The start screen (the game, the build folder, the big button) and the
// choose screen (the manifest's optional build targets): what they show, made
// once a frame from the port, and what their buttons ask for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "canvas.h"
#include "manifest.h"
#include "ui.h"

namespace kestrune {

// What the start screen shows, taken from the port once per frame.
struct startView {
  bool gameThere = false;
  std::string found, game, gameName, files, getURL, buildDir, note;
  // The build on disk can be played again; the manifest has build targets.
  bool canPlay = false, choices = false;
};

// What the player asked for on the start screen.
enum class startAction : uint8_t { none, chooseGame, getGame, chooseRoot, play, choose, build };

// Draws the start screen (the game, the build folder, the big button) from v;
// gives the button pressed in this frame.
startAction drawStartScreen(Ui& kit, Canvas& dst, const startView& v);

// What the choose screen shows: the manifest's build targets, the ids ticked
// (some may name no target, from a manifest that changed) and how many of
// them do name one.
struct chooseView {
  std::vector<choice> choices;
  std::vector<std::string> picked;
  size_t count = 0;
  colour accent = defaultAccent;
};

// The choose screen's answers: a card ticked or unticked, back to the start
// screen, every target ticked or none, the build.
enum class chooseKind : uint8_t { none, toggle, back, tickAll, tickNone, build };

// What the player asked for on the choose screen; id is the card's target.
struct chooseAction {
  chooseKind kind = chooseKind::none;
  std::string id;
};

// Draws the choose screen (a card per target, Back, Select all or none and
// the build button) from v; gives what was pressed in this frame.
chooseAction drawChooseScreen(Ui& kit, Canvas& dst, const chooseView& v);

}  // namespace kestrune
