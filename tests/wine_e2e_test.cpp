// The Windows program as a player meets it: kestrune-launcher.exe, built with
// the test manifest tests/windows/e2e/launcher.json, under wine in a real
// window on a private X server, clicked where the screens put their buttons,
// building the cmd port of tests/windows/e2e/port from the offline stand-in
// for GitHub. scripts/wine-e2e-setup prepares the program, the stand-in tools
// and the one wine prefix that every case shares (the ctest fixture wine_e2e).
#include <gtest/gtest.h>
#include <pwd.h>
#include <re2/re2.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "child.h"
#include "draw.h"
#include "manifest.h"
#include "testutil.h"
#include "ui.h"
#include "xwindow.h"

using namespace kestrune;
using namespace std::chrono_literals;
using kestrune::testing::environment;
using kestrune::testing::eventually;
using kestrune::testing::spawn;
using kestrune::testing::waitFor;

namespace {

namespace fs = std::filesystem;

struct point {
  int x, y;
};
constexpr point buildButton{749, 505};       // start: "Build my kestrune"
constexpr point chooseGameButton{759, 182};  // start: "Choose folder…"
constexpr point changeRootButton{759, 308};  // start: "Change…"
constexpr point statusDot{62, 167};          // start: the game's status light
constexpr point cancelButton{784, 538};      // work: "Cancel"
constexpr point barFilled{120, 203};         // work: inside the bar once a step beyond the first is done
constexpr point barEmpty{700, 203};          // work: the bar's far end, empty until the last steps
constexpr point playButton{246, 225};        // done: the first play button
constexpr point playButtonEdge{48, 206};     // done: inside it, clear of its label
constexpr point shortcutsButton{739, 217};   // done: "Add shortcuts to the desktop"
constexpr point openLogEdge{214, 538};       // fail: "Open the log", left of its label

// Wine is slow to start on a loaded machine; every wait is generous.
constexpr auto patience = 120s;

const std::string dir = KESTRUNE_WINE_E2E_DIR;
const std::string prefix = dir + "/prefix";

// A Linux path as wine's Z: drive shows it.
std::string winPath(std::string unix) {
  for (char& c : unix)
    if (c == '/') c = '\\';
  return "Z:" + unix;
}

// A path of the prefix's C: drive on the Linux side.
std::string cDrive(const std::string& rel) { return prefix + "/drive_c/" + rel; }

// JSON's form of a Windows path: backslashes doubled.
std::string jsonPath(const std::string& p) {
  std::string out;
  for (char c : p) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

std::string base64(const std::string& s) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < s.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(s[i]) << 16;
    if (i + 1 < s.size()) n |= static_cast<uint8_t>(s[i + 1]) << 8;
    if (i + 2 < s.size()) n |= static_cast<uint8_t>(s[i + 2]);
    out += abc[n >> 18 & 63];
    out += abc[n >> 12 & 63];
    out += i + 1 < s.size() ? abc[n >> 6 & 63] : '=';
    out += i + 2 < s.size() ? abc[n & 63] : '=';
  }
  return out;
}

// The pids of the running processes whose command line holds needle (the
// cases make theirs unique with the test's pid); wine shows a Windows
// process's own command line there.
std::vector<pid_t> processes(const std::string& needle) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmd = readFile(e.path() / "cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    if (cmd.find(needle) == std::string::npos) continue;
    if (!kestrune::testing::alive(std::stoi(name))) continue;
    out.push_back(std::stoi(name));
  }
  return out;
}

class WineEndToEnd : public ::testing::Test {
protected:
  std::string user;  // the prefix's own user folder under C:\users
  std::string token = std::to_string(::getpid());
  std::string work = dir + "/cases/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::unique_ptr<xserver> x;
  Display* d = nullptr;
  pid_t server = -1, launcher = -1;
  std::string host;
  Window win = 0;
  colour accent = defaultAccent;
  std::map<std::string, std::optional<std::string>> extra;

