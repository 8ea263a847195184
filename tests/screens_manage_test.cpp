#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "app.h"
#include "buildhelp.h"
#include "makezip.h"
#include "recording.h"
#include "screenhelp.h"
#include "testutil.h"
#include "tree_index.h"
#include "unzip.h"

using namespace kestrune;
using kestrune::testing::fileItem;
using kestrune::testing::writeZip;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

// The ready screen of a built port, with its build log in the build root.
class ManageScreens : public screenTest {
protected:
  std::string dir, logs;
  void SetUp() override {
    screenTest::SetUp();
    a->port.m.Repo = "corvalent/port";
    a->port.m.Title = "Skyreach Tactics";
    a->port.m.Play = "play*";
    dir = a->port.repoDir();
    writeFile(dir + "/play.sh", "#!/bin/sh\n", 0755);
    a->port.findLaunchers();
    a->port.st.Built = "v1";
    a->scr = screenDone;
  }
  void pad(std::vector<nav> navs) {
    h.keys(std::move(navs), "", device::pad);
    settled(h, clock);
  }
  // Ticks the frame loop until ok holds, for the background tasks' answers.
  bool until(const std::function<bool()>& ok) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      h.tick();
      if (ok()) return true;
    }
    return false;
  }
  std::vector<std::string> logLines() {
    std::vector<std::string> out;
    for (const drawn& d : h.rec->ops())
      if (d.kind == "text" && d.x == 52 && d.label.starts_with("line ")) out.push_back(d.label);
    return out;
  }
};

TEST_F(ManageScreens, TheLogScreenPagesThroughTheWholeLog) {
  // A log as a build writes it: its first line names the port.
  std::string body = "kestrune installer: corvalent/port at v1, linux/x86_64\n";
  for (int i = 1; i <= 1000; i++) body += "line " + std::to_string(i) + "\n";
  writeFile(tmp / "builds/logs/port-20261217-101500.log", body);
  h.tick();
  settled(h, clock);
  // Y on the ready screen shows the log, at its end.
  pad({nav::aux});
  ASSERT_EQ(a->scr, screenLog);
  h.draw();
  auto shown = logLines();
  ASSERT_EQ(shown.size(), 19u);
  EXPECT_EQ(shown.front(), "line 982");
  EXPECT_EQ(shown.back(), "line 1000");
  EXPECT_THAT(described(*h.rec, "text"), Contains(HasSubstr("Lines 983\u20131001 of 1001")));
  // Home goes to the top, a page down moves 19 lines, the wheel three.
  pad({nav::home});
  h.draw();
  EXPECT_EQ(logLines().front(), "line 1");
  pad({nav::pageDown});
  h.draw();
  EXPECT_EQ(logLines().front(), "line 19");
  // Lines written meanwhile show within a second once back at the end.
  pad({nav::end});
  appendFile(tmp / "builds/logs/port-20261217-101500.log", "line 1001\n");
  clock.pass(std::chrono::seconds(2));
  h.tick();
  h.draw();
  EXPECT_EQ(logLines().back(), "line 1001");
  // B goes back to the screen it came from.
  pad({nav::back});
  EXPECT_EQ(a->scr, screenDone);
}

TEST_F(ManageScreens, RemovingTheBuildKeepsTheGameFolder) {
  std::string game = tmp / "game";
  writeFile(game + "/game.dat", "the player's data");
  a->port.st.Game = game;
  writeFile(dir + "/build/out.bin", std::string(4096, 'x'));
  std::filesystem::create_directory_symlink(game, dir + "/gamelink");
  EnvVar home("HOME", tmp / "home"), data("XDG_DATA_HOME", std::nullopt), cfg("XDG_CONFIG_HOME", tmp / "config");
  h.tick();
  settled(h, clock);
  h.click(614 + 125, 466 + 21);
  ASSERT_EQ(a->scr, screenRemove);
  ASSERT_TRUE(until([&] { return !a->removeScr.ask.empty(); }));
  EXPECT_THAT(a->removeScr.ask, HasSubstr("Remove the build of Skyreach Tactics ("));
  EXPECT_THAT(a->removeScr.ask, HasSubstr(")? Your game folder is not touched."));
  settled(h, clock);
  // "Keep it" has the focus; the removal is the other button.
  h.click(634 + 115, 510 + 27);
  ASSERT_TRUE(until([&] { return !a->removeScr.removing && a->scr == screenStart; })) << a->msg;
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(readFile(game + "/game.dat"), "the player's data");
  EXPECT_EQ(a->port.st.Built, "");
  EXPECT_TRUE(a->port.launchers.empty());
  EXPECT_EQ(a->msgTone, tone::good);
  EXPECT_THAT(a->msg, HasSubstr("Removed "));
}

// "Check the files" compares the build with the record of what was
// unpacked: all well, then a missing and a changed file, which offer a repair.
TEST_F(ManageScreens, CheckTheFilesFindsWhatChanged) {
  std::string zip = tmp / "src.zip";
  writeZip(zip, {fileItem("port-v1/play.sh", "#!/bin/sh\n", 0755), fileItem("port-v1/src/a.c", "int a;\n"),
                 fileItem("port-v1/src/b.c", "int b;\n")});
  ASSERT_EQ(unzip({}, zip, dir), std::nullopt);
  h.tick();
  settled(h, clock);
  auto press = [&] {
    h.click(742 + 61, 412 + 21);
    return until([&] { return !a->fileCheck.running && !a->msg.empty(); });
  };
  // A build made before the record was kept has nothing to check against.
  ASSERT_TRUE(press());
  EXPECT_EQ(a->msg, "This build has no record of its files to check them against: the next build makes one.");

  auto idx = indexArchive(zip);
  ASSERT_TRUE(idx) << idx.error().message();
  ASSERT_EQ(saveIndex(dir, *idx), std::nullopt);
  settled(h, clock);
  ASSERT_TRUE(press());
  EXPECT_EQ(a->msg, "All 3 files are as they were unpacked.");
  EXPECT_EQ(a->msgTone, tone::good);

  std::filesystem::remove(dir + "/src/a.c");
  writeFile(dir + "/src/b.c", "int c;\n");
  settled(h, clock);
  ASSERT_TRUE(press());
  EXPECT_EQ(a->msg, "1 file missing and 1 file changed (the first: src/a.c). Repair them with a rebuild.");
  EXPECT_EQ(a->msgTone, tone::bad);
  h.draw();
  EXPECT_NE(h.rec->find("button", "Repair"), nullptr);
}

}  // namespace
