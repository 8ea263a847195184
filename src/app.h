// The one application record and the frame loop's contract.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "all.h"
#include "build_run.h"
#include "buildinfo.h"
#include "canvas.h"
#include "catalog.h"
#include "manifest.h"
#include "port.h"
#include "screens_browse.h"
#include "screens_log.h"
#include "screens_manage.h"
#include "screens_result.h"
#include "screens_start.h"
#include "state.h"
#include "tasks.h"
#include "tone.h"
#include "ui.h"

namespace kestrune {

enum screen : int {
  screenStart = 0,
  screenWork = 1,
  screenDone = 2,
  screenFail = 3,
  screenChoose = 4,
  screenPick = 5,
  screenBrowse = 6,
  screenLog = 7,
  screenRemove = 8,
};

// The launcher's own version.
inline const std::string version = buildinfo::version;

// The controller's buttons, in the header while the controller was used last.
inline constexpr std::string_view padHint = "A select \u00b7 B back";

// A build at least this long tells of its end outside the window.
inline constexpr std::chrono::seconds longBuild{60};

// What Update tells the window library: go on, or end the run.
enum class loop { run, end };

// Where the message line stands on a screen: a line of its own that no button
// crosses, y its top and w its width from x 36.
struct msgSlot {
  double y = 548;
  double w = 828;
};
msgSlot messageSlot(int scr);

class App {
public:
  // The frame loop, on one thread. Update ends the run on a close request or
  // quitting, and samples the input; Draw draws the frame from the record, its
  // widgets answering the update's press; Layout sets the scale and gives the
  // surface size in device pixels for a window of ow x oh units.
  Result<loop> Update();
  void Draw(Canvas& dst);
  std::pair<int, int> Layout(int ow, int oh);
  // The layout of a fullscreen surface of dw x dh device pixels for screens
  // of ow x oh units: sets the scale and where the screens stand; gives dw x dh.
  std::pair<int, int> Fill(int dw, int dh, int ow = 900, int oh = 580);
  // The band under the screens in fullscreen: the controller's buttons of
  // the current screen, in device pixels high.
  int footPixels() const;
  void drawFoot(Canvas& dst);
  // How long the window may sleep before the next Update, unless input or a
  // posted task wakes it first: 0 while something moves, none while nothing
  // changes by itself.
  std::optional<std::chrono::milliseconds> nextWake() const;

  // What the window drivers read and set. The input is the window's, or a
  // test's script; none (nullptr) lets go of it.
  void listen(Input* input) { in = input ? input : noInput(); }
  Input& input() const { return *in; }
  // The window's title; the window follows it when it changes.
  const std::string& windowTitle() const { return title; }
  // The last layout filled the display (Fill) rather than a window (Layout).
  bool fullscreen() const { return full; }
  // Device pixels per unit of the last layout.
  double scale() const { return kit.k; }
  // The faces the screens draw with (newApp gives the built-in ones).
  void useFonts(std::array<std::shared_ptr<FontSource>, 3> fonts) { kit.srcs = std::move(fonts); }
  // The picture may differ from the last frame drawn: the window draws a
  // frame when this is set and on input; redraw sets it.
  bool changed() const { return dirty; }
  void redraw() { dirty = true; }
  // The background work: the window's wake-up hook, and the stop of every
  // task before the record goes.
  Tasks& background() { return tasks; }
  // The all-games mode: a catalog to pick from.
  bool allGames() const { return picker.games.has_value(); }
  // The screen on show, and the port loaded.
  int screen() const { return scr; }
  const Port& loaded() const { return port; }
  // The message line's text and how it reads; it shows only while saying().
  const std::string& message() const { return msg; }
  tone messageTone() const { return msgTone; }
  // The build: whether one runs, and a copy of what it shows.
  bool building() const { return run.running(); }
  buildView buildNow() const { return run.snapshot(); }
  // The all-games mode's picker as it stands.
  const Picker& picks() const { return picker; }
  // The keys' focus after the last frame: the stop that has it (0: none),
  // and the frame's stops in drawing order.
  uint64_t focusNow() const { return kit.focus(); }
  const std::vector<target>& stops() const { return kit.targets; }
  // Ends the run at the next update, as the window's close does.
  void quit() { quitting = true; }
  // The frame loop's clock, which a test steps by hand.
  void useClock(std::function<std::chrono::steady_clock::time_point()> clock) { now = std::move(clock); }
  // The captures' staging: puts screen s on show for the port p, with the
  // details open or shut and b as the build's picture, and clears the
  // message line.
  void stage(int s, Port p, bool open, buildView b);