  void SetUp() override {
    ASSERT_TRUE(fs::exists(dir + "/kestrune-launcher.exe")) << "run the wine_e2e fixture first";
    // Wine names the prefix's user after the Linux one.
    if (const passwd* pw = ::getpwuid(::getuid())) user = pw->pw_name;
    ASSERT_TRUE(fs::exists(cDrive("users/" + user + "/AppData"))) << user;
    auto m = loadManifest(readFile(std::string(KESTRUNE_SOURCE_DIR) + "/tests/windows/e2e/launcher.json"));
    ASSERT_TRUE(m.ok());
    accent = parseAccent(m->Accent).value_or(defaultAccent);

    // What an earlier case left in the shared prefix goes first.
    fs::remove_all(work);
    fs::create_directories(work);
    // The X server first: wine's desktop process, started by the first wine
    // command below, keeps the display it was started with.
    x = std::make_unique<xserver>(work + "/xvfb.log");
    ASSERT_FALSE(x->display.empty()) << readFile(work + "/xvfb.log");
    d = XOpenDisplay(x->display.c_str());
    ASSERT_NE(d, nullptr);
    // A window that went away mid-grab is a failed check, not the end of the test program.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    for (const std::string& rel :
         {std::string("e2e"), "users/" + user + "/kestrune", "users/" + user + "/AppData/Roaming/kestrune-launcher"})
      fs::remove_all(cDrive(rel));
    // A server of an earlier run that was cut short goes too; a new one is
    // kept alive between the commands below and the launcher, so that
    // volatile registry values stay as a case sets them.
    wine({"wineserver", "-k"});
    wine({"wineserver", "-w"});
    ASSERT_EQ(wine({"wineserver", "-p"}), 0) << readFile(work + "/wine.log");
    for (const char* key : {"HKCU\\Software\\Valve", "HKLM\\SOFTWARE\\WOW6432Node\\Valve", "HKCU\\Software\\Corvalent"})
      wine({"wine", "reg", "delete", key, "/f"});

