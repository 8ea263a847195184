#include "app.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "actions.h"
#include "build.h"
#include "buildinfo.h"
#include "draw.h"
#include "embedded.h"
#include "fatal.h"
#include "folders.h"
#include "paths.h"
#include "play.h"
#include "release.h"
#include "removal.h"
#include "sizes.h"
#include "system.h"
#include "text.h"
#include "tree_index.h"

namespace kestrune {

namespace {

class idle : public Input {
public:
  std::pair<int, int> Cursor() const override { return {-1, -1}; }
  bool Pressed() const override { return false; }
  double Wheel() const override { return 0; }
  bool Closing() const override { return false; }
  double Scale() const override { return 1; }
  void SetCursor(cursorShape) override {}
};

// KESTRUNE_SCALE wins over the monitor's scale; nonsense values are ignored.
double scaleFor(double monitor) {
  if (std::string v = env("KESTRUNE_SCALE"); !v.empty()) {
    char* end = nullptr;
    double s = std::strtod(v.c_str(), &end);
    if (end && *end == '\0' && s > 0 && s <= 8) return s;
  }
  return monitor > 0 && std::isfinite(monitor) ? monitor : 1;
}

}  // namespace

Input* noInput() {
  static idle none;
  return &none;
}

Result<std::unique_ptr<App>> newApp(bool allGames) {
  auto a = std::make_unique<App>();
  auto fonts = builtinFonts();
  if (!fonts) return fonts.error();
  a->useFonts(*fonts);
  (void)setEnv("KESTRUNE_LAUNCHER", "1");
  if (allGames) {
    auto games = loadCatalog();
    if (!games) return Error::wrap("catalog.json: ", games.error());
    a->useCatalog(std::move(*games));
    return a;
  }
  auto bytes = readGameFS("game/launcher.json");
  if (!bytes) return bytes.error();
  auto m = loadManifest(*bytes);
  if (!m) return Error::wrap("launcher.json: ", m.error());
  a->load(*m);
  a->title = a->port.m.Title + " \u2014 kestrune installer " + version;
  return a;
}

bool inGameMode() {
  for (const char* name : {"SteamDeck", "SteamGamepadUI"})
    if (env(name) == "1") return true;
  return !env("GAMESCOPE_WAYLAND_DISPLAY").empty() || env("XDG_CURRENT_DESKTOP") == "gamescope";
}

std::pair<int, int> App::Layout(int ow, int oh) {
  full = false;
  kit.ox = kit.oy = 0;
  kit.k = scaleFor(in->Scale());
  // A window larger than the display hides its lower buttons (a scale of 2 on
  // a 1280 x 800 handheld): the scale comes down until it fits.
  if (auto [rw, rh] = in->Room(); rw > 0 && rh > 0 && ow > 0 && oh > 0)
    kit.k = std::min({kit.k, static_cast<double>(rw) / ow, static_cast<double>(rh) / oh});
  return {static_cast<int>(ow * kit.k), static_cast<int>(oh * kit.k)};
}

int App::footPixels() const { return full ? foot : 0; }

std::pair<int, int> App::Fill(int dw, int dh, int ow, int oh) {
  full = true;
  // The hints' band takes a twentieth of the height, 30 pixels at least.
  foot = std::max(30, dh / 20);
  kit.k = std::max(0.1, std::min(static_cast<double>(dw) / ow, static_cast<double>(dh - foot) / oh));
  kit.ox = static_cast<int>((dw - ow * kit.k) / 2);
  kit.oy = static_cast<int>((dh - foot - oh * kit.k) / 2);
  return {dw, dh};
}

Result<loop> App::Update() {
  loop next = loop::run;
  guard([&] {
    frame++;
    if (in->Closing() || quitting) {
      run.kill();
      next = loop::end;
      return;
    }
    if (tasks.runPosted() > 0) dirty = true;
    // The work screen's bar and clock move on their own.
    if (scr != shownScr || scr == screenWork || fileCheck.running) dirty = true;
    // The start screen says whether the game's folder holds the game: a
    // folder made or removed on disk shows within a second.
    if ((scr == screenStart || scr == screenFail) && now() - lookedAt >= std::chrono::seconds(1)) {
      lookedAt = now();
      bool there = port.m.isGame(port.st.Game);
      if (there != gameThere) dirty = true;
      gameThere = there;
      // The way back to the game shows while its build is on disk.
      size_t had = port.launchers.size();
      if (!run.running()) port.findLaunchers();
      if (port.launchers.size() != had) dirty = true;
    }
    // The log on show grows while it is written: what was added shows within a second.
    if (scr == screenLog && logScr.pages && now() - logScr.at >= std::chrono::seconds(1)) {
      logScr.at = now();
      uint64_t had = logScr.pages->size();
      logScr.pages->refresh();
      if (logScr.pages->size() != had) dirty = true;
    }
    // A press counts only on the screen it was drawn for, once that screen has
    // settled: a double-click never reaches the screen its first press opened.
    kit.sample(*in, scr == shownScr && now() - shownAt >= settle);
    // A key is answered by the next frame drawn, events or not.
    if (kit.armed() != 0 || !kit.keys().empty()) dirty = true;
    in->SetCursor(kit.hover ? cursorShape::hand : cursorShape::arrow);
  });
  return next;
}

void App::Draw(Canvas& surface) {
  guard([&] {
    // In fullscreen the screens draw into the middle of the surface, on the
    // background colour, with the hints in the band below them.
    std::unique_ptr<Canvas> middle;
    if (full) {
      auto w = static_cast<float>(surface.width()), k = static_cast<float>(kit.k), top = static_cast<float>(kit.oy);
      surface.FillRect(0, 0, w, static_cast<float>(surface.height()), bg);
      // The header's band and its stripe reach across the whole display.
      surface.FillRect(0, 0, w, top + 92 * k, band);
      surface.FillRect(0, top + 92 * k, w, 4 * k, port.accent);
      middle = shiftedCanvas(surface, kit.ox, kit.oy, static_cast<int>(900 * kit.k), static_cast<int>(580 * kit.k));
    }
    Canvas& dst = full ? *middle : surface;
    if (scr != shownScr) {
      // A press armed for one screen never reaches another one.
      kit.dropPress();
      // The first screen needs no settling: no press of ours brought it up.
      shownAt = shownScr < 0 ? now() - settle : now();
      shownScr = scr;
      // A screen appears with the focus on its lead and its box at the end.
      kit.refocus();
      workEnd = -1;
      failBack = 0;
      visit++;
      // A message belongs to the screen it was said on.
      if (msgScr != scr) msg.clear();
      // A repair is offered on the screen whose check found the damage.
      fileCheck.repairOffered = false;
    }
    uint64_t focused = kit.focus();
    kit.begin();
    kit.accent = port.accent;
    // In fullscreen the surface has them already, across the display: painted
    // again, the screens' right edge (rarely a whole pixel) would mark the stripe.
    if (!full) {
      dst.FillRect(0, 0, static_cast<float>(dst.width()), static_cast<float>(dst.height()), bg);
      kit.rect(dst, 0, 0, 900, 96, band);
      kit.rect(dst, 0, 92, 900, 4, port.accent);
    }
    kit.text(dst, port.m.Title.empty() ? "corvalent kestrunes" : port.m.Title, 36, 20, 28, kindBold, ink);
    kit.text(dst, "Kestruned for your computer, from your own copy of the game", 36, 58, 15, kindRegular, dim);
    kit.text(dst, buildinfo::version, 864 - kit.width(buildinfo::version, 13, kindMono), 26, 13, kindMono, dim);
    // Above the version, where no screen draws: the message line and the
    // buttons at the foot leave no room there.
    if (kit.last() == device::pad && !full)
      kit.text(dst, padHint, 864 - kit.width(padHint, 12, kindRegular), 6, 12, kindRegular, dim);
    // While a folder dialog is open nothing but closing it takes a press.
    if (!newTag.empty() && !asking) {
      std::string label = newTag + " is out: download";
      double lw = kit.width(label, 15, kindRegular);
      if (kit.button(dst, 864 - (lw + 32), 50, lw + 32, 30, label, false, true)) kit.after([this] { open(newURL); });
    }
    // Escape on a port's start screen goes back to the picker, unless its
    // build is there to play.
    role allBack = scr == screenStart && !canPlay() ? role::back : role::plain;
    if (picker.games && scr != screenPick && scr != screenWork && !asking)
      if (kit.button(dst, 734, 50, 130, 30, "All games", false, true, allBack)) kit.after([this] { toPicker(); });
    if (asking) {
      drawWaiting(dst);
    } else {
      drawScreen(dst);
    }
    // A press on this screen starts another action: what was said before it goes.
    if (kit.acted()) msg.clear();
    if (saying()) {
      msgSlot at = messageSlot(scr);
      colour c = msgTone == tone::good ? good : msgTone == tone::bad ? bad : warn;
      kit.text(dst, kit.fit(msg, 14, kindRegular, at.w), 36, at.y, 14, kindRegular, c);
    }
    if (full) drawFoot(dst);
    // The answers of this frame's widgets, now that it is drawn; what they
    // change shows in the next frame.
    dirty = kit.queued() > 0;
    kit.end();
    // A focus the frame moved (a grid's keys, after a ring was drawn) or
    // handed on (a new screen's lead) rings in the next one.
    if (kit.focus() != focused && kit.last() != device::mouse) dirty = true;
  });
}

void App::drawFoot(Canvas& dst) {
  // The band's top and height in the screens' units: it starts where the
  // surface's lower margin does.
  double top = 580 + kit.oy / kit.k, h = foot / kit.k, size = h * 0.42;
  auto labelOf = [&](auto pick) -> std::string {
    for (const target& t : kit.targets)
      if (pick(t) && !t.label.empty()) return t.label;
    return {};
  };
  uint64_t focused = kit.focus() ? kit.focus() : Ui::lead(kit.targets);
  std::vector<std::pair<std::string, std::string>> hints;
  // A presses the focused stop: a button says what it does, a list or a grid row selects.
  auto at = std::find_if(kit.targets.begin(), kit.targets.end(), [&](const target& t) { return t.id == focused; });
  if (at != kit.targets.end() && at->presses) {
    std::string a = at->label;
    hints.emplace_back("A", a.empty() ? "Select" : a);
  }
  if (auto b = labelOf([](const target& t) { return t.is == role::back; }); !b.empty()) hints.emplace_back("B", b);
  if (auto y = labelOf([](const target& t) { return t.is == role::aux; }); !y.empty()) hints.emplace_back("Y", y);
  hints.emplace_back("View", "Leave fullscreen");
  double x = 36, right = 864;
  for (const auto& [button, label] : hints) {
    double bw = std::max(h * 0.7, kit.width(button, size * 0.8, kindBold) + h * 0.4);
    std::string shown = kit.fit(label, size, kindRegular, right - x - bw - 8);
    if (shown.empty()) break;
    kit.round(dst, x, top + h * 0.15, bw, h * 0.7, h * 0.35, edge);
    kit.text(dst, button, x + (bw - kit.width(button, size * 0.8, kindBold)) / 2, top + (h - 1.25 * size * 0.8) / 2,
             size * 0.8, kindBold, ink);
    x += bw + 8;
    kit.text(dst, shown, x, top + (h - 1.25 * size) / 2, size, kindRegular, dim);
    x += kit.width(shown, size, kindRegular) + 28;
  }
}

void App::drawScreen(Canvas& dst) {
  switch (scr) {
    case screenStart: drawStart(dst); break;
    case screenWork: drawWork(dst); break;
    case screenDone: drawDone(dst); break;
    case screenFail: drawFail(dst); break;
    case screenChoose: drawChoose(dst); break;
    case screenPick: drawPick(dst); break;
    case screenBrowse: drawBrowse(dst); break;
    case screenLog: drawLog(dst); break;
    case screenRemove: drawRemove(dst); break;
    default: break;
  }
}

void App::drawWaiting(Canvas& dst) {
  kit.round(dst, 150, 200, 600, 180, 12, panel);
  kit.text(dst, "Waiting for the folder dialog", 180, 228, 20, kindBold, ink);
  kit.text(dst, "Choose a folder there, or close it to come back here.", 180, 266, 15, kindRegular, dim);
  if (kit.button(dst, 530, 316, 190, 40, "Close the dialog", false, true, role::back))
    kit.after([this] { closeDialog(); });
}

void App::stage(int s, Port p, bool open, buildView b) {
  port = std::move(p);
  scr = s;
  details = open;
  msg.clear();
  run.show(std::move(b));
}

void App::say(std::string text, tone t) {
  note("message: {}", text);
  msg = std::move(text);
  msgTone = t;
  msgScr = scr;
  dirty = true;
}

void App::answer(uint64_t at, std::string what, std::function<void()> fn) {
  ui([this, at, what = std::move(what), fn = std::move(fn)] {
    // The screen that asked has gone: its answer would land on another one.
    if (at != visit) {
      note("dropped, its screen has gone: {}", what);
      return;
    }
    fn();
  });
}

std::string App::lastLog() {
  std::string p = run.snapshot().logPath;
  return p.empty() ? newestBuildLog(join(port.st.Root, "logs"), port.m.name()) : p;
}

bool App::canPlay() const { return !port.launchers.empty() && !run.running(); }

void App::backToPlay() {
  if (!canPlay()) return;
  scr = screenDone;
}

msgSlot messageSlot(int scr) {
  // The screens with buttons along the foot keep a line of their own above them.
  if (scr == screenChoose || scr == screenWork || scr == screenFail || scr == screenBrowse || scr == screenLog ||
      scr == screenRemove)
    return {490, 828};
  // The picker's legend of its built mark stands at the right.
  if (scr == screenPick) return {548, 740};
  return {548, 828};
}

void App::load(const manifest& mf, const std::string& rev) {
  port.load(mf, rev);
  scr = port.launchers.empty() ? screenStart : screenDone;
}

void App::ui(std::function<void()> fn) { tasks.post(std::move(fn)); }

// What the start, choose, work, done and fail screens show and what their
// buttons do: each screen's view is made here once a frame, its draw function
// reports what was pressed, and act applies it once the frame is drawn.

void App::drawStart(Canvas& dst) {
  startAction a = drawStartScreen(kit, dst, startOf());
  if (a != startAction::none) kit.after([this, a] { act(a); });
}

void App::drawChoose(Canvas& dst) {
  chooseAction a = drawChooseScreen(kit, dst, chooseOf());
  if (a.kind != chooseKind::none) kit.after([this, a] { act(a); });
}

void App::drawWork(Canvas& dst) {
  workAction a = drawWorkScreen(kit, dst, workOf());
  if (a.kind != workKind::none || a.end) kit.after([this, a] { act(a); });
}

void App::drawDone(Canvas& dst) {
  doneAction a = drawDoneScreen(kit, dst, doneOf());
  if (a.kind != doneKind::none) kit.after([this, a] { act(a); });
}

void App::drawFail(Canvas& dst) {
  failAction a = drawFailScreen(kit, dst, failOf());
  if (a.kind != failKind::none || a.below) kit.after([this, a] { act(a); });
}

startView App::startOf() const {
  startView v;
  // Asked on every frame, so a folder made or removed on disk shows at once.
  v.gameThere = port.m.isGame(port.st.Game);
  v.found = port.found;
  v.game = port.st.Game;
  v.gameName = port.m.Game.Name;
  v.files = port.m.filesText();
  v.getURL = port.m.Game.Get;
  v.buildDir = port.repoDir();
  v.note = perOS(port.m.Note);
  v.canPlay = canPlay();
  v.choices = !port.m.Choices.empty();
  return v;
}

chooseView App::chooseOf() const {
  chooseView v;
  v.choices = port.m.Choices;
  v.picked = port.st.Picked;
  // Ticked ids that name no choice (a manifest that changed) are not counted.
  v.count = port.m.picked(port.st.Picked).size();
  v.accent = port.accent;
  return v;
}

workView App::workOf() const {
  workView v;
  v.build = run.snapshot(details ? workEnd : -1);
  v.details = details;
  v.end = workEnd;
  v.saying = saying();
  v.accent = port.accent;
  v.frame = frame;
  // The build's start is on the system's steady clock, not on the frame loop's.
  v.now = std::chrono::steady_clock::now();
  return v;
}

doneView App::doneOf() const {
  doneView v;
  v.buildDir = port.repoDir();
  v.launchers = port.launchers;
  v.commit = port.commit;
  v.built = port.st.Built;
  if (fileCheck.running) {
    v.checking = true;
    v.toCheck = fileCheck.running->total;
    v.checked = fileCheck.running->done;
  }
  v.repair = fileCheck.repairOffered;
  return v;
}

failView App::failOf() const {
  failView v;
  v.build = run.snapshot(-1, failBack);
  v.below = failBack;
  v.saying = saying();
  v.canPlay = canPlay();
  return v;
}

void App::act(startAction a) {
  switch (a) {
    case startAction::none: break;
    case startAction::chooseGame: chooseGame(); break;
    case startAction::getGame: open(port.m.Game.Get); break;
    case startAction::chooseRoot: chooseRoot(); break;
    case startAction::play: backToPlay(); break;
    case startAction::choose: scr = screenChoose; break;
    case startAction::build: build(); break;
  }
}

void App::act(const chooseAction& a) {
  switch (a.kind) {
    case chooseKind::none: break;
    case chooseKind::toggle: toggle(a.id); break;
    case chooseKind::back: scr = screenStart; break;
    case chooseKind::tickAll:
      port.st.Picked.clear();
      for (const choice& c : port.m.Choices) port.st.Picked.push_back(c.ID);
      break;
    case chooseKind::tickNone: port.st.Picked.clear(); break;
    case chooseKind::build: build(); break;
  }
}

void App::toggle(const std::string& id) {
  auto it = std::find(port.st.Picked.begin(), port.st.Picked.end(), id);
  if (it == port.st.Picked.end()) {
    port.st.Picked.push_back(id);
  } else {
    port.st.Picked.erase(it);
  }
}

void App::act(const workAction& a) {
  // The box meets the frame before its buttons do: its end moves first.
  if (a.end) workEnd = *a.end;
  switch (a.kind) {
    case workKind::none: break;
    case workKind::details: details = !details; break;
    case workKind::cancel: cancel(); break;
  }
}

void App::act(const doneAction& a) {
  switch (a.kind) {
    case doneKind::none: break;
    case doneKind::play: play(a.path); break;
    case doneKind::desktop: desktop(); break;
    case doneKind::openFolder: open(a.path); break;
    case doneKind::rebuild: scr = screenStart; break;
    case doneKind::steam: steam(); break;
    case doneKind::log: showLog(lastLog()); break;
    case doneKind::check: checkFiles(); break;
    case doneKind::repair:
      fileCheck.repairOffered = false;
      build();
      break;
    case doneKind::remove: askRemove(); break;
  }
}

void App::act(const failAction& a) {
  if (a.below) failBack = *a.below;
  switch (a.kind) {
    case failKind::none: break;
    case failKind::back: scr = screenStart; break;
    case failKind::log: showLog(a.path); break;
    case failKind::play: backToPlay(); break;
    case failKind::retry: build(); break;
  }
}

// What the folder browser, log and remove screens show and what their buttons do.

browseView App::browseOf() const {
  browseView v;
  v.caption = browse.caption;
  v.dir = browse.dir;
  v.names = browse.names;
  v.error = browse.error;
  v.places = browse.places;
  v.canUp = browse.canUp();
  v.list = {browse.sel, browse.top, browse.seek};
  v.now = now();
  return v;
}

void App::drawBrowse(Canvas& dst) {
  browseAction a = drawBrowseScreen(kit, dst, browseOf());
  // The list's keys, wheel and letters move it within the frame, as the
  // picker's grid does; only a press waits for the frame to be drawn.
  browse.sel = a.list.sel;
  browse.top = a.list.top;
  browse.seek = a.list.seek;
  if (a.kind != browseKind::none) kit.after([this, a] { act(a); });
}

void App::act(const browseAction& a) {
  switch (a.kind) {
    case browseKind::none: break;
    case browseKind::place: browse.show(a.path); break;
    case browseKind::enter: browse.enter(); break;
    case browseKind::up: browse.up(); break;
    case browseKind::cancel: scr = browse.from; break;
    case browseKind::use: {
      std::string chosen = browse.dir;
      scr = browse.from;
      if (browse.then) browse.then(chosen);
      break;
    }
  }
}

void App::showLog(const std::string& path) {
  if (path.empty()) {
    say("There is no build log yet: it is written when a build starts.", tone::bad);
    return;
  }
  auto pages = std::make_unique<logPages>(path);
  if (!pages->refresh()) {
    say("Could not read the log " + path + ".", tone::bad);
    return;
  }
  logScr.pages = std::move(pages);
  logScr.path = path;
  logScr.top = -1;
  logScr.from = scr;
  logScr.at = now();
  scr = screenLog;
}

logView App::logOf() const {
  logView v;
  v.path = logScr.path;
  v.saying = saying();
  v.total = logScr.pages ? static_cast<int64_t>(logScr.pages->count()) : 0;
  int64_t rows = logRows(v.saying);
  v.first = logFirst(logScr.top, v.total, rows);
  if (logScr.pages) v.lines = logScr.pages->lines(static_cast<uint64_t>(v.first), static_cast<size_t>(rows));
  return v;
}

void App::drawLog(Canvas& dst) {
  logAction a = drawLogScreen(kit, dst, logOf());
  if (a.top || a.press != logPress::none) kit.after([this, a] { act(a); });
}

void App::act(const logAction& a) {
  if (a.top) logScr.top = *a.top;
  switch (a.press) {
    case logPress::none: break;
    case logPress::back: scr = logScr.from; break;
    case logPress::open: open(logScr.path); break;
  }
}

removeView App::removeOf() const {
  removeView v;
  v.ask = removeScr.ask;
  v.removing = removeScr.removing;
  v.dir = port.repoDir();
  return v;
}

void App::drawRemove(Canvas& dst) {
  removeAction a = drawRemoveScreen(kit, dst, removeOf());
  if (a != removeAction::none) kit.after([this, a] { act(a); });
}

void App::act(removeAction a) {
  switch (a) {
    case removeAction::none: break;
    case removeAction::keep: scr = port.launchers.empty() ? screenStart : screenDone; break;
    case removeAction::remove: removeNow(); break;
  }
}

void App::askRemove() {
  if (run.running()) {
    say("A build is running: the build can be removed once it has stopped.", tone::bad);
    return;
  }
  if (auto why = removalRefused(port)) {
    say(*why, tone::bad);
    return;
  }
  removeScr.ask.clear();
  removeScr.removing = false;
  scr = screenRemove;
  // Measuring gigabytes takes a while: the question shows once it is known.
  // The question belongs to this showing of the screen only (the screen's
  // visit is counted when it is drawn, which may come after the answer).
  auto copy = std::make_shared<Port>(port);
  uint64_t asked = ++removeScr.asked;
  tasks.run([this, copy, asked](std::stop_token) {
    treeTally t = measureBuild(*copy);
    ui([this, copy, asked, bytes = t.bytes] {
      if (asked == removeScr.asked && scr == screenRemove) removeScr.ask = removeQuestion(*copy, bytes);
    });
  });
}

void App::removeNow() {
  if (removeScr.removing || run.running()) return;
  removeScr.removing = true;
  auto copy = std::make_shared<Port>(port);
  uint64_t at = visit;
  tasks.run([this, copy, at](std::stop_token) {
    removal r = removeBuild(*copy);
    ui([this, copy, at, r = std::move(r)] {
      removeScr.removing = false;
      // The record of the build goes with it, whichever screen is on show now,
      // unless another port has been loaded meanwhile.
      bool same = copy->m.name() == port.m.name() && copy->st.Root == port.st.Root;
      if (same && !r.refused && copy->st.Built.empty() && !port.st.Built.empty()) {
        port.st.Built.clear();
        port.save();
      }
      if (same) port.findLaunchers();
      note("removal: {}", r.text());
      if (at != visit) return;
      if (!r.refused) scr = screenStart;
      say(r.text(), r.complete() ? tone::good : tone::bad);
    });
  });
}

void App::checkFiles() {
  if (fileCheck.running) {
    fileCheck.running->stop.request_stop();
    return;
  }
  if (run.running()) {
    say("A build is running: check the files once it has stopped.", tone::bad);
    return;
  }
  fileCheck.repairOffered = false;
  auto c = std::make_shared<checkProgress>();
  fileCheck.running = c;
  std::string dest = port.repoDir();
  uint64_t at = visit;
  tasks.run([this, c, dest, at](std::stop_token token) {
    std::stop_callback closing(token, [c] { c->stop.request_stop(); });
    auto idx = loadIndex(dest);
    std::optional<Result<treeCheck>> got;
    if (idx)
      got = checkTree(c->stop.get_token(), dest, *idx, [c](uint64_t done, uint64_t total) {
        c->done = done;
        c->total = total;
      });
    ui([this, c, at, had = idx.has_value(), got = std::move(got)] {
      if (fileCheck.running == c) fileCheck.running.reset();
      std::string text;
      tone t = tone::bad;
      bool repair = false;
      if (!had) {
        text = "This build has no record of its files to check them against: the next build makes one.";
      } else if (!*got && got->error().kind() == kCancelled) {
        text = "Stopped checking the files.";
        t = tone::notice;
      } else if (!*got) {
        text = "Could not check the files: " + got->error().hint();
      } else if ((*got)->clean()) {
        text = "All " + countText((*got)->checked) + " files are as they were unpacked.";
        t = tone::good;
      } else {
        const treeCheck& r = **got;
        auto files = [](size_t n, const char* how) { return countText(n) + (n == 1 ? " file " : " files ") + how; };
        std::string what = !r.missing.empty() ? files(r.missing.size(), "missing") : "";
        if (!r.changed.empty()) what += (what.empty() ? "" : " and ") + files(r.changed.size(), "changed");
        std::string first = !r.missing.empty() ? r.missing.front() : r.changed.front();
        text = upperFirst(what) + " (the first: " + first + "). Repair them with a rebuild.";
        repair = true;
      }
      note("check of the files: {}", text);
      if (at != visit) return;
      fileCheck.repairOffered = repair;
      say(text, t);
    });
  });
}

// When the idle window must wake on its own: what changes with time alone.

// Not here, as they change nothing on the screen until the next input: the
// typed search's pause (all.cpp), the settling of a new screen, a play
// button's double press. Posted answers (a build's end, a dialog, a pick, the
// release check) wake the window through Tasks.
std::optional<std::chrono::milliseconds> App::nextWake() const {
  using namespace std::chrono;
  // A frame owed, a screen to show, a run to end, captures due.
  if (dirty || quitting || scr != shownScr) return 0ms;
  // The work screen's bar, stripe and clock move every update, and a build
  // changes what the screens show as it goes.
  // A check of the files counts up as it goes.
  if (scr == screenWork || run.running() || fileCheck.running) return 0ms;
  // The start and fail screens look for the game on disk once a second, the
  // log screen for what was added to the log.
  if (scr == screenStart || scr == screenFail) return std::max(ceil<milliseconds>(lookedAt + seconds(1) - now()), 0ms);
  if (scr == screenLog) return std::max(ceil<milliseconds>(logScr.at + seconds(1) - now()), 0ms);
  return std::nullopt;
}

// The check for a newer release of this launcher, from the single-game mode.

bool checksRelease(std::string_view v, bool captures, const App& a) {
  return v.starts_with("v") && !captures && !a.allGames();
}

void App::checkRelease() {
  // The manifest never changes in single-game mode; read it here, once.
  findNewRelease(tasks, port.m.Repo, version, [this](const offer& o) {
    newTag = o.tag;
    newURL = o.url;
  });
}

// The all-games mode's picker, and the pick that fetches a game's latest
// release and loads its manifest.

void App::useCatalog(std::vector<entry> games) {
  picker.games = std::move(games);
  toPicker();
}

void App::toPicker() {
  port.m = manifest{};
  scr = screenPick;
  msg.clear();
  port.accent = defaultAccent;
  title = "Kestrune launcher " + version;
  size_t n = picker.games ? picker.games->size() : 0;
  // One state file a port: a long catalog would hold up the first frame, so
  // the marks are read in the background and shown when they are all in.
  picker.isBuilt.assign(n, false);
  if (n == 0) return;
  int64_t m = ++picker.marking;
  readBuilt(tasks, *picker.games, [this, m](std::vector<bool> marks) {
    if (m == picker.marking && marks.size() == picker.isBuilt.size()) picker.isBuilt = std::move(marks);
  });
}

void App::drawPick(Canvas& dst) {
  if (auto e = drawPicker(kit, dst, picker, now())) kit.after([this, e = std::move(*e)] { pick(e); });
}

void App::pick(const entry& e) {
  int64_t n = ++picker.picking;
  say("Getting " + e.Title + "\u2026");
  fetchRelease(tasks, e.Repo, [this, e, n](Result<portRelease> r) {
    // A later pick supersedes this one, whichever answer comes first.
    if (picker.picking != n) return;
    if (!r) {
      say(pickFailed(e.Title, r.error()), tone::bad);
      return;
    }
    msg.clear();
    load(r->m, r->tag);
    title = r->m.Title + " \u2014 kestrune launcher " + version;
  });
}

// Folder dialogs: the system's, or the launcher's own browser where a dialog
// would be out of reach.

void App::browseFolder(const std::string& caption, const std::string& start,
                       std::function<void(const std::string&)> then) {
  browse.caption = caption;
  browse.then = std::move(then);
  browse.from = scr;
  browse.begin(start);
  scr = screenBrowse;
}

void App::pickFolder(const std::string& caption, const std::string& start,
                     std::function<void(const std::string&)> then) {
  if (asking) return;
  // A controller in hand, or a screen that fills the display: a desktop
  // dialog would be out of reach or behind the window.
  if (full || kit.last() == device::pad) {
    browseFolder(caption, start, std::move(then));
    return;
  }
  // The dialog blocks its own thread only: the window keeps drawing meanwhile,
  // and waits for it.
  asking = true;
  auto stop = std::make_shared<std::stop_source>();
  dialogStop = stop;
  uint64_t at = visit;
  int from = scr;
  dialogFolder(tasks, caption, stop,
               [this, stop, at, from, caption, start, then = std::move(then)](Result<std::string> got) {
                 if (dialogStop == stop) {
                   asking = false;
                   dialogStop.reset();
                 }
                 if (!got) {
                   // No dialog program on this system: the launcher's own browser instead.
                   note("folder dialog: {}", got.error().message());
                   if (at == visit && scr == from && !run.running()) browseFolder(caption, start, then);
                   return;
                 }
                 if (got->empty() || stop->stop_requested()) return;
                 const std::string& path = *got;
                 // An answer for a screen that has gone, or one that came while a build
                 // runs, would change what that build uses.
                 if (at != visit || scr != from || run.running()) {
                   note("folder dialog answered {} after its screen had gone; dropped", path);
                   return;
                 }
                 then(path);
               });
}

void App::closeDialog() {
  // The window is the player's again at once; whatever the dialog still says is dropped.
  if (dialogStop) dialogStop->request_stop();
  dialogStop.reset();
  asking = false;
}

void App::chooseGame() {
  pickFolder("The folder " + port.m.Game.Name + " is installed in", port.st.Game, [this](const std::string& path) {
    if (port.m.isGame(path)) {
      port.st.Game = path;
      port.found = "Chosen by you";
      msg.clear();
    } else {
      say("That folder has no " + port.m.filesText() + ". Pick the one the game is installed in.", tone::bad);
    }
  });
}

void App::chooseRoot() {
  pickFolder("Where to build it", port.st.Root, [this](const std::string& path) {
    port.st.Root = path;
    port.findLaunchers();
  });
}

// Playing, shortcuts and the system's opener.

report App::answering() {
  return [this, at = visit](std::string text, tone t) { answer(at, text, [this, text, t] { say(text, t); }); };
}

void App::play(const std::string& path) {
  // The second press of a double-click would start a second copy of the game,
  // and two copies fight over its save files.
  auto t = now();
  if (playedAt && t - *playedAt < settle) return;
  playedAt = t;
  if (auto err = startGame(tasks, path, answering())) say(*err, tone::bad);
}

void App::desktop() {
  makeShortcuts(port.m.name(), port.launchers, [this](std::string text, tone t) { say(std::move(text), t); });
}

void App::steam() { addSteamShortcuts(tasks, port.m.Title, port.launchers, answering()); }

void App::open(const std::string& path) { openLater(tasks, path, answering()); }

// The build: what starts and stops it from the screens, and the screen that
// follows its end.

void App::build() {
  if (!port.m.isGame(port.st.Game)) return;
  if (run.running()) {
    say("The last build is still stopping. Try again in a moment.");
    return;
  }
  // One launcher builds in a build folder at a time: two setups in one folder
  // spoil each other, so a lock that cannot be taken stops the build too.
  auto held = port.lockBuild();
  if (!held) {
    say(held.error().hint(), tone::bad);
    return;
  }
  port.save();
  auto j = buildJob(port);
  scr = screenWork;
  buildAt = now();
  msg.clear();
  details = false;
  std::string header = buildHeader(port, *j);
  run.start(j, std::move(*held), join(port.st.Root, "logs"), port.m.name(), header);
}

void App::ended(int64_t code) {
  port.findLaunchers();
  bool ok = code == 0 && !port.launchers.empty();
  if (ok) {
    port.st.Built = port.commit;
    port.save();
    scr = screenDone;
  } else if (code != -2) {
    // The setup's success with nothing to play says what was looked for, and where.
    if (code == 0) run.explain(noLauncherReason(port.m.Play, port.repoDir()));
    scr = screenFail;
  }
  if (code != -2) tellEnd(ok);
}

void App::tellEnd(bool ok) {
  // A short build is watched to its end; a long one is often left behind other windows.
  if (now() - buildAt < longBuild || in->Focused()) return;
  in->Flash();
  tellDesktop(tasks, port, ok, ok ? std::string() : run.snapshot().reason);
}

void App::cancel() {
  run.cancel();
  scr = screenStart;
  say("Stopped. Build again to carry on: finished steps are kept.");
}

}  // namespace kestrune
