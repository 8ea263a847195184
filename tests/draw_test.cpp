/*
 * Checks the drawing kit against the real built-in fonts and a Cairo canvas: colour helpers, text
 * measuring, fitting and wrapping, widget looks, hit rectangles and hover. Most tests build a
 * kitAt, call frame() to sample the scripted input and clear the recorder, then draw through the
 * Recorder, so both the recorded calls and the canvas pixels can be checked. plainFit and
 * plainWrap restate the fit and wrap rules by measuring everything, so results on huge texts can
 * be compared with a small text that is measured whole.
 */
#include "draw.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "canvas_cairo.h"
#include "recording.h"
#include "ui.h"

using namespace kestrune;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Reads four bytes per pixel, in rows of width() with no padding between them, taken as r, g, b, a
// in that order; coordinates are device pixels.
colour pixel(Canvas& c, int x, int y) {
  auto px = c.Pixels();
  const uint8_t* p = &px[(static_cast<size_t>(y) * c.width() + x) * 4];
  return colour{p[0], p[1], p[2], p[3]};
}

// Formats a colour as "#RRGGBB/alpha" so a failed comparison prints something readable; the
// longest form, "#RRGGBB/255", fits the 16-byte buffer with room to spare.
std::string hex(colour c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X/%d", c.r, c.g, c.b, c.a);
  return buf;
}

// The widgets' kit as the frame loop holds it: the built-in fonts at scale k,
// a scripted input, and a recorded canvas of the window's size.
struct kitAt {
  Ui kit;
  ScriptInput in;
  std::unique_ptr<Canvas> canvas;
  std::unique_ptr<Recorder> rec;

  // Throws if the built-in fonts fail to load, so the test stops at once. The canvas is the 900 x
  // 580 window multiplied by k and truncated, and the recorder is given the same k.
  explicit kitAt(double k = 1) {
    auto fonts = builtinFonts();
    if (!fonts) throw std::runtime_error(fonts.error().message());
    kit.srcs = *fonts;
    kit.k = k;
    canvas = newCairoCanvas(static_cast<int>(900 * k), static_cast<int>(580 * k));
    rec = std::make_unique<Recorder>(*canvas, k);
  }
  // An update's look at the input, then a fresh frame with nothing drawn yet.
  void frame() {
    kit.sample(in, true);
    rec->clear();
    kit.begin();
  }
};

}  // namespace

