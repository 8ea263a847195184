// What a player installs, checked the way it is used: the .deb unpacked into a
// temporary root with dpkg -x, the portable bundle unpacked into a folder and
// run with a clean environment, its libraries resolved by ldd, its install
// script run in a temporary home, and the desktop entry and metainfo linted.
// The test "packages" makes both into KESTRUNE_TEST_DIST first.
#include <cairo.h>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "embedded.h"
#include "manifest.h"
#include "testutil.h"

using namespace kestrune;
namespace fs = std::filesystem;

namespace {

const std::string appId = "io.github.corvalent.kestrune_launcher";
const std::string sourceDir = KESTRUNE_SOURCE_DIR;

struct ran {
  int code = -1;
  std::string out;  // stdout and stderr together
};

ran sh(const std::string& cmd) {
  ran r;
  if (FILE* f = ::popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) r.out.append(buf, n);
    int status = ::pclose(f);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return r;
}

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The one file in the test's dist folder whose name ends so.
std::string made(const std::string& suffix) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(KESTRUNE_TEST_DIST, ec))
    if (e.path().filename().string().ends_with(suffix)) found.push_back(e.path().string());
  return found.size() == 1 ? found[0] : std::string();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> needed(const std::string& elf) {
  std::vector<std::string> out;
  for (const std::string& l : lines(sh("objdump -p " + quote(elf)).out)) {
    std::istringstream in(l);
    std::string key, value;
    if (in >> key >> value && key == "NEEDED") out.push_back(value);
  }
  return out;
}

// The screens a -shots run of the built-in game gives: six, and one more
// for the choose screen when the manifest offers choices.
size_t pictures() {
  auto m = loadManifest(*readGameFS("game/launcher.json"));
  return m.ok() && !m->Choices.empty() ? 7 : 6;
}

// Runs a launcher with -shots under env -i, from a working folder of its own,
// and checks the pictures and that it printed nothing.
void expectShots(const std::string& binary, const TempDir& tmp) {
  fs::create_directories(tmp / "elsewhere");
  ran r = sh("cd " + quote(tmp / "elsewhere") + " && env -i HOME=" + quote(tmp / "home") + " PATH=/usr/bin:/bin " +
             quote(binary) + " -shots " + quote(tmp / "shots"));
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out, "");
  for (size_t i = 0; i < pictures(); i++) {
    std::string png = tmp / ("shots/screen-" + std::to_string(i) + ".png");
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS) << png;
    EXPECT_EQ(cairo_image_surface_get_width(s), 900) << png;
    cairo_surface_destroy(s);
  }
  EXPECT_FALSE(fs::exists(tmp / ("shots/screen-" + std::to_string(pictures()) + ".png")));
}

// A PNG's pixels, or nothing.
std::optional<std::vector<uint32_t>> pixels(const std::string& path, int& w, int& h) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return std::nullopt;
  }
  w = cairo_image_surface_get_width(s);
  h = cairo_image_surface_get_height(s);
  int stride = cairo_image_surface_get_stride(s);
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; y++)
    std::memcpy(&px[static_cast<size_t>(y) * w], cairo_image_surface_get_data(s) + static_cast<size_t>(y) * stride,
                static_cast<size_t>(w) * 4);
  cairo_surface_destroy(s);
  return px;
}

}  // namespace

TEST(Package, DebUnpackedIntoARootRuns) {
  std::string deb = made(".deb");
  ASSERT_FALSE(deb.empty()) << "no single .deb in " << KESTRUNE_TEST_DIST;
  TempDir tmp;
  std::string root = tmp / "root";
  ran x = sh("dpkg -x " + quote(deb) + " " + quote(root));
  ASSERT_EQ(x.code, 0) << x.out;

  for (const std::string& f :
       std::vector<std::string>{"usr/bin/kestrune-launcher", "usr/share/applications/" + appId + ".desktop",
                                "usr/share/metainfo/" + appId + ".metainfo.xml",
                                "usr/share/icons/hicolor/scalable/apps/kestrune-launcher.svg"})
    EXPECT_TRUE(fs::is_regular_file(root + "/" + f)) << f;
  for (int px : {48, 128, 256}) {
    int w = 0, h = 0;
    std::string s = std::to_string(px);
    EXPECT_TRUE(pixels(root + "/usr/share/icons/hicolor/" + s + "x" + s + "/apps/kestrune-launcher.png", w, h)) << px;
    EXPECT_EQ(w, px);
    EXPECT_EQ(h, px);
  }

  // Depends names the package of every library the binary links.
  std::set<std::string> depends;
  std::istringstream list(sh("dpkg-deb -f " + quote(deb) + " Depends").out);
  for (std::string item; std::getline(list, item, ',');) {
    std::istringstream words(item);
    std::string pkg;
    if (words >> pkg) depends.insert(pkg);
  }
  auto links = needed(root + "/usr/bin/kestrune-launcher");
  EXPECT_GT(links.size(), 5u);
  for (const std::string& so : links) {
    std::string path = sh("ldconfig -p | awk -v so=" + quote(so) + " '$1 == so && /x86-64/ { print $NF; exit }'").out;
    while (!path.empty() && path.back() == '\n') path.pop_back();
    ASSERT_FALSE(path.empty()) << so;
    std::string real = fs::canonical(path).string();
    ran owner =
        sh("dpkg -S " + quote(real) + " || dpkg -S " + quote("/lib" + real.substr(std::string("/usr/lib").size())));
    ASSERT_EQ(owner.code, 0) << so << ": " << owner.out;
    std::string pkg = owner.out.substr(0, owner.out.find(':'));
    EXPECT_TRUE(depends.contains(pkg)) << so << " comes from " << pkg;
  }
  // libcurl is opened at the first request, not linked: Depends names it all the same.
  EXPECT_TRUE(depends.contains("libcurl4")) << sh("dpkg-deb -f " + quote(deb) + " Depends").out;
  expectShots(root + "/usr/bin/kestrune-launcher", tmp);
}