    server = spawn({KESTRUNE_DEMO_SERVER_BIN, std::string(KESTRUNE_SOURCE_DIR) + "/tests/windows/e2e/port",
                    std::string(KESTRUNE_SOURCE_DIR) + "/game/catalog.json", work + "/port"},
                   environment({}), work + "/server.log", work + "/server.log");
    ASSERT_TRUE(eventually([&] { return !readFile(work + "/port").empty(); }, 10s));
    host = "http://127.0.0.1:" + std::to_string(std::stoi(readFile(work + "/port")));
  }

  void TearDown() override {
    if (launcher > 0 && win) {
      askToClose(d, win);
      EXPECT_EQ(waitFor(launcher, patience), std::optional<int>(0)) << readFile(work + "/err.log");
    }
    if (server > 0) {
      ::kill(server, SIGTERM);
      waitFor(server, 5s);
    }
    if (d) XCloseDisplay(d);
    x.reset();
    // Whatever a failed case left running, and the volatile values it set.
    wine({"wineserver", "-k"});
    wine({"wineserver", "-w"});
  }

  std::vector<std::string> wineEnv() {
    std::map<std::string, std::optional<std::string>> env{
        {"WINEPREFIX", prefix},
        {"WINEARCH", "win64"},
        {"WINEDLLOVERRIDES", "mscoree,mshtml="},
        {"WINEDEBUG", "-all"},
        {"DISPLAY", x ? std::optional<std::string>(x->display) : std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt},
        {"SDL_VIDEODRIVER", std::nullopt},
        {"KESTRUNE_GITHUB_WEB", host},
        {"KESTRUNE_GITHUB_API", host},
        {"KESTRUNE_GITHUB_RAW", host},
        {"KESTRUNE_SCALE", "1"},
        {"http_proxy", std::nullopt},
        {"https_proxy", std::nullopt},
        {"HTTP_PROXY", std::nullopt},
        {"HTTPS_PROXY", std::nullopt},
        {"ALL_PROXY", std::nullopt},
        // The stand-in powershell comes first on the program's PATH.
        {"WINEPATH", winPath(dir + "/tools")},
        {"E2E_TOOLS", winPath(dir + "/tools")},
        {"E2E_RECORD", winPath(work + "/powershell.txt")},
        {"E2E_ANSWER", winPath(work + "/answer.txt")},
    };
    for (const auto& [k, v] : extra) env[k] = v;
    return environment(env);
  }

  // Runs a wine command to its end; its exit code, or -1.
  int wine(const std::vector<std::string>& argv) {
    pid_t pid = spawn(argv, wineEnv(), work + "/wine.log", work + "/wine.log");
    if (pid <= 0) return -1;
    return waitFor(pid, patience).value_or(-1);
  }

  void regAdd(const std::string& key, const std::string& name, const std::string& value) {
    ASSERT_EQ(wine({"wine", "reg", "add", key, "/v", name, "/d", value, "/f"}), 0) << readFile(work + "/wine.log");
  }

  std::string xenv() { return "DISPLAY=" + x->display + " "; }

  void start() {
    // Wine hands a pseudo console to a child only when the program has a
    // console of its own, which a program started on a terminal gets: the
    // launcher runs on one, as the wine leaf tests do.
    launcher = spawn({"script", "-qefc", "wine '" + dir + "/kestrune-launcher.exe'", "/dev/null"}, wineEnv(),
                     work + "/out.log", work + "/err.log");
    ASSERT_GT(launcher, 0);
    std::string id;
    bool gone = false;
    eventually(
        [&] {
          id = run(xenv() + "xdotool search --onlyvisible --name 'kestrune installer' | head -1");
          gone = id.empty() && !kestrune::testing::alive(launcher);
          return !id.empty() || gone;
        },
        patience);
    ASSERT_FALSE(id.empty()) << (gone ? "the launcher ended: " : "no window: ") << readFile(work + "/err.log");
    win = std::stoul(id);
    XWindowAttributes a{};
    ASSERT_TRUE(eventually([&] { return XGetWindowAttributes(d, win, &a) && a.width == 900 && a.height == 580; }, 30s))
        << a.width << "x" << a.height;
    ASSERT_TRUE(eventually([&] { return pixel({450, 40}) == hex(band); }, patience));
    // The first screen's buttons take clicks once it has been on show for a while.
    letSettle();
  }

  uint32_t pixel(point p) {
    auto px = grab(d, win, 900, 580);
    return px.empty() ? 0 : px[static_cast<size_t>(p.y) * 900 + p.x];
  }

  void click(point p) {
    run(xenv() + "xdotool mousemove --window " + std::to_string(win) + " " + std::to_string(p.x) + " " +
        std::to_string(p.y) + " click 1");
  }

  // A screen's buttons wait a double-click's time after it appears.
  void letSettle() { std::this_thread::sleep_for(settle + 100ms); }

  // The lingering child's name on the command line of its process.
  std::string marker = "kestrune-e2e-linger-" + token;

  // A game found through the manifest's registry value, built until the
  // setup waits at its second step with its lingering child started.
  void buildUntilItWaits(const std::string& game) {
    makeGame(game);
    regAdd("HKCU\\Software\\Corvalent\\Wine Trial", "InstallPath", game);
    extra["E2E_LINGER"] = marker;
    start();
    EXPECT_EQ(pixel(statusDot), hex(good));
    click(buildButton);
    ASSERT_TRUE(eventually([&] { return !processes(marker).empty(); }, patience)) << launcherLog() << buildLog();
    ASSERT_TRUE(
        eventually([&] { return buildLog().find("[2/4] Waiting for the test") != std::string::npos; }, patience));
  }

  void shot(const std::string& name) {
    std::string shots = dir + "/../testtmp/wine-shots";
    if (const char* tmp = std::getenv("KESTRUNE_TEST_TMP")) shots = std::string(tmp) + "/wine-shots";
    fs::create_directories(shots);
    savePng(grab(d, win, 900, 580), 900, 580, shots + "/" + name + ".png");
  }

  // The Linux side of a Windows path on the C: drive.
  std::string linux(const std::string& windowsPath) {
    std::string rel = windowsPath.substr(3);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return cDrive(rel);
  }

  std::string profile() { return "C:\\users\\" + user; }
  std::string appData() { return profile() + "\\AppData\\Roaming"; }
  std::string launcherLog() { return readFile(linux(appData() + "\\kestrune-launcher\\launcher.log")); }
  std::string stateFile() { return readFile(linux(appData() + "\\kestrune-launcher\\wine-trial-kestrune.json")); }
  std::string root() { return profile() + "\\kestrune"; }
  std::string buildDir() { return root() + "\\wine-trial-kestrune"; }
  std::string buildLog() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(linux(root() + "\\logs"), ec)) return readFile(e.path().string());
    return "";
  }

  // A game folder on the C: drive, with the file that makes it the game's.
  void makeGame(const std::string& windowsPath) { writeFile(linux(windowsPath) + "/data/trial.pak", "test game"); }

  bool showsAccent(point p) {
    uint32_t c = pixel(p);
    return c == hex(accent) || c == hex(lighten(accent, 50));
  }
};

