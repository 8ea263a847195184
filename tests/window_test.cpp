// The real launcher in a real window on a private X server.
#include <SDL.h>
#include <X11/Xatom.h>
#include <cairo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "buildinfo.h"
#include "catalog.h"
#include "child.h"
#include "draw.h"
#include "embedded.h"
#include "manifest.h"
#include "padhelp.h"
#include "recording.h"
#include "testutil.h"
#include "window_sdl.h"
#include "xwindow.h"

using namespace kestrune;
using namespace std::chrono_literals;
using kestrune::testing::attachPad;
using kestrune::testing::environment;
using kestrune::testing::eventually;
using kestrune::testing::spawn;
using kestrune::testing::waitFor;

namespace {

// One property of a window: its type's name and its bytes (format-32 items
// as the longs Xlib hands them over in).
struct property {
  std::string type, bytes;
  bool operator==(const property&) const = default;
};

property read(Display* d, Window w, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1L << 24, False, AnyPropertyType, &type, &format, &n,
                         &after, &data) != Success ||
      !data)
    return {};
  property p;
  size_t size = format == 32 ? n * sizeof(long) : n * format / 8;
  p.bytes.assign(reinterpret_cast<const char*>(data), size);
  XFree(data);
  if (char* t = XGetAtomName(d, type)) {
    p.type = t;
    XFree(t);
  }
  return p;
}

void PrintTo(const property& p, std::ostream* os) { *os << p.type << " \"" << p.bytes << "\""; }

// The launcher's title as the window carries it, for a locale that cannot
// show the em dash.
void expectNamed(Display* d, Window w, const std::string& title, const std::string& plain) {
  EXPECT_TRUE(eventually(
      [&] {
        return read(d, w, "_NET_WM_NAME") == property{"UTF8_STRING", title};
      },
      20s))
      << ::testing::PrintToString(read(d, w, "_NET_WM_NAME"));
  EXPECT_EQ(read(d, w, "WM_NAME"), (property{"STRING", plain}));
  EXPECT_EQ(read(d, w, "WM_CLASS"), (property{"STRING", std::string("kestrune-launcher\0kestrune-launcher\0", 36)}));
}

// _NET_WM_ICON against the packaged 256 px PNG: the same alpha everywhere,
// and colours that, multiplied by it, give the PNG's premultiplied ones.
void expectIcon(Display* d, Window w) {
  property icon = read(d, w, "_NET_WM_ICON");
  ASSERT_EQ(icon.type, "CARDINAL");
  std::vector<long> v(icon.bytes.size() / sizeof(long));
  std::memcpy(v.data(), icon.bytes.data(), v.size() * sizeof(long));
  cairo_surface_t* png = cairo_image_surface_create_from_png(
      (std::string(KESTRUNE_SOURCE_DIR) + "/packaging/icons/kestrune-launcher-256.png").c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  int pw = cairo_image_surface_get_width(png), ph = cairo_image_surface_get_height(png);
  int stride = cairo_image_surface_get_stride(png);
  const unsigned char* data = cairo_image_surface_get_data(png);
  ASSERT_GE(v.size(), 2u);
  EXPECT_EQ(v[0], pw);
  EXPECT_EQ(v[1], ph);
  ASSERT_EQ(v.size(), 2u + static_cast<size_t>(pw) * ph);
  int wrong = 0, translucent = 0;
  for (int y = 0; y < ph; y++) {
    for (int x = 0; x < pw; x++) {
      uint32_t want, got = static_cast<uint32_t>(v[2 + static_cast<size_t>(y) * pw + x]);
      std::memcpy(&want, data + static_cast<size_t>(y) * stride + x * 4, 4);
      uint32_t a = want >> 24;
      translucent += a > 0 && a < 255;
      bool same = (got >> 24) == a;
      for (int shift = 0; shift < 24 && same && a > 0; shift += 8) {
        int c = static_cast<int>((got >> shift & 0xFF) * a + 127) / 255;
        same = std::abs(c - static_cast<int>(want >> shift & 0xFF)) <= 1;
      }
      wrong += !same;
    }
  }
  cairo_surface_destroy(png);
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(translucent, 0);  // the rounded corners' edges
}

// The frame loop's clock, the test's own: a sleep or a wait lets the time pass
// at once, unless an event is queued, and each wait is counted. The loop's
// updates are counted by App (updates() reads them).
struct fakeTime {
  using time = loopClock::time;
  time t0 = std::chrono::steady_clock::now(), t = t0;
  int timed = 0, endless = 0;           // the waits with a limit, and without
  std::chrono::nanoseconds longest{0};  // the longest wait with a limit
  // Called whenever the time has moved.
  std::function<void()> moved = [] {};
  // Called on a wait without limit, in place of the endless time passing
  // with nothing happening; what it queues ends the wait.
  std::function<void()> idle = [] {};

  loopClock clock() {
    loopClock c;
    c.now = [this] { return t; };
    c.sleepUntil = [this](time until) { pass(until); };
    c.wait = [this](std::optional<time> until) {
      if (queued()) return true;
      if (until) {
        timed++;
        longest = std::max(longest, std::chrono::nanoseconds(*until - t));
        pass(*until);
      } else {
        endless++;
        idle();
      }
      return queued();
    };
    return c;
  }
  void pass(time until) {
    if (until <= t) return;
    t = until;
    moved();
  }
  std::chrono::nanoseconds since() const { return t - t0; }
  static bool queued() {
    SDL_PumpEvents();
    return SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
  }
};

// Runs the real window over a on the given clock.
auto runOn(App& a, const loopClock& c) {
  setLoopClock(c);
  auto r = runWindow(a, {});
  setLoopClock({});
  return r;
}

// An App for the loop tests on the given screen, on the fake clock, its
// port's build root in home, staged as the captures stage a screen (with the
// build's picture b).
std::unique_ptr<App> loopApp(fakeTime& ft, int scr, const std::string& home, std::vector<std::string> launchers = {},
                             buildView b = {}) {
  auto a = bareApp();
  a->useClock([&ft] { return ft.t; });
  Port p;
  p.st.Root = home;
  p.m.Play = "play*";
  p.launchers = std::move(launchers);
  a->stage(scr, std::move(p), false, std::move(b));
  return a;
}

// The updates the frame loop has run, as the work screen's view counts them.
int64_t updates(const App& a) { return a.workOf().frame; }

// Asks the window to close, as the desktop's close does: the loop ends at the
// update that reads it.
void closeWindow() {
  SDL_Event e{};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);
}

}  // namespace