TEST(Draw, RgbAndLighten) {
  // Only the low 24 bits give the colour, and alpha comes out as 255.
  EXPECT_EQ(hex(rgb(0xFF123456)), "#123456/255");
  struct Case {
    colour in;
    int d;
    const char* out;
  };
  // lighten adds d to each channel, clamps to 0..255 and gives full alpha: 0xD0+24 is 0xE8 and
  // 0x34+24 is 0x4C, 0xF0+24 clamps to 0xFF, 0x10-32 clamps to 0, and alpha 128 with d 0 becomes
  // 255.
  const Case cases[] = {
      {rgb(0xF0F0F0), 24, "#FFFFFF/255"},          {edge, 24, "#42495A/255"},
      {rgb(0xD0342C), 24, "#E84C44/255"},          {panel, 12, "#262B37/255"},
      {colour{10, 20, 30, 128}, 0, "#0A141E/255"}, {rgb(0x101010), -32, "#000000/255"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(lighten(c.in, c.d)), c.out) << hex(c.in) << " + " << c.d;
}

TEST(Draw, FitWithTheRealFonts) {
  kitAt ui;
  const std::string abc = "abcdefghijklmnopqrstuvwxyz";
  // Measures in the mono font at size 13, so each case's room is an exact width rather than a
  // guess.
  auto mono = [&](const std::string& s) { return ui.kit.width(s, 13, kindMono); };
  struct Case {
    std::string s;
    int kind;
    double w;
    std::string out;
  };
  // Head and tail keep the code points around " … ", with the head taking the odd one. A width
  // equal to the shortened text fits, and 0.5 less drops to 4 + 4. Texts of four or fewer code
  // points are never shortened, and two-byte letters count once each.
  const std::vector<Case> cases = {
      // Room for 10 code points keeps 5 + 5, room for 9 keeps 5 + 4.
      {abc, kindMono, mono("abcde \u2026 vwxyz"), "abcde \u2026 vwxyz"},
      {abc, kindMono, mono("abcde \u2026 wxyz"), "abcde \u2026 wxyz"},
      {abc, kindMono, mono("abcde \u2026 wxyz") - 0.5, "abcd \u2026 wxyz"},
      // Never fewer than four code points, two at each end.
      {abc, kindMono, 0, "ab \u2026 yz"},
      {"abcd", kindMono, 1, "abcd"},
      {"\u00E4\u00F6\u00FC\u00DF", kindRegular, 1, "\u00E4\u00F6\u00FC\u00DF"},
      // Code points, not bytes.
      {"\u00E4\u00F6\u00FC\u00DF\u00E4\u00F6\u00FC\u00DF", kindRegular, 0, "\u00E4\u00F6 \u2026 \u00FC\u00DF"},
      {abc, kindMono, mono(abc), abc},
      {"", kindRegular, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s + " in " + std::to_string(c.w));
    EXPECT_EQ(ui.kit.fit(c.s, 13, c.kind, c.w), c.out);
  }
  // Too wide by however little: shortened, at most n - 1 code points kept.
  for (int kind : {kindRegular, kindBold, kindMono}) {
    std::string s = "/home/player/kestrune/skyreach-kestrune/game";
    std::string f = ui.kit.fit(s, 14, kind, ui.kit.width(s, 14, kind) - 0.01);
    ASSERT_NE(f.find(" \u2026 "), std::string::npos) << f;
    // The 3 subtracted are the space, the ellipsis and the space around the cut.
    EXPECT_LE(codePoints(f).size() - 3, codePoints(s).size() - 1) << f;
    EXPECT_LT(ui.kit.width(f, 14, kind), ui.kit.width(s, 14, kind));
  }
}

TEST(Draw, WrapWithTheRealFonts) {
  kitAt ui;
  double quick = ui.kit.width("the quick brown", 15, kindRegular);
  struct Case {
    std::string s;
    double w;
    std::vector<std::string> lines;
  };
  // Runs of spaces, tabs, no-break spaces and em spaces become one space, and leading and trailing
  // ones go. Each line feed starts a new line, so an empty paragraph gives an empty line and ""
  // gives one. A word wider than w stands alone on its line, unsplit. At exactly the width of "the
  // quick brown" that line fits, and 0.01 less pushes "brown" down.
  const std::vector<Case> cases = {
      {"a\n\nb", 500, {"a", "", "b"}},
      {"", 500, {""}},
      {"a  b", 500, {"a b"}},
      {"  a\t b\u00A0c\u2003d  ", 500, {"a b c d"}},
      {"the quick brown fox", quick, {"the quick brown", "fox"}},
      {"the quick brown fox", quick - 0.01, {"the quick", "brown fox"}},
      {"a supercalifragilistic b", 40, {"a", "supercalifragilistic", "b"}},
      {"supercalifragilistic b", 40, {"supercalifragilistic", "b"}},
      {"one\ntwo three", 1000, {"one", "two three"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_THAT(ui.kit.wrap(c.s, 15, kindRegular, c.w), ElementsAreArray(c.lines));
  }
}

TEST(Draw, WidthIsTheWidestLineAndMonoAdvancesAreWhole) {
  kitAt ui;
  // The width of a multi-line text is the width of its widest line.
  EXPECT_EQ(ui.kit.width("ab\nabcd\nabc", 15, kindRegular), ui.kit.width("abcd", 15, kindRegular));
  double one = ui.kit.width("i", 13, kindMono);
  // A whole-number advance lets eight cells measure exactly eight times one, with no fractional
  // drift.
  EXPECT_EQ(one, std::round(one));
  EXPECT_EQ(ui.kit.width("iiiiiiii", 13, kindMono), 8 * one);
  // Ligatures are off: "->" is two ordinary cells.
  EXPECT_EQ(ui.kit.width("->", 13, kindMono), 2 * one);
  EXPECT_EQ(ui.kit.width("", 15, kindBold), 0);
}

TEST(Draw, TextDrawsWhatWidthMeasures) {
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    kitAt ui(scale);
    ui.canvas->FillRect(0, 0, ui.canvas->width(), ui.canvas->height(), bg);
    const std::string s = "WIDTH of THIS";
    ui.kit.text(*ui.canvas, s, 10, 10, 28, kindBold, white);
    // Where the ink should end, in device pixels: text starts at logical x 10, and everything
    // scales by scale.
    double right = (10 + ui.kit.width(s, 28, kindBold)) * scale;
    auto px = ui.canvas->Pixels();
    int w = ui.canvas->width(), lo = w, hi = -1, top = ui.canvas->height();
    for (int y = 0; y < ui.canvas->height(); y++)
      for (int x = 0; x < w; x++)
        if (px[(static_cast<size_t>(y) * w + x) * 4] > 0x80) {
          lo = std::min(lo, x);
          hi = std::max(hi, x);
          top = std::min(top, y);
        }
    EXPECT_GE(lo, 10 * scale);
    EXPECT_LE(lo, 14 * scale);
    EXPECT_LE(hi, right + 1);
    EXPECT_GE(hi, right - 5 * scale);
    // The line box's top is above the capitals, not the baseline.
    EXPECT_GT(top, 10 * scale);
    // The y given to text is the line box's top, so the first ink lies below it but within half
    // the 28 size.
    EXPECT_LT(top, (10 + 28 * 0.5) * scale);
  }
}

TEST(Draw, ButtonLooks) {
  struct Case {
    bool primary, on, cursorOver;
    colour back, label;
    int kind;
    bool hover;
  };
  // Only an enabled button under the cursor hovers. A disabled one shows the panel fill and a dim
  // label and registers no target. On hover an ordinary fill lightens by 24 (edge to 0x42495A),
  // while a primary fill darkens by 24: 0xD0342C becomes 0xB81C14.
  const colour accent = rgb(0xD0342C);
  const Case cases[] = {
      {false, true, false, edge, ink, kindRegular, false},
      {false, true, true, rgb(0x42495A), ink, kindRegular, true},
      {true, true, false, accent, white, kindBold, false},
      // Lighter, white would read at less than 4.5:1: the fill darkens instead.
      {true, true, true, rgb(0xB81C14), white, kindBold, true},
      {true, false, true, panel, dim, kindBold, false},
      {false, false, true, panel, dim, kindRegular, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.primary ? "primary" : "ordinary") + (c.on ? " on" : " off") +
                 (c.cursorOver ? " under the cursor" : ""));
    kitAt ui;
    ui.kit.accent = accent;
    // (120, 320) lies inside the button's 100..300 by 300..354, and (5, 5) lies outside it.
    ui.in.x = c.cursorOver ? 120 : 5;
    ui.in.y = c.cursorOver ? 320 : 5;
    ui.frame();
    ui.kit.button(*ui.rec, 100, 300, 200, 54, "Build", c.primary, c.on);
    EXPECT_EQ(ui.kit.hover, c.hover);
    EXPECT_EQ(ui.kit.targets.size(), c.on ? 1u : 0u);
    const drawn* label = ui.rec->find("text", "Build");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->font, c.kind);
    EXPECT_EQ(hex(label->c), hex(c.label));
    // The fill really is that colour on the canvas, left of the label.
    EXPECT_EQ(hex(pixel(*ui.canvas, 104, 327)), hex(c.back));
  }
}