// Scenario: Steam's registry values lead to its libraryfolders.vdf, which
// names the library holding the game; the cmd setup runs on the pseudo
// console, its steps show, the done screen's play button starts the launcher
// script through the shell.
TEST_F(WineEndToEnd, SteamLibraryBuildAndPlay) {
  // Steam writes its own folder with forward slashes, in lower case.
  regAdd("HKCU\\Software\\Valve\\Steam", "SteamPath", "c:/e2e/steam test");
  regAdd("HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath", "C:\\e2e\\Steam Test");
  writeFile(cDrive("e2e/Steam Test/steamapps/libraryfolders.vdf"),
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\e2e\\\\Steam Test\"\n\t}\n\t\"1\"\n\t{\n"
            "\t\t\"path\"\t\t\"C:\\\\e2e\\\\Steam Library\"\n\t}\n}\n");
  std::string game = "C:\\e2e\\Steam Library\\steamapps\\common\\Wine Trial";
  makeGame(game);

  start();
  EXPECT_EQ(pixel(statusDot), hex(good));
  shot("start");
  click(buildButton);
  ASSERT_TRUE(eventually([&] { return buildLog().find("[2/4] Waiting for the test") != std::string::npos; }, patience))
      << launcherLog() << readFile(work + "/err.log");
  // Step 2 of 4 fills a quarter of the bar, which a build before its first step never does.
  EXPECT_TRUE(eventually([&] { return showsAccent(barFilled); }, 30s));
  EXPECT_EQ(pixel(barEmpty), hex(panel));
  shot("work");
  EXPECT_EQ(stateFile().find("\"built\": \"main\""), std::string::npos);

  writeFile(linux(buildDir()) + "/go.flag", "");
  ASSERT_TRUE(eventually([&] { return stateFile().find("\"built\": \"main\"") != std::string::npos; }, patience))
      << launcherLog() << buildLog();
  EXPECT_NE(stateFile().find("\"game\": \"" + jsonPath(game) + "\""), std::string::npos) << stateFile();
  EXPECT_TRUE(eventually([&] { return pixel(playButtonEdge) == hex(accent); }, 30s));
  shot("done");

  std::string log = buildLog();
  EXPECT_EQ(log.rfind("kestrune installer: corvalent/wine-trial-kestrune at main, windows/amd64\ngame: " + game +
                          "\nbuilding in: " + buildDir() + "\n",
                      0),
            0u)
      << log;
  EXPECT_NE(log.find("\n> cmd /c setup.cmd " + game + "\n"), std::string::npos) << log;
  EXPECT_TRUE(RE2::PartialMatch(
      log,
      R"(\[1/4\] Checking the game files\n(.*\n)*\[4/4\] Writing the launcher\n(.*\n)*== exit code 0 after \d+s\n$)"))
      << log;
  EXPECT_TRUE(RE2::PartialMatch(
      launcherLog(),
      R"( setup exit 0:  \(its output: C:\\users\\.*\\kestrune\\logs\\wine-trial-kestrune-\d{8}-\d{6}\.log\)\r?\n)"))
      << launcherLog();

  letSettle();
  click(playButton);
  std::string played = linux(buildDir()) + "/played.txt";
  ASSERT_TRUE(eventually([&] { return !readFile(played).empty(); }, patience)) << launcherLog();
  EXPECT_NE(readFile(played).find("played in " + buildDir() + " with KESTRUNE_LAUNCHER=1"), std::string::npos)
      << readFile(played);
}

// Scenario: Cancel during the setup ends its whole tree, the child that its
// script started to outlive it included.
TEST_F(WineEndToEnd, CancelEndsTheWholeTree) {
  std::string game = "C:\\e2e\\Cancel Game " + token;
  buildUntilItWaits(game);
  if (HasFatalFailure()) return;
  EXPECT_FALSE(processes(game).empty());
  letSettle();
  click(cancelButton);
  ASSERT_TRUE(eventually([&] { return launcherLog().find(" setup exit -2: ") != std::string::npos; }, patience))
      << launcherLog();
  EXPECT_TRUE(RE2::PartialMatch(launcherLog(), R"( setup exit -2: Stopped by the player \(its output: .*\.log\)\r?\n)"))
      << launcherLog();
  EXPECT_TRUE(eventually([&] { return processes(marker).empty(); }, patience))
      << "the setup's lingering child survived";
  EXPECT_TRUE(processes(game).empty());
  // Back on the start screen, the game still found.
  EXPECT_TRUE(eventually([&] { return pixel(statusDot) == hex(good); }, 30s));
  shot("cancelled");
  EXPECT_NE(buildLog().find("\n== exit code -2 after "), std::string::npos) << buildLog();
}

