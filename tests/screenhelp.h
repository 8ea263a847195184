// Screen tests: reading a recorded frame back, and a fixture in which the
// screens' buttons start real builds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app.h"
#include "buildhelp.h"
#include "draw.h"
#include "makezip.h"
#include "recording.h"
#include "state.h"
#include "testserver.h"
#include "testutil.h"

namespace kestrune::testing {

// The recorded operations of one kind ("button", "text", "line", …), described.
inline std::vector<std::string> described(const Recorder& r, std::string_view kind) {
  std::vector<std::string> out;
  for (const drawn& d : r.ops())
    if (d.kind == kind) out.push_back(describe(d));
  return out;
}

// The labels of the texts drawn at x within [top, bottom), in drawing order.
inline std::vector<std::string> textsAt(const Recorder& r, double x, double top, double bottom) {
  std::vector<std::string> out;
  for (const drawn& d : r.ops())
    if (d.kind == "text" && d.x == x && d.y >= top && d.y < bottom) out.push_back(d.label);
  return out;
}

// Ticks h's frame loop until ok holds, for the background tasks' answers; a
// minute at most.
inline bool tickUntil(Headless& h, const std::function<bool()>& ok) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
    h.tick();
    if (ok()) return true;
  }
  return false;
}

// The rectangles filled in colour c, described.
inline std::vector<std::string> rectsIn(const Recorder& r, colour c) {
  std::vector<std::string> out;
  for (const drawn& d : r.ops())
    if (d.kind == "rect" && d.c == c) out.push_back(describe(d));
  return out;
}

// The width of a rounded rectangle at height h from the first of its pieces,
// the one inset by the corner radius: x = left + r, w = width - 2r.
inline double roundWidth(const drawn& piece, double left) { return 2 * (piece.x - left) + piece.w; }

// A kit that measures and wraps texts as the screens do: the built-in fonts
// at scale 1, drawing nothing.
inline Ui& ruler() {
  static const std::unique_ptr<Ui> kit = [] {
    auto fonts = builtinFonts();
    if (!fonts) throw std::runtime_error(fonts.error().message());
    auto k = std::make_unique<Ui>();
    k->srcs = *fonts;
    k->k = 1;
    return k;
  }();
  return *kit;
}

// The width of a text in logical units as the screens measure it.
inline double textWidth(std::string_view s, double size, int kind) { return ruler().width(s, size, kind); }

// Offers a newer launcher release, tag, in App's header as its release check
// finds one: a loopback GitHub lists it for the repository of the port on
// show, and the check's answer runs as the frame loop runs it. Gives whether
// the check and everything it queued ended within a minute.
inline bool offerRelease(App& a, const std::string& tag) {
  TestServer srv;
  EnvVar api("KESTRUNE_GITHUB_API", srv.url());
  const std::string repo = a.loaded().m.Repo;
  srv.json("/repos/" + repo + "/releases", R"([{"tag_name":")" + tag + R"(","html_url":"https://github.com/)" + repo +
                                               "/releases/tag/" + tag + R"(","draft":false,"prerelease":false}])");
  a.checkRelease();
  Tasks& t = a.background();
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); t.active() > 0 || t.pending() > 0;
       std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    if (std::chrono::steady_clock::now() > end) return false;
    t.runPosted();
  }
  return srv.hits("/repos/" + repo + "/releases") == 1;
}

// The frame loop's time, moved by the test: a screen settles without waiting.
struct handClock {
  std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now();
  void drive(App& a) {
    a.useClock([this] { return t; });
  }
  void pass(std::chrono::milliseconds d) { t += d; }
};

// Draws the frame and lets its screen settle, so the next press counts.
inline void settled(Headless& h, handClock& c) {
  h.draw();
  c.pass(settle);
}

// An App with the built-in fonts drawn headless at scale 1, its home,
// configuration and build root in a temporary folder: the screens' tables
// start from here.
class screenTest : public ::testing::Test {
protected:
  TempDir tmp;
  EnvVar homeVar{"HOME", tmp / "home"};
  EnvVar cfgVar{"XDG_CONFIG_HOME", tmp / "config"};
  EnvVar dataVar{"XDG_DATA_HOME", std::nullopt};
  std::unique_ptr<App> a = bareApp();
  Headless h{*a};
  handClock clock;

  void SetUp() override {
    loadPort(basePort(), baseState());
    clock.drive(*a);
  }
  std::vector<std::string> texts() { return described(*h.rec, "text"); }

  // The fixture's port: corvalent/port in its accent.
  static manifest basePort() {
    manifest m;
    m.Repo = "corvalent/port";
    m.Accent = "#2F7FD0";
    return m;
  }
  // Its saved state: the build root in the temporary folder.
  state baseState() const {
    state st;
    st.Root = tmp / "builds";
    return st;
  }
  // Loads a port as the program does: its saved state written where the
  // launcher keeps it, then the manifest, built from revision rev.
  void loadPort(const manifest& m, const state& st, const std::string& rev = "") { loadSaved(*a, m, st, rev); }
};

// A game folder, a home and a configuration folder of its own, and the
// loopback server standing in for GitHub: a build from the screens runs for real.
class screenFlow : public ::testing::Test, protected loopbackHome {
protected:
  std::unique_ptr<App> a = bareApp();
  handClock clock;
  manifest mf;

  void SetUp() override {
    clock.drive(*a);
    writeFile(home / "game/game.dat", "data");
    mf.Repo = "corvalent/port";
    mf.Game.Name = "Skyreach Tactics";
    mf.Game.Files = {"game.dat"};
    mf.Play = "play*";
    mf.Setup = {{"default", {"/bin/sh", "./setup.sh", "{choices}"}}};
    // The game folder chosen before, as the saved state remembers it.
    state st;
    st.Root = home / "kestrune";
    st.Game = home / "game";
    loadSaved(*a, mf, st);
  }
  // A launcher started afresh on the same home: a new App that loads mf
  // (as it now stands) and its saved state from disk.
  void restart() {
    a = bareApp();
    clock.drive(*a);
    a->load(mf);
  }
  std::string archive() const { return "/corvalent/port/archive/" + std::string(buildinfo::commit) + ".zip"; }
  void serveSetup(const std::string& script) {
    srv.file(archive(), makeZip({fileItem("port-" + std::string(buildinfo::commit) + "/setup.sh", script, 0755)}));
  }
};

}  // namespace kestrune::testing

using kestrune::testing::described;
using kestrune::testing::handClock;
using kestrune::testing::offerRelease;
using kestrune::testing::rectsIn;
using kestrune::testing::roundWidth;
using kestrune::testing::ruler;
using kestrune::testing::screenFlow;
using kestrune::testing::screenTest;
using kestrune::testing::settled;
using kestrune::testing::textsAt;
using kestrune::testing::textWidth;
