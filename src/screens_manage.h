// Looking after a build from the ready screen: the records of taking it away
// and of checking its files, and the removal's screen, drawn from a view.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "canvas.h"
#include "ui.h"

namespace kestrune {

// Taking the build away: the question once the build is measured, which
// asking it is (only the latest one's answer counts), and the removal under way.
struct RemoveScreen {
  std::string ask;
  uint64_t asked = 0;
  bool removing = false;
};

// How far a check of the build's files has come, heard from its task, and
// the way to stop it.
struct checkProgress {
  std::atomic<uint64_t> done{0}, total{0};
  std::stop_source stop;
};

// Checking the build's files against the record of what was unpacked: the
// check under way, and a repair by a rebuild, offered once a check found
// files missing or changed.
struct FileCheck {
  std::shared_ptr<checkProgress> running;
  bool repairOffered = false;
};

// What the removal's screen shows, made once per frame.
struct removeView {
  // The question (empty while the build is being measured), the removal is
  // under way, and the build folder that goes.
  std::string ask;
  bool removing = false;
  std::string dir;
};

// What the player pressed on the removal's screen.
enum class removeAction : uint8_t { none, keep, remove };

// Draws the removal's screen (the question, what goes with the build, "Keep
// it" and "Remove it") from v; gives the button pressed in this frame.
removeAction drawRemoveScreen(Ui& kit, Canvas& dst, const removeView& v);

}  // namespace kestrune