TEST(Package, BundleRunsFromAnyFolderWithACleanEnvironment) {
  std::string tgz = made("-linux-x86_64.tar.gz");
  ASSERT_FALSE(tgz.empty()) << "no single bundle in " << KESTRUNE_TEST_DIST;
  TempDir tmp;
  ran x = sh("mkdir -p " + quote(tmp / "unpacked") + " && tar -C " + quote(tmp / "unpacked") + " -xzf " + quote(tgz));
  ASSERT_EQ(x.code, 0) << x.out;
  std::string dir = tmp / ("unpacked/" + fs::path(tgz).filename().string());
  dir = dir.substr(0, dir.size() - std::string(".tar.gz").size());
  ASSERT_TRUE(fs::is_regular_file(dir + "/kestrune-launcher"));
  EXPECT_NE(sh("objdump -p " + quote(dir + "/kestrune-launcher")).out.find("RUNPATH              $ORIGIN/lib\n"),
            std::string::npos);
  expectShots(dir + "/kestrune-launcher", tmp);
}

TEST(Package, BundleLibrariesResolveInsideItOrToTheSystemSet) {
  std::string tgz = made("-linux-x86_64.tar.gz");
  ASSERT_FALSE(tgz.empty());
  TempDir tmp;
  ASSERT_EQ(sh("tar -C " + quote(tmp.path()) + " -xzf " + quote(tgz)).code, 0);
  std::string name = fs::path(tgz).filename().string();
  std::string dir = tmp / name.substr(0, name.size() - std::string(".tar.gz").size());

  std::vector<std::string> patterns;
  for (const std::string& l : lines(readFile(sourceDir + "/packaging/system-libs")))
    if (!l.empty() && l[0] != '#') patterns.push_back(l);
  auto allowed = [&](const std::string& so) {
    for (const std::string& p : patterns)
      if (::fnmatch(p.c_str(), so.c_str(), 0) == 0) return true;
    return false;
  };

  // The launcher's libraries, then those of the libcurl it opens from its own
  // lib/ at the first request.
  std::map<std::string, std::string> where;  // soname -> the file the loader takes
  ASSERT_TRUE(fs::is_regular_file(dir + "/lib/libcurl.so.4"));
  where["libcurl.so.4"] = dir + "/lib/libcurl.so.4";
  for (const std::string& elf : {dir + "/kestrune-launcher", dir + "/lib/libcurl.so.4"}) {
    ran ldd = sh("env -i PATH=/usr/bin:/bin ldd " + quote(elf));
    ASSERT_EQ(ldd.code, 0) << ldd.out;
    EXPECT_EQ(ldd.out.find("not found"), std::string::npos) << ldd.out;
    for (const std::string& l : lines(ldd.out)) {
      std::istringstream in(l);
      std::string so, arrow, path;
      if (in >> so >> arrow >> path && arrow == "=>") where.try_emplace(so, path);
    }
  }
  ASSERT_GT(where.size(), 1u);

  // What the system's libraries need themselves is the system's too.
  std::set<std::string> system;
  std::vector<std::string> todo;
  for (const auto& [so, path] : where)
    if (allowed(so)) todo.push_back(so);
  while (!todo.empty()) {
    std::string so = todo.back();
    todo.pop_back();
    if (!system.insert(so).second || !where.contains(so)) continue;
    for (const std::string& dep : needed(where[so])) todo.push_back(dep);
  }

  for (const auto& [so, path] : where) {
    bool inside = path.rfind(dir + "/lib/", 0) == 0;
    EXPECT_TRUE(inside || system.contains(so)) << so << " => " << path;
  }
  // Every library carried is the one that is loaded, none shadowed by the system's.
  size_t carried = 0;
  for (const auto& e : fs::directory_iterator(dir + "/lib")) {
    carried++;
    std::string so = e.path().filename().string();
    EXPECT_EQ(where[so], e.path().string()) << so;
    EXPECT_FALSE(allowed(so)) << so;
  }
  EXPECT_GT(carried, 0u);
  // The bundle's own list of what it carries names each of them.
  std::string readme = readFile(dir + "/README.txt");
  for (const auto& e : fs::directory_iterator(dir + "/lib"))
    EXPECT_NE(readme.find("  " + e.path().filename().string() + " "), std::string::npos) << e.path();
}