TEST(Window, OpensOnTheHeaderAndClosesWithExitZero) {
  auto m = loadManifest(*readGameFS("game/launcher.json"));
  ASSERT_TRUE(m.ok());
  const colour accent = parseAccent(m->Accent).value_or(defaultAccent);
  struct Case {
    const char* name;
    const char* resources;  // the desktop's X resources
    double k;
  };
  const Case cases[] = {{"no desktop scale", nullptr, 1}, {"Xft.dpi 144", "Xft.dpi:\t144\n", 1.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    xserver x(home / "xvfb.log");
    ASSERT_FALSE(x.display.empty()) << readFile(home / "xvfb.log");
    Display* d = XOpenDisplay(x.display.c_str());
    ASSERT_NE(d, nullptr);
    if (c.resources)
      XChangeProperty(d, DefaultRootWindow(d), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(c.resources), static_cast<int>(strlen(c.resources)));
    XSync(d, False);

    auto env = environment({{"DISPLAY", x.display},
                            {"HOME", home.path()},
                            {"XDG_CONFIG_HOME", home / "config"},
                            {"XDG_DATA_HOME", std::nullopt},
                            {"KESTRUNE_SCALE", std::nullopt},
                            {"SDL_VIDEODRIVER", std::nullopt}});
    pid_t pid = spawn({KESTRUNE_LAUNCHER_BIN}, env, home / "out.log", home / "err.log");
    ASSERT_GT(pid, 0);
    std::string xenv = "DISPLAY=" + x.display + " ";
    std::string id = run(xenv + "timeout 20 xdotool search --sync --onlyvisible --name 'kestrune installer' | head -1");
    if (id.empty()) {
      waitFor(pid, 0ms);
      XCloseDisplay(d);
      FAIL() << "no window; stderr: " << readFile(home / "err.log");
    }
    Window win = std::stoul(id);

    std::string info = run(xenv + "xwininfo -id " + id);
    int w = field(info, "Width: "), h = field(info, "Height: ");
    EXPECT_EQ(w, static_cast<int>(900 * c.k)) << info;
    EXPECT_EQ(h, static_cast<int>(580 * c.k)) << info;
    EXPECT_EQ(run(xenv + "xdotool getwindowname " + id), m->Title + " \u2014 kestrune installer " + buildinfo::version);
    // Not resizable: the size hints pin it.
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(d, win, &hints, &supplied);
    EXPECT_EQ(hints.min_width, w);
    EXPECT_EQ(hints.max_width, w);
    EXPECT_EQ(hints.max_height, h);

    // Wait for the first frame, then sample the band, the stripe and the background.
    auto at = [&](const std::vector<uint32_t>& px, double lx, double ly) {
      return px[static_cast<size_t>(ly * c.k) * w + static_cast<size_t>(lx * c.k)];
    };
    std::vector<uint32_t> px;
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(50ms)) {
      px = grab(d, win, w, h);
      if (px.size() == static_cast<size_t>(w) * h && at(px, 450, 40) == hex(band)) break;
    }
    ASSERT_EQ(px.size(), static_cast<size_t>(w) * h);
    EXPECT_EQ(at(px, 450, 40), hex(band));
    EXPECT_EQ(at(px, 5, 2), hex(band));
    EXPECT_EQ(at(px, 450, 94), hex(accent));
    EXPECT_EQ(at(px, 895, 93), hex(accent));
    // The start screen below: the gap between its two cards, then the second
    // card under its lines (its build folder's line reaches x 450 when the
    // test's home has a long name).
    EXPECT_EQ(at(px, 450, 248), hex(bg));
    EXPECT_EQ(at(px, 450, 348), hex(panel));
    // The title is drawn in ink somewhere in its line.
    int inked = 0;
    for (int y = static_cast<int>(20 * c.k); y < 56 * c.k; y++)
      for (int x0 = static_cast<int>(36 * c.k); x0 < 300 * c.k; x0++)
        inked += px[static_cast<size_t>(y) * w + x0] == hex(ink);
    EXPECT_GT(inked, 20);
    if (const char* dir = std::getenv("KESTRUNE_TEST_TMP")) {
      std::filesystem::create_directories(dir);
      savePng(px, w, h, std::string(dir) + "/window-" + std::to_string(static_cast<int>(c.k * 100)) + ".png");
    }

    askToClose(d, win);
    EXPECT_EQ(waitFor(pid, 20s), std::optional<int>(0)) << readFile(home / "err.log");
    XCloseDisplay(d);

    std::string log = readFile(home / "config/kestrune-launcher/launcher.log");
    EXPECT_NE(log.find(std::string(" start ") + KESTRUNE_LAUNCHER_BIN + " " + buildinfo::version + " (" +
                       buildinfo::commit + ")\n"),
              std::string::npos)
        << log;
  }
}

