// The kit on its own: text measured through its callback, one hit test for
// every widget, answers run once the frame is drawn.
#include "ui.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "draw.h"
#include "platform/canvas_cairo.h"
#include "recording.h"

using namespace kestrune;
using ::testing::ElementsAre;

namespace {

// A kit at scale 2 with the built-in fonts, whose texts measure 10 pixels,
// 5 units, a byte.
Ui byteWide() {
  Ui kit;
  kit.k = 2;
  auto fonts = builtinFonts();
  if (fonts) kit.srcs = *fonts;
  kit.measure = [](Face&, std::string_view s) { return 10.0 * static_cast<double>(s.size()); };
  return kit;
}

}  // namespace

TEST(Ui, MeasuresThroughItsCallback) {
  Ui kit = byteWide();
  EXPECT_EQ(kit.width("abcd", 15, kindRegular), 20);
  EXPECT_EQ(kit.width("ab\nabcdef\nabc", 13, kindMono), 30);
  EXPECT_THAT(kit.wrap("aa bb cc", 15, kindRegular, 25), ElementsAre("aa bb", "cc"));
  EXPECT_THAT(kit.wrap("aa bb cc", 15, kindRegular, 24), ElementsAre("aa", "bb", "cc"));
  std::string s = "abcdefghijklmnopqrst";
  EXPECT_EQ(kit.fit(s, 15, kindRegular, 100), s);
  std::string cut = kit.fit(s, 15, kindRegular, 80);
  EXPECT_LE(kit.width(cut, 15, kindRegular), 80);
  EXPECT_NE(cut.find("\u2026"), std::string::npos) << cut;
  EXPECT_TRUE(cut.starts_with("abc") && cut.ends_with("rst")) << cut;
}

TEST(Ui, OnePressOneWidget) {
  struct Case {
    const char* what;
    int x, y;  // the press, in surface pixels at scale 2
    bool counts;
    kestrune::rect clip;
    std::vector<bool> answers;  // of the three buttons, in drawing order
    bool hover;
    size_t targets;
  };
  // Buttons: A (100, 100, 100 x 40), B over A's right half (150, 100, 100 x 40), C (100, 300, 100 x 40).
  const Case cases[] = {
      {"in A alone", 220, 220, true, {}, {true, false, false}, true, 3},
      {"in A and B: the first drawn", 340, 220, true, {}, {true, false, false}, true, 3},
      {"in B alone", 460, 220, true, {}, {false, true, false}, true, 3},
      {"a press that does not count", 220, 220, false, {}, {false, false, false}, true, 3},
      {"outside every button", 20, 20, true, {}, {false, false, false}, false, 3},
      {"clipped away", 220, 620, true, {0, 0, 900, 200}, {false, false, false}, false, 2},
      {"the right edge is not inside", 400, 220, true, {}, {false, true, false}, true, 3},
      {"nor is the bottom", 220, 280, true, {}, {false, false, false}, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ui kit = byteWide();
    auto canvas = newCairoCanvas(1800, 1160);
    ScriptInput in;
    in.x = c.x;
    in.y = c.y;
    in.pressed = true;
    kit.sample(in, c.counts);
    kit.begin();
    kit.clip = c.clip;
    std::vector<bool> got;
    got.push_back(kit.button(*canvas, 100, 100, 100, 40, "A", false, true));
    got.push_back(kit.button(*canvas, 150, 100, 100, 40, "B", false, true));
    got.push_back(kit.button(*canvas, 100, 300, 100, 40, "C", false, true));
    EXPECT_EQ(got, c.answers);
    EXPECT_EQ(kit.hover, c.hover);
    EXPECT_EQ(kit.targets.size(), c.targets);
    // Whatever no widget took is spent with the frame.
    kit.end();
    kit.begin();
    EXPECT_FALSE(kit.button(*canvas, 100, 100, 150, 40, "again", false, true));
  }
}

TEST(Ui, AnswersRunAfterTheFrameInOrder) {
  Ui kit = byteWide();
  std::vector<std::string> ran;
  kit.begin();
  kit.after([&] {
    ran.push_back("first");
    kit.after([&] { ran.push_back("queued by an answer"); });
  });
  kit.after([&] { ran.push_back("second"); });
  EXPECT_TRUE(ran.empty());
  kit.end();
  EXPECT_THAT(ran, ElementsAre("first", "second"));
  kit.begin();
  kit.end();
  EXPECT_THAT(ran, ElementsAre("first", "second", "queued by an answer"));
}