TEST(Package, BundleInstallScriptAddsAndRemovesTheMenuEntry) {
  std::string tgz = made("-linux-x86_64.tar.gz");
  ASSERT_FALSE(tgz.empty());
  TempDir tmp;
  // A folder name that needs the Exec key's quoting.
  std::string parent = tmp / "my $games 100%";
  ASSERT_EQ(sh("mkdir -p " + quote(parent) + " && tar -C " + quote(parent) + " -xzf " + quote(tgz)).code, 0);
  std::string name = fs::path(tgz).filename().string();
  std::string dir = parent + "/" + name.substr(0, name.size() - std::string(".tar.gz").size());
  std::string home = tmp / "home";
  std::string env = "env -i HOME=" + quote(home) + " PATH=/usr/bin:/bin ";
  std::string entry = home + "/.local/share/applications/" + appId + ".desktop";
  const std::vector<std::string> icons = {"scalable/apps/kestrune-launcher.svg", "48x48/apps/kestrune-launcher.png",
                                          "128x128/apps/kestrune-launcher.png", "256x256/apps/kestrune-launcher.png"};

  ran in = sh(env + quote(dir + "/install.sh"));
  ASSERT_EQ(in.code, 0) << in.out;
  std::string text = readFile(entry);
  std::string exec = "Exec=\"" + parent.substr(0, parent.find('$')) + "\\\\$games 100%%/" +
                     dir.substr(parent.size() + 1) + "/kestrune-launcher\"\n";
  EXPECT_NE(text.find(exec), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=kestrune-launcher\n"), std::string::npos) << text;
  ran lint = sh("desktop-file-validate " + quote(entry));
  EXPECT_EQ(lint.code, 0) << lint.out;
  EXPECT_EQ(lint.out, "");
  for (const std::string& i : icons)
    EXPECT_EQ(readFile(home + "/.local/share/icons/hicolor/" + i), readFile(dir + "/share/icons/hicolor/" + i)) << i;

  ran out = sh(env + quote(dir + "/install.sh") + " --uninstall");
  ASSERT_EQ(out.code, 0) << out.out;
  EXPECT_FALSE(fs::exists(entry));
  for (const std::string& i : icons) EXPECT_FALSE(fs::exists(home + "/.local/share/icons/hicolor/" + i)) << i;
  EXPECT_TRUE(fs::is_regular_file(dir + "/kestrune-launcher"));
  EXPECT_NE(sh(env + quote(dir + "/install.sh") + " --bogus").code, 0);
}

TEST(Package, DesktopEntryAndMetainfoPassTheLinters) {
  std::string deb = made(".deb");
  ASSERT_FALSE(deb.empty());
  TempDir tmp;
  ASSERT_EQ(sh("dpkg -x " + quote(deb) + " " + quote(tmp / "root")).code, 0);
  ran desktop = sh("desktop-file-validate " + quote(tmp / ("root/usr/share/applications/" + appId + ".desktop")));
  EXPECT_EQ(desktop.code, 0) << desktop.out;
  EXPECT_EQ(desktop.out, "");
  ran meta =
      sh("appstreamcli validate --no-net " + quote(tmp / ("root/usr/share/metainfo/" + appId + ".metainfo.xml")));
  EXPECT_EQ(meta.code, 0) << meta.out;
  // The entry runs the binary the package installs, and the window's class matches it.
  std::string text = readFile(tmp / ("root/usr/share/applications/" + appId + ".desktop"));
  EXPECT_NE(text.find("\nExec=kestrune-launcher\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nStartupWMClass=kestrune-launcher\n"), std::string::npos) << text;
}

// The PNGs kept beside the SVG, the window's icon among them, are renders of it.
TEST(Icons, PngsMatchTheSvg) {
  TempDir tmp;
  ran r = sh("sh " + quote(sourceDir + "/packaging/render-icons") + " " + quote(tmp.path()));
  ASSERT_EQ(r.code, 0) << r.out;
  for (int px : {48, 128, 256}) {
    std::string file = "kestrune-launcher-" + std::to_string(px) + ".png";
    int w = 0, h = 0, fw = 0, fh = 0;
    auto kept = pixels(sourceDir + "/packaging/icons/" + file, w, h);
    auto fresh = pixels(tmp / file, fw, fh);
    ASSERT_TRUE(kept && fresh) << file;
    EXPECT_EQ(w, px);
    EXPECT_EQ(fw, px);
    int off = 0;
    for (size_t i = 0; i < kept->size() && i < fresh->size(); i++)
      for (int shift = 0; shift < 32; shift += 8)
        off +=
            std::abs(static_cast<int>((*kept)[i] >> shift & 0xFF) - static_cast<int>((*fresh)[i] >> shift & 0xFF)) > 2;
    EXPECT_EQ(off, 0) << file << ": run packaging/render-icons";
  }
  EXPECT_EQ(std::string(iconPNG()), readFile(sourceDir + "/packaging/icons/kestrune-launcher-256.png"));
}