// Any accent a port may bring: the primary button's label reads at 4.5:1 on
// its fill, at rest and under the cursor, and keeps its colour between the two.
TEST(Draw, PrimaryLabelsReadOnEveryAccent) {
  kitAt ui;
  // Alongside the five named accents, steps of 51 give 0, 51, ..., 255 in each channel, 216 grey
  // and colour mixes in all.
  std::vector<colour> accents = {defaultAccent, rgb(0x4CC38A), rgb(0x5865F2), rgb(0xE5B450), rgb(0x777777)};
  for (int r = 0; r < 256; r += 51)
    for (int g = 0; g < 256; g += 51)
      for (int b = 0; b < 256; b += 51) accents.push_back(rgb(static_cast<uint32_t>(r << 16 | g << 8 | b)));
  for (colour accent : accents) {
    SCOPED_TRACE(hex(accent));
    colour label[2];
    for (bool over : {false, true}) {
      ui.in.x = over ? 120 : 5;
      ui.in.y = over ? 320 : 5;
      ui.frame();
      ui.kit.accent = accent;
      ui.kit.begin();
      ui.kit.button(*ui.rec, 100, 300, 200, 54, "Build", true, true);
      const drawn* button = ui.rec->find("button", "Build");
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->over, over);
      EXPECT_GE(contrast(button->ink, button->c), 4.5) << "label " << hex(button->ink) << " on " << hex(button->c);
      // The bool indexes the array: 0 at rest, 1 under the cursor.
      label[over] = button->ink;
    }
    EXPECT_EQ(hex(label[0]), hex(label[1]));
  }
}

