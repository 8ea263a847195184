// The real launcher in a real window on a private X server.
#include <gtest/gtest.h>
#include <poll.h>

#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "buildinfo.h"
#include "child.h"
#include "draw.h"
#include "embedded.h"
#include "manifest.h"
#include "testutil.h"
#include "xwindow.h"

#include <X11/Xatom.h>

using namespace kestrune;
using namespace std::chrono_literals;
using kestrune::testing::environment;
using kestrune::testing::spawn;
using kestrune::testing::waitFor;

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
    // The start screen below: the gap between its two cards, then the second card.
    EXPECT_EQ(at(px, 450, 248), hex(bg));
    EXPECT_EQ(at(px, 450, 300), hex(panel));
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

TEST(Window, NoDisplayEndsThroughTheFatalPath) {
  TempDir home;
  auto env = environment({{"DISPLAY", std::nullopt},
                          {"WAYLAND_DISPLAY", std::nullopt},
                          {"SDL_VIDEODRIVER", std::nullopt},
                          {"HOME", home.path()},
                          {"XDG_CONFIG_HOME", home / "config"}});
  pid_t pid = spawn({KESTRUNE_LAUNCHER_BIN}, env, home / "out.log", home / "err.log");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitFor(pid, 20s), std::optional<int>(1));
  std::string err = readFile(home / "err.log");
  EXPECT_NE(err.find("The installer stopped: window: "), std::string::npos) << err;
  std::string log = readFile(home / "config/kestrune-launcher/launcher.log");
  size_t start = log.find(" start "), stopped = log.find(" stopped: window: ");
  EXPECT_NE(start, std::string::npos) << log;
  EXPECT_NE(stopped, std::string::npos) << log;
  EXPECT_LT(start, stopped);
}