// A setup that fails says why through its console: the fail screen shows
// the reason from its "Setup stopped:" line, with the log to open.
TEST_F(WineEndToEnd, FailingSetupShowsItsReason) {
  std::string game = "C:\\e2e\\Failing Game " + token;
  makeGame(game);
  writeFile(linux(game) + "/FAIL", "");
  regAdd("HKCU\\Software\\Corvalent\\Wine Trial", "InstallPath", game);

  start();
  click(buildButton);
  ASSERT_TRUE(eventually([&] { return buildLog().find("[2/4] Waiting for the test") != std::string::npos; }, patience))
      << launcherLog();
  writeFile(linux(buildDir()) + "/go.flag", "");
  ASSERT_TRUE(eventually([&] { return launcherLog().find(" setup exit 3: ") != std::string::npos; }, patience))
      << launcherLog() << buildLog();
  EXPECT_NE(launcherLog().find(" setup exit 3: The test asked it to fail. (its output: "), std::string::npos)
      << launcherLog();
  // "Open the log" is enabled: drawn in the ordinary button colour, not the disabled panel.
  EXPECT_TRUE(eventually([&] { return pixel(openLogEdge) == hex(edge); }, 30s));
  shot("fail");
  EXPECT_EQ(stateFile().find("\"built\": \"main\""), std::string::npos) << stateFile();
}

// Scenario: the manifest's own registry value finds the game with no Steam
// at all; closing the window mid-build exits 0 and leaves nothing of the
// setup running.
TEST_F(WineEndToEnd, RegistryGameAndClosingMidBuild) {
  std::string game = "C:\\e2e\\Registry Game " + token;
  buildUntilItWaits(game);
  if (HasFatalFailure()) return;
  // The build saved what it started with: the registry's folder.
  EXPECT_NE(stateFile().find("\"game\": \"" + jsonPath(game) + "\""), std::string::npos) << stateFile();
  EXPECT_NE(buildLog().find("\ngame: " + game + "\n"), std::string::npos) << buildLog();

  askToClose(d, win);
  EXPECT_EQ(waitFor(launcher, patience), std::optional<int>(0)) << readFile(work + "/err.log");
  launcher = -1;
  EXPECT_TRUE(eventually([&] { return processes(marker).empty(); }, patience))
      << "the setup's lingering child survived";
  EXPECT_TRUE(eventually([&] { return processes(game).empty(); }, patience));
}