// Fullscreen, asked for by the flag or by a handheld's game mode: the window
// fills the display with the screens scaled and centred on the background,
// the hints' band below them; F11 gives the window its own size back.
TEST(Window, FullscreenFillsTheDisplayAndF11LeavesIt) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
  };
  const Case cases[] = {
      {"-fullscreen", {KESTRUNE_LAUNCHER_BIN, "-fullscreen"}, {}},
      {"SteamDeck=1", {KESTRUNE_LAUNCHER_BIN}, {{"SteamDeck", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    xserver x(home / "xvfb.log");
    ASSERT_FALSE(x.display.empty()) << readFile(home / "xvfb.log");
    Display* d = XOpenDisplay(x.display.c_str());
    ASSERT_NE(d, nullptr);
    std::map<std::string, std::optional<std::string>> vars = {
        {"DISPLAY", x.display},           {"HOME", home.path()},       {"XDG_CONFIG_HOME", home / "config"},
        {"KESTRUNE_SCALE", std::nullopt}, {"SteamDeck", std::nullopt}, {"SteamGamepadUI", std::nullopt},
        {"SDL_VIDEODRIVER", std::nullopt}};
    for (const auto& [name, value] : c.env) vars[name] = value;
    // Fullscreen is the window manager's to grant, as on a desktop or in gamescope.
    std::string xenv = "DISPLAY=" + x.display + " ";
    pid_t wm = spawn({"openbox", "--sm-disable"}, environment({{"DISPLAY", x.display}, {"HOME", home.path()}}),
                     home / "wm.log", home / "wm.log");
    ASSERT_GT(wm, 0);
    ASSERT_TRUE(eventually(
        [&] { return run(xenv + "xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos; }, 60s))
        << readFile(home / "wm.log");
    pid_t pid = spawn(c.argv, environment(vars), home / "out.log", home / "err.log");
    ASSERT_GT(pid, 0);
    std::string id = run(xenv + "timeout 20 xdotool search --sync --onlyvisible --name 'kestrune installer' | head -1");
    if (id.empty()) {
      waitFor(pid, 0ms);
      XCloseDisplay(d);
      FAIL() << "no window; stderr: " << readFile(home / "err.log");
    }
    Window win = std::stoul(id);
    auto size = [&] {
      std::string info = run(xenv + "xwininfo -id " + id);
      return std::pair{field(info, "Width: "), field(info, "Height: ")};
    };
    EXPECT_TRUE(eventually(
        [&] {
          return size() == std::pair{1600, 1000};
        },
        60s))
        << size().first << " x " << size().second;
    // The screens at k = 950 / 580 in the middle; the band below holds the hints.
    const double k = 950.0 / 580;
    const int ox = static_cast<int>((1600 - 900 * k) / 2);
    auto at = [&](const std::vector<uint32_t>& px, int px0, int py0) {
      return px[static_cast<size_t>(py0) * 1600 + px0];
    };
    std::vector<uint32_t> px;
    EXPECT_TRUE(eventually(
        [&] {
          px = grab(d, win, 1600, 1000);
          return px.size() == 1600u * 1000 &&
                 at(px, ox + static_cast<int>(450 * k), static_cast<int>(40 * k)) == hex(band);
        },
        60s));
    ASSERT_EQ(px.size(), 1600u * 1000);
    EXPECT_EQ(at(px, ox / 2, 500), hex(bg));   // the margin beside the screens
    EXPECT_EQ(at(px, ox / 2, 40), hex(band));  // the header's band reaches across
    EXPECT_EQ(at(px, ox + 2, 2), hex(band));
    int inked = 0;  // the hints' text in the band
    for (int y = 950; y < 1000; y++)
      for (int x0 = 0; x0 < 1600; x0++) inked += at(px, x0, y) == hex(dim) || at(px, x0, y) == hex(ink);
    EXPECT_GT(inked, 50);
    if (const char* dir = std::getenv("KESTRUNE_TEST_TMP")) {
      std::filesystem::create_directories(dir);
      savePng(px, 1600, 1000, std::string(dir) + "/fullscreen.png");
    }

    run(xenv + "xdotool key --window " + id + " F11");
    EXPECT_TRUE(eventually(
        [&] {
          return size() == std::pair{900, 580};
        },
        60s))
        << size().first << " x " << size().second;

    askToClose(d, win);
    EXPECT_EQ(waitFor(pid, 20s), std::optional<int>(0)) << readFile(home / "err.log");
    ::kill(wm, SIGTERM);
    waitFor(wm, 10s);
    XCloseDisplay(d);
  }
}

// Without a display: the fatal path, and one message on stderr that says what
// to do, with no library's complaints before it (SDL's video drivers are not
// probed, so Wayland's XDG_RUNTIME_DIR warning does not come).
TEST(Window, NoDisplayEndsThroughTheFatalPathWithOneMessage) {
  TempDir home;
  auto env = environment({{"DISPLAY", std::nullopt},
                          {"WAYLAND_DISPLAY", std::nullopt},
                          {"SDL_VIDEODRIVER", std::nullopt},
                          {"XDG_RUNTIME_DIR", std::nullopt},
                          {"HOME", home.path()},
                          {"XDG_CONFIG_HOME", home / "config"}});
  pid_t pid = spawn({KESTRUNE_LAUNCHER_BIN}, env, home / "out.log", home / "err.log");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitFor(pid, 20s), std::optional<int>(1));
  EXPECT_EQ(readFile(home / "err.log"), std::string("The installer stopped: ") + noDisplay +
                                            "\n\nDetails: " + home / "config/kestrune-launcher/launcher.log\n");
  EXPECT_EQ(readFile(home / "out.log"), "");
  EXPECT_EQ(std::string(noDisplay).rfind("window: ", 0), 0u);
  EXPECT_NE(std::string(noDisplay).find("from a desktop session"), std::string::npos);
  EXPECT_NE(std::string(noDisplay).find("-shots DIR"), std::string::npos);
  std::string log = readFile(home / "config/kestrune-launcher/launcher.log");
  size_t start = log.find(" start "), stopped = log.find(std::string(" stopped: ") + noDisplay + "\n");
  EXPECT_NE(start, std::string::npos) << log;
  EXPECT_NE(stopped, std::string::npos) << log;
  EXPECT_LT(start, stopped);
}

TEST(Window, Latin1TitleForWmName) {
  struct Case {
    std::string utf8, want;
  };
  const Case cases[] = {
      {"Skyreach Tactics \u2014 kestrune installer dev", "Skyreach Tactics - kestrune installer dev"},
      {"Caf\u00e9 \u00bd", "Caf\xe9 \xbd"},
      {"Wait\u2026 \u201cquoted\u201d \u2018it\u2019s\u2019", "Wait... \"quoted\" 'it's'"},
      {"\u65e5\u672c \U0001F600 \u0080", "?? ? ?"},
      {"cut \xe2\x80", "cut ??"},
      {"stray \x80\xff end", "stray ?? end"},
      {"overlong \xc0\x80 and \xe0\x80\xaf", "overlong ?? and ???"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(latin1(c.utf8), c.want) << c.utf8;
}

// Both modes in LANG=C: the names stay right through every pick and the way
// back to the picker, the class and the icon are set.
TEST(Window, NamesClassAndIconInBothModes) {
  auto m = loadManifest(*readGameFS("game/launcher.json"));
  ASSERT_TRUE(m.ok());
  auto games = loadCatalog();
  ASSERT_TRUE(games.ok() && games->size() >= 2);
  TempDir tmp;
  xserver x(tmp / "xvfb.log");
  ASSERT_FALSE(x.display.empty()) << readFile(tmp / "xvfb.log");
  Display* d = XOpenDisplay(x.display.c_str());
  ASSERT_NE(d, nullptr);
  pid_t server = spawn({KESTRUNE_DEMO_SERVER_BIN, std::string(KESTRUNE_SOURCE_DIR) + "/demo/port",
                        std::string(KESTRUNE_SOURCE_DIR) + "/game/catalog.json", tmp / "port"},
                       environment({}), tmp / "server.log", tmp / "server.log");
  ASSERT_TRUE(eventually([&] { return !readFile(tmp / "port").empty(); }, 20s));
  std::string host = "http://127.0.0.1:" + std::to_string(std::stoi(readFile(tmp / "port")));
  std::string xenv = "DISPLAY=" + x.display + " ";
  std::string v = buildinfo::version;

  auto start = [&](std::vector<std::string> argv, const std::string& name) -> std::pair<pid_t, Window> {
    auto env = environment({{"DISPLAY", x.display},
                            {"LANG", "C"},
                            {"LC_ALL", std::nullopt},
                            {"LC_CTYPE", std::nullopt},
                            {"HOME", tmp / "home"},
                            {"XDG_CONFIG_HOME", tmp / "home/.config"},
                            {"KESTRUNE_GITHUB_WEB", host},
                            {"KESTRUNE_GITHUB_API", host},
                            {"KESTRUNE_GITHUB_RAW", host},
                            {"KESTRUNE_SCALE", "1"},
                            {"SDL_VIDEODRIVER", std::nullopt}});
    pid_t pid = spawn(argv, env, tmp / "out.log", tmp / "err.log");
    std::string id = run(xenv + "timeout 30 xdotool search --sync --onlyvisible --name '" + name + "' | head -1");
    return {pid, id.empty() ? 0 : std::stoul(id)};
  };
  auto click = [&](Window w, int cx, int cy) {
    run(xenv + "xdotool mousemove --window " + std::to_string(w) + " " + std::to_string(cx) + " " + std::to_string(cy) +
        " click 1");
  };
  auto stop = [&](pid_t pid, Window w) {
    askToClose(d, w);
    EXPECT_EQ(waitFor(pid, 20s), std::optional<int>(0)) << readFile(tmp / "err.log");
  };

  {
    SCOPED_TRACE("single game");
    auto [pid, w] = start({KESTRUNE_LAUNCHER_BIN}, "kestrune installer");
    ASSERT_NE(w, 0u) << readFile(tmp / "err.log");
    expectNamed(d, w, m->Title + " \u2014 kestrune installer " + v, m->Title + " - kestrune installer " + v);
    expectIcon(d, w);
    stop(pid, w);
  }
  {
    SCOPED_TRACE("all games");
    auto [pid, window] = start({KESTRUNE_LAUNCHER_BIN, "-all"}, "Kestrune launcher");
    // The lambdas below capture it, which a structured binding cannot be in C++20.
    const auto w = window;
    ASSERT_NE(w, 0u) << readFile(tmp / "err.log");
    expectNamed(d, w, "Kestrune launcher " + v, "Kestrune launcher " + v);
    expectIcon(d, w);
    // The first two titles of the list, with "All games" in the header between.
    const std::string first = (*games)[0].Title, second = (*games)[1].Title;
    ASSERT_TRUE(eventually(
        [&] {
          auto px = grab(d, w, 900, 580);
          return !px.empty() && px[40 * 900 + 450] == hex(band);
        },
        20s));
    // A screen's buttons wait a moment after it appears: click until the title follows.
    auto clickUntil = [&](int cx, int cy, const std::string& title) {
      eventually(
          [&] {
            click(w, cx, cy);
            return eventually([&] { return read(d, w, "_NET_WM_NAME") == property{"UTF8_STRING", title}; }, 2s);
          },
          30s);
    };
    clickUntil(36 + 134, 158 + 16, first + " \u2014 kestrune launcher " + v);
    expectNamed(d, w, first + " \u2014 kestrune launcher " + v, first + " - kestrune launcher " + v);
    clickUntil(734 + 65, 50 + 15, "Kestrune launcher " + v);
    expectNamed(d, w, "Kestrune launcher " + v, "Kestrune launcher " + v);
    clickUntil(316 + 134, 158 + 16, second + " \u2014 kestrune launcher " + v);
    expectNamed(d, w, second + " \u2014 kestrune launcher " + v, second + " - kestrune launcher " + v);
    stop(pid, w);
  }
  ::kill(server, SIGTERM);
  waitFor(server, 5s);
  XCloseDisplay(d);
}

// A virtual controller plugged in before the window opens, on SDL's dummy
// video driver; the window's SDL_Quit closes it with everything else.
class PadWindow : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    int index = attachPad();
    ASSERT_GE(index, 0) << SDL_GetError();
    j = SDL_JoystickOpen(index);
    ASSERT_NE(j, nullptr) << SDL_GetError();
  }

  // Runs the real window over a, calling step at the start of every update
  // (on the frame loop's thread, seeing that update's input) until it says
  // it is done or a minute has passed.
  void drive(App& a, const std::function<bool()>& step) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    std::function<void()> watch = [&] {
      if (step() || std::chrono::steady_clock::now() > deadline) {
        closeWindow();
        return;
      }
      a.ui(watch);
    };
    a.ui(watch);
    ASSERT_EQ(runWindow(a, windowSpec{}), std::nullopt);
  }

  EnvVar video{"SDL_VIDEODRIVER", "dummy"};
  // The dummy window never has the focus that SDL asks of controller input.
  EnvVar background{"SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1"};
  SDL_Joystick* j = nullptr;
};

// A controller plugged in before the window opens drives the real frame loop:
// the window opens it, its press reaches Navs with the controller as the
// device used last, a held direction repeats on updates that bring no event,
// and a tilted right stick turns the wheel.
TEST_F(PadWindow, DrivesTheFrameLoop) {
  auto a = bareApp();
  std::vector<nav> seen;
  std::vector<device> lastAfterA;
  double wheel = 0;
  int stage = 0;
  drive(*a, [&] {
    std::vector<nav> now = a->input().Navs();
    seen.insert(seen.end(), now.begin(), now.end());
    wheel += a->input().Wheel();
    auto count = [&](nav n) { return std::count(seen.begin(), seen.end(), n); };
    if (stage == 0) {
      SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_A, 1);
      stage = 1;
    } else if (stage == 1 && count(nav::act) > 0) {
      lastAfterA.push_back(a->input().Last());
      SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_A, 0);
      SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1);
      stage = 2;
    } else if (stage == 2 && count(nav::down) >= 3) {
      SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0);
      SDL_JoystickSetVirtualAxis(j, SDL_CONTROLLER_AXIS_RIGHTY, -32768);
      stage = 3;
    } else if (stage == 3 && wheel >= 1) {
      stage = 4;
    }
    return stage == 4;
  });
  EXPECT_EQ(stage, 4) << "stopped waiting at stage " << stage;
  EXPECT_EQ(lastAfterA, std::vector<device>{device::pad});
  // One act for one press; the held d-pad's repeats came on their own.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), nav::act), 1);
  EXPECT_GE(std::count(seen.begin(), seen.end(), nav::down), 3);
  EXPECT_GT(wheel, 0);
}

