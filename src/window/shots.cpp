#include "shots.h"

#include <fmt/format.h>

#include <chrono>
#include <sstream>

#include "canvas_cairo.h"
#include "file.h"
#include "paths.h"
#include "progress.h"

namespace kestrune {

namespace {

// Sample data for the staged scenes.
const std::string firstTitle = "Skyreach Tactics";
const std::string secondTitle = "Skyreach Tactics II";
const std::string secondProgram = "SKYREACH2.EXE";
const std::string sampleStep = secondTitle + ": finding every function (about 15 minutes, once)";
const std::string sampleReason =
    "the Visual Studio Build Tools did not install. Install them with 'Desktop development with C++', then run "
    "Setup.cmd again.";

std::deque<std::string> sampleLines() {
  return {
      "[2/11] Copying your copy of " + firstTitle + " into game\\",
      "  Already in game\\ (skipping).",
      "",
      "[3/11] " + secondTitle + ": analysing " + secondProgram + " (seconds)",
      "  Already done (skipping).",
      "",
      "[4/11] " + sampleStep,
      "  Disassembling...",
  };
}

const char* const failLines[] = {
    "",
    "[1/11] Checking the tools the pipeline needs",
    "  Python: py -3",
    "  Visual Studio 2022 with the C++ tools is not installed.",
    "  Install the Visual Studio 2022 Build Tools with the C++ workload now (winget, about 3 GB, asks for admin)? yes",
    "",
    // One line, written in two.
    ("Setup stopped: the Visual Studio Build Tools did not install. Install them with 'Desktop development with C++', "
     "then run Setup.cmd again."),
};

// A game folder that the manifest's file rules accept: the first alternative
// of each entry, wild cards filled in.
std::string sampleGame(const manifest& m) {
  std::string common = join(tempDir(), "SteamLibrary", join("steamapps", "common"));
  std::string f = join(common, m.Game.Steam);
  // A name that climbs out would put files anywhere.
  auto inside = [](const std::string& p, const std::string& root) { return p.starts_with(root + sep); };
  if (f != common && !inside(f, common)) return f;
  makeDirs(f, 0755);
  for (const std::string& spec : m.Game.Files) {
    std::string name = spec.substr(0, spec.find('|'));
    std::string filled;
    for (char c : name) {
      if (c == '*') {
        filled += "game";
      } else {
        filled += c == '?' ? 'x' : c;
      }
    }
    std::string p = join(f, filled);
    if (!inside(p, f)) continue;
    makeDirs(dirOf(p), 0755);
    // The folder lies in the shared temporary folder: a link planted there is
    // not followed, and a file there is not truncated.
    (void)touch(p, 0644);
  }
  return f;
}

}  // namespace

Capture::Capture(App& a, std::string dir) : a_(a), dir_(std::move(dir)) {}

bool Capture::stage() {
  if (ending_) return false;
  if (++updates_ % 8 == 1) scene();
  return true;
}

void Capture::scene() {
  if (a_.screen() == screenPick) {
    // The all-games mode has one picture: the picker.
    if (n_ > 0) ending_ = finished_ = true;
    return;
  }
  buildView b;
  b.start = std::chrono::steady_clock::now() - std::chrono::minutes(12) - std::chrono::seconds(34);
  b.lines = sampleLines();
  b.step = 4;
  b.steps = 11;
  b.stepText = sampleStep;
  b.bar = buildShare({}, true, b.step, b.steps);
  // Each scene starts from the last one's port, screen and details.
  Port p = a_.loaded();
  int s = a_.screen();
  switch (n_) {
    case 0:
      p.st.Game = sampleGame(p.m);
      s = screenStart;
      p.found = "Found in your Steam library";
      break;
    case 1:
      s = screenStart;
      p.st.Game.clear();
      break;
    case 2:
      s = screenWork;
      details_ = false;
      break;
    case 3:
      s = screenWork;
      details_ = true;
      break;
    case 4:
      s = screenDone;
      p.launchers = {join(p.repoDir(), secondTitle + " (kestrune).cmd"),
                     join(p.repoDir(), firstTitle + " (kestrune).cmd")};
      break;
    case 5:
      s = screenFail;
      // The launchers of the done screen's picture are not on disk: the
      // once-a-second look for them would drop them at a moment of its own
      // and, with them, the way back to play. The failed build has none.
      p.launchers.clear();
      // Any log at all enables "Open the log"; nothing opens it here.
      b.logPath = std::string(1, 'x');
      b.reason = sampleReason;
      b.lines.insert(b.lines.end(), std::begin(failLines), std::end(failLines));
      break;
    case 6:
      if (p.m.Choices.empty()) {
        ending_ = finished_ = true;
        break;
      }
      s = screenChoose;
      p.st.Picked.clear();
      for (size_t i = 0; i < p.m.Choices.size(); i += 4) p.st.Picked.push_back(p.m.Choices[i].ID);
      break;
    default: ending_ = finished_ = true; break;
  }
  a_.stage(s, std::move(p), details_, std::move(b));
}

void Capture::save(Canvas& frame) {
  if (updates_ % 8 != 7 || savedAt_ == updates_) return;
  savedAt_ = updates_;
  std::vector<uint8_t> px = frame.Pixels();
  makeDirs(dir_, 0755);
  std::string p = join(dir_, fmt::format("screen-{}.png", n_));
  // A picture that cannot be written is missing; its number is spent all the same.
  std::ostringstream png;
  (void)writePng(px, frame.width(), frame.height(), png);
  // Not through a link: the folder may be a shared one, where anyone can plant one.
  (void)overwriteFile(p, png.view(), 0666);
  n_++;
}

}  // namespace kestrune