// An unticked box shows its edge on its card at 3:1, also under the cursor.
TEST(Draw, UntickedBoxEdgeShows) {
  // contrast is a symmetric ratio whose top, white on black, is 21. panel lightened by 12 is the
  // card under the cursor.
  EXPECT_GE(contrast(boxEdge, panel), 3);
  EXPECT_GE(contrast(boxEdge, lighten(panel, 12)), 3);
  EXPECT_NEAR(contrast(white, rgb(0x000000)), 21, 1e-9);
  EXPECT_NEAR(contrast(edge, panel), contrast(panel, edge), 1e-12);
}

TEST(Draw, ButtonLabelSizeAndCentring) {
  // 49 and 50 straddle the switch from a 15 to an 18 label. The line box is 1.25 times the size
  // and is centred vertically: at 54 high and size 18 it is 22.5 tall, so y = 300 + 15.75.
  for (double hh : {30.0, 49.0, 50.0, 54.0}) {
    SCOPED_TRACE(hh);
    kitAt ui;
    ui.frame();
    ui.kit.button(*ui.rec, 100, 300, 200, hh, "Choose folder\u2026", false, true);
    const drawn* label = ui.rec->find("text", "Choose folder\u2026");
    ASSERT_NE(label, nullptr);
    double size = hh >= 50 ? 18 : 15;
    EXPECT_EQ(label->size, size);
    EXPECT_FLOAT_EQ(label->x, 100 + (200 - ui.kit.width("Choose folder\u2026", size, kindRegular)) / 2);
    EXPECT_FLOAT_EQ(label->y, 300 + (hh - 1.25 * size) / 2);
  }
}