// The controller's Back (View) button switches the real window to
// fullscreen, where the screens are laid out for the display, and back.
TEST_F(PadWindow, BackSwitchesFullscreen) {
  auto a = bareApp();
  int stage = 0;
  std::vector<bool> seen;
  drive(*a, [&] {
    auto press = [&](bool down) { SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_BACK, down ? 1 : 0); };
    if (stage == 0) {
      press(true);
      stage = 1;
    } else if (stage == 1 && a->fullscreen()) {
      seen.push_back(a->fullscreen());
      press(false);
      stage = 2;
    } else if (stage == 2) {
      press(true);
      stage = 3;
    } else if (stage == 3 && !a->fullscreen()) {
      seen.push_back(a->fullscreen());
      press(false);
      stage = 4;
    }
    return stage == 4;
  });
  EXPECT_EQ(stage, 4) << "stopped waiting at stage " << stage;
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

// The picker by controller alone, through the real frame loop: the right
// shoulder switches to the first platform's tab, the d-pad moves along its
// titles and A picks the one with the focus.
TEST_F(PadWindow, PicksAGame) {
  TempDir home;
  EnvVar h{"HOME", home.path()}, cfg{"XDG_CONFIG_HOME", home / "config"};
  // The pick's release check never reaches GitHub.
  EnvVar api{"KESTRUNE_GITHUB_API", "http://127.0.0.1:9"}, raw{"KESTRUNE_GITHUB_RAW", "http://127.0.0.1:9"};

  auto a = bareApp();
  // Tabs in count order: All games, PC, N64.
  a->useCatalog({{"corvalent/ash", "Ash Road", "N64"},
                 {"corvalent/ember", "Ember Knights", "PC"},
                 {"corvalent/vale", "Vale Garden", "PC"}});
  int stage = 0;
  std::string picked;
  auto hold = [&](SDL_GameControllerButton b) {
    for (int x = 0; x < SDL_CONTROLLER_BUTTON_MAX; x++) SDL_JoystickSetVirtualButton(j, x, 0);
    if (b != SDL_CONTROLLER_BUTTON_INVALID) SDL_JoystickSetVirtualButton(j, b, 1);
  };
  drive(*a, [&] {
    // Past the screen's settling time, so that A may press.
    if (stage == 0 && updates(*a) > 20) {
      hold(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
      stage = 1;
    } else if (stage == 1 && a->picks().plat == "PC") {
      hold(SDL_CONTROLLER_BUTTON_INVALID);
      stage = 2;
    } else if (stage == 2 && a->focusNow() == Ui::name("game", 1)) {
      // Ember Knights has the focus: the first title of the PC tab.
      hold(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
      stage = 3;
    } else if (stage == 3 && a->focusNow() == Ui::name("game", 2)) {
      hold(SDL_CONTROLLER_BUTTON_A);
      stage = 4;
    } else if (stage == 4 && a->message().starts_with("Getting ")) {
      picked = a->message();
      hold(SDL_CONTROLLER_BUTTON_INVALID);
      stage = 5;
    }
    return stage == 5;
  });
  EXPECT_EQ(stage, 5) << "stopped waiting at stage " << stage << ", tab \"" << a->picks().plat << "\"";
  EXPECT_EQ(picked, "Getting Vale Garden\u2026");
}

// The idle loop sleeps without limit and runs no update until something
// happens: a task's post from another thread wakes it for one update (and the
// frame that follows), after which it sleeps again, however long it waited.
TEST(Window, IdleTheLoopSleepsUntilAPostWakesIt) {
  TempDir home;
  EnvVar video{"SDL_VIDEODRIVER", "dummy"}, h{"HOME", home.path()}, cfg{"XDG_CONFIG_HOME", home / "config"};
  fakeTime ft;
  auto a = loopApp(ft, screenDone, home / "builds", {home / "builds/port/play.sh"});
  int64_t atIdle = -1, ranAt = -1, atSecondIdle = -1;
  // A loop that never sleeps ends too, once the time has passed.
  ft.moved = [&] {
    if (ft.since() > std::chrono::minutes(25)) closeWindow();
  };
  ft.idle = [&] {
    // Ten minutes with nothing happening, each time.
    ft.pass(ft.t + std::chrono::minutes(10));
    if (atIdle < 0) {
      atIdle = updates(*a);
      std::thread([&] { a->ui([&] { ranAt = updates(*a); }); }).join();
    } else {
      atSecondIdle = updates(*a);
      closeWindow();
    }
  };
  ASSERT_EQ(runOn(*a, ft.clock()), std::nullopt);
  EXPECT_EQ(ft.endless, 2);
  EXPECT_EQ(ft.timed, 0) << "nothing on the ready screen moves by itself";
  EXPECT_GE(atIdle, 1);
  EXPECT_LE(atIdle, 4) << "a handful of updates for the first frame, then sleep";
  EXPECT_EQ(ranAt, atIdle + 1) << "the post is run by the update it woke";
  EXPECT_LE(atSecondIdle - atIdle, 3) << "one update for the post, one for its frame, then sleep";
  EXPECT_LE(updates(*a), 10) << "20 minutes idle; a window polling 30 times a second updates 36000 times";
}

// The start and fail screens look for the game once a second: the idle loop
// wakes for that and nothing else.
TEST(Window, IdleTheStartScreenWakesOnceASecond) {
  TempDir home;
  EnvVar video{"SDL_VIDEODRIVER", "dummy"}, h{"HOME", home.path()}, cfg{"XDG_CONFIG_HOME", home / "config"};
  for (int scr : {screenStart, screenFail}) {
    SCOPED_TRACE(scr);
    fakeTime ft;
    auto a = loopApp(ft, scr, home / "builds");
    // A launcher script that appears in the last seconds is found only by a
    // look that still runs then.
    std::string script = join(a->loaded().repoDir(), "play.sh");
    std::filesystem::remove(script);
    ft.moved = [&] {
      if (ft.since() >= std::chrono::seconds(58) && !std::filesystem::exists(script)) writeFile(script, "", 0755);
      if (ft.since() >= std::chrono::seconds(60)) closeWindow();
    };
    ASSERT_EQ(runOn(*a, ft.clock()), std::nullopt);
    EXPECT_EQ(ft.endless, 0);
    EXPECT_GE(updates(*a), 55);
    EXPECT_LE(updates(*a), 70) << "60 seconds at 30 updates a second would be 1800";
    EXPECT_THAT(a->loaded().launchers, ::testing::ElementsAre(script)) << "it went on looking";
  }
}

// While a build runs the loop ticks at its pace, on the work screen (the bar,
// the stripe, the clock) and behind any other one; so does the work screen
// with no build.
TEST(Window, WhileABuildRunsTheLoopKeepsTicking) {
  TempDir home;
  EnvVar video{"SDL_VIDEODRIVER", "dummy"}, h{"HOME", home.path()}, cfg{"XDG_CONFIG_HOME", home / "config"};
  struct Case {
    const char* name;
    int scr;
    bool running;
  };
  for (const Case& c : {Case{"work screen", screenWork, true}, Case{"behind the ready screen", screenDone, true},
                        Case{"work screen, no build", screenWork, false}}) {
    SCOPED_TRACE(c.name);
    fakeTime ft;
    buildView v;
    v.running = c.running;
    v.start = ft.t;
    auto a = loopApp(ft, c.scr, home / "builds", {}, v);
    ft.moved = [&] {
      if (ft.since() >= std::chrono::seconds(2)) closeWindow();
    };
    ASSERT_EQ(runOn(*a, ft.clock()), std::nullopt);
    EXPECT_EQ(ft.endless, 0);
    EXPECT_EQ(ft.timed, 0) << "no wait at all, only the pace's sleeps";
    EXPECT_GE(updates(*a), 58) << "30 updates a second";
    EXPECT_LE(updates(*a), 64);
  }
}

// The real wait, on a real X server: a post from another thread ends the
// endless wait for the window's events.
TEST(Window, APostEndsTheRealWaitForEvents) {
  TempDir home;
  xserver x(home / "xvfb.log");
  ASSERT_FALSE(x.display.empty()) << readFile(home / "xvfb.log");
  EnvVar video{"SDL_VIDEODRIVER", std::nullopt}, display{"DISPLAY", x.display}, h{"HOME", home.path()},
      cfg{"XDG_CONFIG_HOME", home / "config"};
  auto a = bareApp();
  a->stage(screenDone, Port{}, false, {});
  std::atomic<bool> woke = false;
  int endless = 0;
  std::thread poster;
  loopClock counted;
  counted.wait = [&](std::optional<loopClock::time> until) {
    if (!until) {
      endless++;
      // Usually posted while the loop waits; before it the event waits in the queue.
      if (!poster.joinable())
        poster = std::thread([&] {
          std::this_thread::sleep_for(100ms);
          a->ui([&] {
            woke = true;
            closeWindow();
          });
        });
    }
    return waitEvent(until);
  };
  ASSERT_EQ(runOn(*a, counted), std::nullopt);
  poster.join();
  EXPECT_TRUE(woke);
  EXPECT_GE(endless, 1);
}

// With a controller plugged in SDL reads it only when asked, so the loop looks
// once a period instead of sleeping without limit; it updates only when the
// controller gives something, such as a held direction's repeats.
TEST_F(PadWindow, TheLoopLooksAtTheControllerEveryPeriod) {
  TempDir home;
  EnvVar h{"HOME", home.path()}, cfg{"XDG_CONFIG_HOME", home / "config"};
  fakeTime ft;
  auto a = loopApp(ft, screenDone, home / "builds");
  int64_t idleUpdates = -1;
  ft.moved = [&] {
    if (ft.since() >= std::chrono::seconds(1) && idleUpdates < 0) {
      idleUpdates = updates(*a);
      SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1);
    } else if (ft.since() >= std::chrono::seconds(3)) {
      SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0);
      closeWindow();
    }
  };
  ASSERT_EQ(runOn(*a, ft.clock()), std::nullopt);
  EXPECT_EQ(ft.endless, 0);
  EXPECT_LE(ft.longest, std::chrono::nanoseconds(1'000'000'000 / 30));
  // The controller's arrival and the first frame: a handful.
  EXPECT_LE(idleUpdates, 8) << "a second with nothing held";
  // Two seconds held: a repeat every 100 ms after 400, each with its frame's update.
  EXPECT_GE(updates(*a) - idleUpdates, 16);
}