// Scenario: where wine has no PowerShell, a stand-in takes its place: what
// reaches it for the folder dialogs and the shortcuts, and how its answers
// are read. The profile, the picked game and the picked build root carry
// letters outside ASCII, and the state file and the logs land there.
TEST_F(WineEndToEnd, PickedFoldersWithUnicodeNamesThroughPowerShell) {
  std::string who = "J\u00fcrgen \U0001F3AE";
  ASSERT_EQ(
      wine({"wine", "reg", "add", "HKCU\\Volatile Environment", "/v", "USERPROFILE", "/d", "C:\\users\\" + who, "/f"}),
      0);
  ASSERT_EQ(wine({"wine", "reg", "add", "HKCU\\Volatile Environment", "/v", "APPDATA", "/d",
                  "C:\\users\\" + who + "\\AppData\\Roaming", "/f"}),
            0);
  fs::remove_all(cDrive("users/" + who));
  std::string game = "C:\\e2e\\Spiele\\Gr\u00f6\u00dfe \U0001F3AE";
  makeGame(game);
  std::string buildRoot = "C:\\e2e\\Bau \u00d6rdner \U0001F3D7";

  start();
  // Nothing found: the warning light, until the dialog's answer comes.
  EXPECT_EQ(pixel(statusDot), hex(warn));
  shot("start-not-found");
  writeFile(work + "/answer.txt", "  " + base64(game + "\\") + "\r\n");
  letSettle();
  click(chooseGameButton);
  ASSERT_TRUE(eventually([&] { return pixel(statusDot) == hex(good); }, patience))
      << readFile(work + "/powershell.txt");
  std::string rec = readFile(work + "/powershell.txt");
  EXPECT_TRUE(RE2::PartialMatch(rec, R"(^command line=\S*\\tools\\powershell\.exe -NoProfile -STA -Command "[^"]+"\n)"))
      << rec;
  EXPECT_NE(rec.find("\narg 1=-NoProfile\narg 2=-STA\narg 3=-Command\narg 4=Add-Type "), std::string::npos) << rec;
  EXPECT_NE(rec.find("$d.Description = $env:PICK_TITLE;"), std::string::npos) << rec;
  EXPECT_NE(rec.find("\nPICK_TITLE=The folder Wine Trial is installed in\nTARGETS unset\nKESTRUNE_LAUNCHER=1\n--\n"),
            std::string::npos)
      << rec;

  writeFile(work + "/answer.txt", base64(buildRoot));
  fs::remove(work + "/powershell.txt");
  // The build folder's line on its card, left of the "Change…" button, whose hover colour must not count.
  auto rootRow = [&] {
    auto px = grab(d, win, 900, 580);
    std::vector<uint32_t> row;
    for (int y = 286; y < 306 && !px.empty(); y++)
      row.insert(row.end(), px.begin() + y * 900 + 56, px.begin() + y * 900 + 656);
    return row;
  };
  auto before = rootRow();
  click(changeRootButton);
  ASSERT_TRUE(
      eventually([&] { return readFile(work + "/powershell.txt").find("\n--\n") != std::string::npos; }, patience));
  EXPECT_NE(readFile(work + "/powershell.txt").find("\nPICK_TITLE=Where to build it\n"), std::string::npos);
  // The build-folder card shows the new root once the answer has been read.
  // While the dialog is open a waiting panel covers that row too; the start
  // screen is back once the "Change…" button shows again right of the panel.
  ASSERT_TRUE(eventually([&] { return rootRow() != before && pixel({840, 300}) != hex(bg); }, patience));
  std::string dirOfBuild = buildRoot + "\\wine-trial-kestrune";
  click(buildButton);
  std::string state = linux("C:\\users\\" + who + "\\AppData\\Roaming\\kestrune-launcher\\wine-trial-kestrune.json");
  ASSERT_TRUE(eventually([&] { return fs::exists(linux(dirOfBuild) + "/setup.cmd"); }, patience));
  EXPECT_NE(readFile(state).find("\"root\": \"" + jsonPath(buildRoot) + "\""), std::string::npos) << readFile(state);
  EXPECT_NE(readFile(state).find("\"game\": \"" + jsonPath(game) + "\""), std::string::npos) << readFile(state);
  writeFile(linux(dirOfBuild) + "/go.flag", "");
  ASSERT_TRUE(eventually([&] { return readFile(state).find("\"built\": \"main\"") != std::string::npos; }, patience))
      << readFile(state);
  std::string log;
  for (const auto& e : fs::directory_iterator(linux(buildRoot + "\\logs"))) log = readFile(e.path().string());
  EXPECT_NE(log.find("\ngame: " + game + "\nbuilding in: " + dirOfBuild + "\n"), std::string::npos) << log;
  std::string launcherLogPath = linux("C:\\users\\" + who + "\\AppData\\Roaming\\kestrune-launcher\\launcher.log");
  EXPECT_NE(readFile(launcherLogPath).find(" setup exit 0: "), std::string::npos) << readFile(launcherLogPath);
  EXPECT_TRUE(eventually([&] { return pixel(playButtonEdge) == hex(accent); }, 30s));

  fs::remove(work + "/powershell.txt");
  fs::remove(work + "/answer.txt");
  letSettle();
  click(shortcutsButton);
  ASSERT_TRUE(
      eventually([&] { return readFile(work + "/powershell.txt").find("\n--\n") != std::string::npos; }, patience));
  rec = readFile(work + "/powershell.txt");
  EXPECT_NE(rec.find("\narg 1=-NoProfile\narg 2=-Command\narg 3=$d = [Environment]::GetFolderPath('Desktop');"),
            std::string::npos)
      << rec;
  EXPECT_NE(rec.find("\nPICK_TITLE unset\nTARGETS=" + dirOfBuild + "\\Wine Trial (kestrune).cmd\n"), std::string::npos)
      << rec;
}

}  // namespace