TEST(Draw, ButtonHitRectangle) {
  struct Case {
    double x, y, w, h;
    kestrune::rect clip;
    bool registered;
    kestrune::rect hit;
  };
  const kestrune::rect list{0, 158, 900, 540};
  // Hit rectangles have whole-number edges (734.9 and 864.9 give 734 and 864, -0.5 gives 0), and
  // negative sizes are turned round. Width 0.5 leaves nothing to hit. In the list, 140..172 is cut
  // to 158..172 and 530..562 to 530..540, while a button wholly above it, or starting on its
  // bottom edge at 540, registers nothing.
  const Case cases[] = {
      {734.9, 50, 130, 30, {}, true, {734, 50, 864, 80}},
      {-0.5, -0.5, 10.9, 10, {}, true, {0, 0, 10, 9}},
      {100, 60, -50, -20, {}, true, {50, 40, 100, 60}},
      {10, 10, 0.5, 30, {}, false, {}},
      {36, 140, 268, 32, list, true, {36, 158, 304, 172}},
      {36, 530, 268, 32, list, true, {36, 530, 304, 540}},
      {36, 100, 268, 32, list, false, {}},
      {36, 540, 268, 32, list, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    kitAt ui;
    ui.frame();
    ui.kit.clip = c.clip;
    ui.kit.button(*ui.rec, c.x, c.y, c.w, c.h, "x", false, true);
    ASSERT_EQ(ui.kit.targets.size(), c.registered ? 1u : 0u);
    if (!c.registered) continue;
    const kestrune::rect& r = ui.kit.targets.back().r;
    EXPECT_EQ(std::vector<int64_t>({r.l, r.t, r.r, r.b}), std::vector<int64_t>({c.hit.l, c.hit.t, c.hit.r, c.hit.b}));
  }
}

TEST(Draw, ClipLimitsHover) {
  struct Case {
    int cy;
    bool hover;
  };
  // A button from y 140 to 172 half inside the list that starts at 158.
  for (const Case& c : {Case{150, false}, Case{165, true}, Case{157, false}, Case{158, true}}) {
    SCOPED_TRACE(c.cy);
    kitAt ui;
    ui.in.x = 50;
    ui.in.y = c.cy;
    ui.frame();
    ui.kit.clip = {0, 158, 900, 540};
    ui.kit.button(*ui.rec, 36, 140, 268, 32, "x", false, true);
    EXPECT_EQ(ui.kit.hover, c.hover);
  }
}

TEST(Draw, RoundDotAndCard) {
  kitAt ui;
  ui.canvas->FillRect(0, 0, 900, 580, bg);
  ui.frame();
  // The radius of 20 is capped at half the height, 7: the pill is a rectangle inset by 7 plus
  // circles at both ends. card takes a top and a height and spans x 36 to 864; its fill is inset
  // by 10, and its caption sits at 56, 136.
  ui.kit.round(*ui.rec, 100, 300, 300, 14, 20, good);
  ui.kit.dot(*ui.rec, 62, 167, warn);
  ui.kit.card(*ui.rec, 120, 120, "YOUR GAME");
  auto lines = ui.rec->lines();
  // Only the first eight recorded calls are compared.
  lines.resize(std::min<size_t>(lines.size(), 8));
  EXPECT_THAT(lines, ElementsAre("rect (107, 300, 286 x 14), #4CC38A", "rect (100, 307, 300 x 0), #4CC38A",
                                 "circle (107, 307) r 7, #4CC38A", "circle (393, 307) r 7, #4CC38A",
                                 "circle (107, 307) r 7, #4CC38A", "circle (393, 307) r 7, #4CC38A",
                                 "circle (62, 167) r 5, #E5B450", "rect (46, 120, 808 x 120), #1A1F2B"));
  EXPECT_THAT(ui.rec->widgets(), ElementsAre("card \"YOUR GAME\" at (36, 120, 828 x 120)"));
  const drawn* caption = ui.rec->find("text", "YOUR GAME");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(describe(*caption), "text \"YOUR GAME\" at (56, 136), bold 12, #9AA3B5");
  // The pill is filled to its ends, the card's corner is not.
  EXPECT_EQ(hex(pixel(*ui.canvas, 101, 307)), hex(good));
  // The card's very corner stays background, so the card is rounded there.
  EXPECT_EQ(hex(pixel(*ui.canvas, 36, 120)), hex(bg));
}

namespace {

// fit and wrap as plainly as their rules say, measuring everything: what the
// kit must still answer for the part of a long text that can show.
std::string plainFit(Ui& kit, const std::string& s, double size, int kind, double w) {
  std::vector<size_t> cps = codePoints(s);
  size_t n = cps.size();
  if (n <= 4 || kit.width(s, size, kind) <= w) return s;
  // cps holds each code point's byte offset, so cps[n - m / 2] is where the last m / 2 code points
  // begin.
  auto candidate = [&](size_t m) { return s.substr(0, cps[(m + 1) / 2]) + " \u2026 " + s.substr(cps[n - m / 2]); };
  size_t lo = 4, hi = n - 1;
  while (lo < hi) {
    // mid rounds up so that lo = mid always moves, and the loop ends with lo equal to hi.
    size_t mid = (lo + hi + 1) / 2;
    if (kit.width(candidate(mid), size, kind) <= w) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return candidate(lo);
}

// getline splits paragraphs at line feeds, >> splits words on whitespace, and words are joined
// greedily. Each paragraph pushes its last line, even an empty one.
std::vector<std::string> plainWrap(Ui& kit, const std::string& s, double size, int kind, double w) {
  std::vector<std::string> lines;
  std::istringstream paras(s);
  for (std::string para; std::getline(paras, para);) {
    std::istringstream words(para);
    std::string line;
    for (std::string word; words >> word;) {
      if (!line.empty() && kit.width(line + " " + word, size, kind) > w) {
        lines.push_back(line);
        line = word;
      } else {
        line += (line.empty() ? "" : " ") + word;
      }
    }
    lines.push_back(line);
  }
  return lines;
}

// Appends whole copies until there are at least the bytes asked for, so the result can run past
// them by up to s.size() - 1.
std::string repeat(const std::string& s, size_t bytes) {
  std::string out;
  out.reserve(bytes + s.size());
  while (out.size() < bytes) out += s;
  return out;
}

}  // namespace

TEST(Draw, FitOfAHugeTextIsWhatShows) {
  kitAt ui;
  struct Case {
    const char* what;
    std::string head, middle, tail;
    int kind;
    double size, w;
  };
  const std::vector<Case> cases = {
      {"a path", "/home/player/", "kestrune-build-folder/", "skyreach/game", kindMono, 13, 600},
      {"an output line", "[4/11] ", "Compiling src/engine/render.cpp; ", "done", kindMono, 12, 796},
      {"accents", "\u00dcber ", "w\u00f6rds \u00fcnd m\u00f6r\u00eb \u03b1\u03b2\u03b3 ", "\u00e9nd", kindRegular, 14,
       828},
      {"bad bytes", "ab", "c\xff-\x80\xe2\x82 ", "\xf0yz", kindRegular, 16, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 10 << 20 is 10 MiB of middle, far more than could ever show.
    const std::string huge = c.head + repeat(c.middle, 10 << 20) + c.tail;
    // The same ends around a middle short enough to measure whole.
    const std::string small = c.head + repeat(c.middle, 300 * c.middle.size()) + c.tail;
    std::string got = ui.kit.fit(huge, c.size, c.kind, c.w);
    // Only the ends can show, so fitting the huge text must give what the plain rule gives for the
    // small one.
    EXPECT_EQ(got, plainFit(ui.kit, small, c.size, c.kind, c.w));
    EXPECT_LE(ui.kit.width(got, c.size, c.kind), c.w);
    // The face's shaping cache must stay within 2 MiB after the huge text.
    EXPECT_LE(shapedBytes(ui.kit.face(c.size, c.kind)), 2u << 20);
  }
  // Texts of normal length are fitted exactly as the rule says.
  for (const std::string& s : {std::string(300, 'w'), repeat("/home/player/", 300 * 13)})
    EXPECT_EQ(ui.kit.fit(s, 13, kindMono, 600), plainFit(ui.kit, s, 13, kindMono, 600));
}

TEST(Draw, WrapOfAHugeTextStopsAtTheLinesAsked) {
  kitAt ui;
  // The phrase is 45 bytes long, so this is exactly 300 copies.
  const std::string prose = repeat("the quick brown fox jumps over the lazy dog; ", 300 * 45);
  const std::string word = std::string(10 << 20, 'x');
  struct Case {
    const char* what;
    std::string s;
    size_t most;
    std::vector<std::string> lines;
  };
  std::vector<std::string> proseLines = plainWrap(ui.kit, prose, 16, kindRegular, 828);
  ASSERT_GT(proseLines.size(), 20u);
  // Only the first 18 lines are expected, since each prose case asks for at most 18.
  proseLines.resize(18);
  // A word too long to show is cut to its first 1024 bytes, which is still wider than the window.
  const std::string cut = word.substr(0, 1024);
  const std::vector<Case> cases = {
      {"prose", repeat(prose, 10 << 20), 18, proseLines},
      {"one word", word, 18, {cut}},
      {"words around it", "a " + word + " b\nc", 18, {"a", cut, "b", "c"}},
      {"stops mid-way", "a " + word + " b\nc", 2, {"a", cut}},
      {"line feeds", std::string(10 << 20, '\n'), 3, {"", "", ""}},
      {"nothing asked", "a b", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fifth argument caps the number of lines: 0 gives none, and 10 MiB of line feeds gives 3
    // empty lines.
    EXPECT_EQ(ui.kit.wrap(c.s, 16, kindRegular, 828, c.most), c.lines);
  }
  // Cut or not, the word is wider than any window.
  EXPECT_GT(ui.kit.width(cut, 12, kindRegular), 900);
}

TEST(Draw, ShapedLinesStayBoundedAndRight) {
  kitAt ui;
  double first = ui.kit.width("Build my kestrune", 18, kindBold);
  for (int i = 0; i < 3000; i++) ui.kit.width("line " + std::to_string(i), 18, kindBold);
  // After 3000 distinct lines the cache holds between 256 and 512 of them, and measuring a line
  // again after it has been evicted gives the same width.
  EXPECT_LE(shapedLines(ui.kit.face(18, kindBold)), 512u);
  EXPECT_GE(shapedLines(ui.kit.face(18, kindBold)), 256u);
  EXPECT_EQ(ui.kit.width("Build my kestrune", 18, kindBold), first);
  // Long lines are measured right and never kept; many middling ones are
  // kept up to a bound in bytes.
  const std::string longLine = repeat("Build my kestrune ", 5000);
  size_t kept = shapedLines(ui.kit.face(18, kindBold));
  double once = ui.kit.width(longLine, 18, kindBold);
  EXPECT_EQ(ui.kit.width(longLine, 18, kindBold), once);
  EXPECT_EQ(shapedLines(ui.kit.face(18, kindBold)), kept);
  EXPECT_GT(once, 270 * first);  // 278 times the phrase
  // Two hundred lines of about 1000 bytes each push the cache to its byte bound, which must keep
  // it between 512 KiB and 2 MiB.
  for (int i = 0; i < 200; i++) ui.kit.width(std::to_string(i) + std::string(1000, 'w'), 18, kindBold);
  EXPECT_LE(shapedBytes(ui.kit.face(18, kindBold)), 2u << 20);
  EXPECT_GE(shapedBytes(ui.kit.face(18, kindBold)), 512u << 10);
  EXPECT_EQ(ui.kit.width("Build my kestrune", 18, kindBold), first);
  // A fresh face of the same device size (nothing cached) measures the same.
  ui.kit.k = 2;
  EXPECT_DOUBLE_EQ(ui.kit.width("Build my kestrune", 9, kindBold), first / 2);
}

TEST(Draw, FaceCacheSharesQuarterPixels) {
  struct Case {
    double k;
    double first;
    double second;
    int kind2;
    bool shared;
  };
  // At k 1.5, 13 and 13.1 are 19.5 and 19.65 device pixels and share a face, while 13.2 is 19.8
  // and gets its own. At k 2, 15.12 is 30.24 and shares with 30. Faces of different kinds never
  // share.
  const Case cases[] = {
      {1, 14, 14.1, kindRegular, true},   {1, 14, 14.25, kindRegular, false},  {1, 14, 14, kindBold, false},
      {1.5, 13, 13.1, kindRegular, true}, {1.5, 13, 13.2, kindRegular, false}, {2, 15, 15.12, kindRegular, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.k) + ": " + std::to_string(c.first) + " and " + std::to_string(c.second));
    kitAt ui(c.k);
    Face& one = ui.kit.face(c.first, kindRegular);
    Face& two = ui.kit.face(c.second, c.kind2);
    EXPECT_EQ(&one == &two, c.shared);
    EXPECT_EQ(ui.kit.faces.size(), c.shared ? 1u : 2u);
    // The face made first sets the size.
    EXPECT_EQ(facePixels(two), (c.shared ? c.first : c.second) * c.k);
  }
}

TEST(Draw, SubAreaCutsDrawing) {
  auto c = newCairoCanvas(100, 100);
  c->FillRect(0, 0, 100, 100, bg);
  // The sub-area covers canvas pixels 20 to 49 both ways. The fill and the circle at (80, 80)
  // reach the canvas only inside it.
  auto sub = c->Sub(20, 20, 30, 30);
  sub->FillRect(0, 0, 100, 100, good);
  sub->FillCircle(80, 80, 10, good);
  EXPECT_EQ(hex(pixel(*c, 19, 25)), hex(bg));
  EXPECT_EQ(hex(pixel(*c, 20, 20)), hex(good));
  EXPECT_EQ(hex(pixel(*c, 49, 49)), hex(good));
  EXPECT_EQ(hex(pixel(*c, 50, 30)), hex(bg));
  EXPECT_EQ(hex(pixel(*c, 80, 80)), hex(bg));
  // A sub-area of a sub-area stays within both.
  auto inner = sub->Sub(40, 40, 20, 20);
  inner->FillRect(0, 0, 100, 100, bad);
  EXPECT_EQ(hex(pixel(*c, 45, 45)), hex(bad));
  EXPECT_EQ(hex(pixel(*c, 39, 45)), hex(good));
  EXPECT_EQ(hex(pixel(*c, 55, 55)), hex(bg));
}

TEST(Draw, FontSourceRejectsWhatIsNoFont) {
  // Bytes that are not a font are refused with a message that begins "font: ".
  auto src = newFontSource("not a font at all", kindRegular);
  ASSERT_FALSE(src.ok());
  EXPECT_THAT(src.error().message(), ::testing::StartsWith("font: "));
}