  // The screens. Each draws from a view made from the record once a frame
  // (the work and fail screens' with a copy of the build) and gives what
  // the player asked for, which act applies.
  void drawStart(Canvas& dst);
  void drawChoose(Canvas& dst);
  void drawWork(Canvas& dst);
  void drawDone(Canvas& dst);
  void drawFail(Canvas& dst);
  startView startOf() const;
  chooseView chooseOf() const;
  workView workOf() const;
  doneView doneOf() const;
  failView failOf() const;
  void act(startAction a);
  void act(const chooseAction& a);
  void act(const workAction& a);
  void act(const doneAction& a);
  void act(const failAction& a);
  void drawPick(Canvas& dst);
  // The launcher's own folder browser, for choosing without the system's dialog.
  void drawBrowse(Canvas& dst);
  browseView browseOf() const;
  void act(const browseAction& a);
  // The build log on show.
  void drawLog(Canvas& dst);
  logView logOf() const;
  void act(const logAction& a);
  void showLog(const std::string& path);
  // The log of the build run in this session, else the newest in the build root.
  std::string lastLog();
  // Taking the build away, after a question once its size is known.
  void drawRemove(Canvas& dst);
  removeView removeOf() const;
  void act(removeAction a);
  void askRemove();
  void removeNow();
  // Checking the build's files against the record of what was unpacked.
  void checkFiles();
  // The current screen; while a folder dialog is open, the wait for it instead.
  void drawScreen(Canvas& dst);
  void drawWaiting(Canvas& dst);
  // Ticks the build target id, or unticks it when it is ticked.
  void toggle(const std::string& id);
  // Switches to the game picker of the all-games mode.
  void toPicker();
  // Starts the all-games mode with games as the catalog: the picker shows.
  void useCatalog(std::vector<entry> games);
  // Fetches the port's latest release in the background and loads its
  // manifest; only the latest pick's answer counts.
  void pick(const entry& e);
  // Starts the background check for a newer launcher release.
  void checkRelease();

  // Puts text on the message line of the current screen, and into the
  // launcher's log whole.
  void say(std::string text, tone t = tone::notice);
  // Queues fn for the frame loop, to run only if the screen that was on show
  // when the work started is still there (the same visit); otherwise the
  // answer only goes to the launcher's log as dropped.
  void answer(uint64_t at, std::string what, std::function<void()> fn);
  // The message line shows on this screen.
  bool saying() const { return !msg.empty() && msgScr == scr; }
  // Shows the done screen again: the build on disk is still whole.
  bool canPlay() const;
  void backToPlay();

  // Loads the port for a manifest and the revision to build, and shows its
  // first screen: done when launcher scripts are there, else start.
  void load(const manifest& mf, const std::string& rev = buildinfo::commit);
  // Queues fn for the frame loop; safe from any thread.
  void ui(std::function<void()> fn);

  // The build: started from the frame loop, run in a background task;
  // ended picks the screen that follows it.
  void build();
  void ended(int64_t code);
  void cancel();
  // A build that ran longBuild and ended while the window was not focused asks
  // for attention and tells the desktop.
  void tellEnd(bool ok);

  // The actions behind the buttons: folder dialogs, playing and shortcuts.
  // The system's dialog, or the launcher's own browser (starting at start) in
  // fullscreen, after the controller, or where the system has no dialog.
  void pickFolder(const std::string& caption, const std::string& start, std::function<void(const std::string&)> then);
  void browseFolder(const std::string& caption, const std::string& start, std::function<void(const std::string&)> then);
  // Closes the open folder dialog, as cancelling it there does.
  void closeDialog();
  void chooseGame();
  void chooseRoot();
  void play(const std::string& path);
  void desktop();
  // Adds the launcher scripts to every Steam user's non-Steam games.
  void steam();
  // Opens a file, folder or web address with the system's handler, in the
  // background; a failure says so on the message line and names what to open.
  void open(const std::string& path);

  friend Result<std::unique_ptr<App>> newApp(bool allGames);

private:
  // The record: only App's own file reads and writes it.
  // Scale, faces, this update's input and the widgets of the frame.
  Ui kit;
  Port port;
  int scr = screenStart;
  // The message line: its text and how it reads (the screen it was said on
  // is msgScr). It goes when another screen shows or another action starts.
  std::string msg;
  tone msgTone = tone::notice;
  // Counts the screens put on show: a background answer that was asked for on
  // an earlier one is dropped.
  uint64_t visit = 0;
  // A folder dialog is open: the window waits for it and takes no presses
  // but the one that closes it.
  bool asking = false;
  bool details = false;
  // The window fills the display: the screens are scaled to the largest
  // size that fits above the controller's hints and stand in the middle.
  bool full = false;
  int64_t frame = 0;
  // A newer launcher release, once the release check has found one.
  std::string newTag;
  std::string newURL;

  // The run ends at the next update.
  bool quitting = false;
  // The all-games mode's picker (its catalog is empty outside that mode).
  Picker picker;
  // The output boxes scrolled back: the work box's end as a line number
  // (-1: pinned to the output's end), and the fail box's lines that say
  // something left below it (0: at the end).
  int64_t workEnd = -1;
  int64_t failBack = 0;

  // The window's title and input (windowTitle, listen).
  std::string title;
  Input* in = noInput();
  // The screen the last drawn frame showed (since when is shownAt); a press
  // counts only on that screen, once it has been on show for settle.
  int shownScr = -1;
  // The picture may differ from the last frame drawn (changed, redraw).
  bool dirty = true;
  // When the start screen last looked for the game on disk.
  std::chrono::steady_clock::time_point lookedAt{};
  // The frame loop's time; tests step it by hand.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  Browser browse;
  // Back from a log never shown goes to the ready screen.
  LogScreen logScr{nullptr, {}, -1, screenDone, {}};
  RemoveScreen removeScr;
  FileCheck fileCheck;
  std::chrono::steady_clock::time_point buildAt{};

  // A report from a background task: said on the frame loop, and only while
  // the screen that was on show when the work started still is.
  report answering();
  // The screen the message line was said on.
  int msgScr = screenStart;
  // The open folder dialog's stop.
  std::shared_ptr<std::stop_source> dialogStop;
  // The band of the controller's hints under the screens in fullscreen, in
  // device pixels high.
  int foot = 0;
  // Since when the last drawn frame's screen has been on show.
  std::chrono::steady_clock::time_point shownAt{};
  // Whether the start screen's last look found the game on disk.
  bool gameThere = false;
  // When a play button last started the game.
  std::optional<std::chrono::steady_clock::time_point> playedAt;

  // The build; its task and its end go through tasks.
  BuildRun run{tasks, [this](int64_t code) { ended(code); }};

  // The background work. Declared last, so it is destroyed first: every task
  // has ended before the fields it may touch go.
  Tasks tasks;
};

}  // namespace kestrune

namespace kestrune {

// Makes the one App: fonts, KESTRUNE_LAUNCHER=1, then the catalog (all-games
// mode) or the built-in manifest, loaded with its saved state.
Result<std::unique_ptr<App>> newApp(bool allGames);

// The launcher runs inside a handheld's game mode (Steam's gamepad UI, a
// gamescope session): it starts in fullscreen there.
bool inGameMode();

// Whether the entry starts the release check: a release build's version (it
// begins with "v"), no captures, single-game mode.
bool checksRelease(std::string_view version, bool captures, const App& a);

}  // namespace kestrune
