#include "progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

// Feeds the meter bytes at a steady pace per step from t0 and gives its rate.
struct feed {
  rateMeter::clock::duration every;
  uint64_t perStep;
  int steps;
};

double rateAfter(rateMeter& m, rateMeter::clock::time_point& t, uint64_t& bytes, const std::vector<feed>& feeds) {
  for (const feed& f : feeds) {
    for (int i = 0; i < f.steps; i++) {
      t += f.every;
      bytes += f.perStep;
      m.add(t, bytes);
    }
  }
  return m.rate();
}

}  // namespace

TEST(RateMeter, FollowsTheLastSeconds) {
  struct Case {
    const char* what;
    std::vector<feed> feeds;
    double want;  // bytes a second; -1 not known
  };
  const std::vector<Case> cases = {
      {"nothing yet", {}, -1},
      {"a moment is too short to tell", {{100ms, 1000, 4}}, -1},
      {"half a second is enough", {{100ms, 1000, 5}}, 10'000},
      {"steady", {{250ms, 250'000, 40}}, 1'000'000},
      // Pieces closer together than the meter keeps still count in full.
      {"many small pieces", {{10ms, 100, 300}}, 10'000},
      // Ten seconds at 1 MB/s, then six at 3 MB/s: the last window alone counts,
      // not the 1.75 MB/s since the start.
      {"speeding up", {{250ms, 250'000, 40}, {250ms, 750'000, 24}}, 3'000'000},
      // A stall brings the rate down to nothing, though much arrived before it.
      {"stalled", {{250ms, 250'000, 40}, {1s, 0, 6}}, 0},
  };
  for (const Case& c : cases) {
    rateMeter m;
    auto t = rateMeter::clock::time_point{} + 1h;
    uint64_t bytes = 0;
    m.add(t, 0);
    double got = rateAfter(m, t, bytes, c.feeds);
    if (c.want < 0) {
      EXPECT_EQ(got, -1) << c.what;
    } else {
      EXPECT_NEAR(got, c.want, c.want * 0.01 + 1) << c.what;
    }
  }
}

TEST(RateMeter, ANewDownloadIsANewMeter) {
  // Bytes going backwards (a count that was reset) never give a negative rate.
  rateMeter m;
  auto t = rateMeter::clock::time_point{} + 1h;
  m.add(t, 5'000'000);
  m.add(t + 1s, 0);
  EXPECT_EQ(m.rate(), 0);
}

TEST(FetchShare, EachSourceItsPart) {
  struct Case {
    fetchView f;
    double want;
  };
  using enum fetchStage;
  const Case cases[] = {
      {{none, 0, 1, 10, 100, -1}, 0},
      {{downloading, 0, 1, 0, 100, -1}, 0},
      {{downloading, 0, 1, 50, 100, -1}, 0.375},
      {{downloading, 0, 1, 100, 100, -1}, 0.75},
      // More than was announced fills no more than the download's part.
      {{downloading, 0, 1, 150, 100, -1}, 0.75},
      // Of an unknown size, the download holds at its start.
      {{downloading, 0, 1, 5'000'000, -1, 1000}, 0},
      {{unpacking, 0, 1, 0, 200, -1}, 0.75},
      {{unpacking, 0, 1, 100, 200, -1}, 0.875},
      {{unpacking, 0, 1, 200, 200, -1}, 1},
      {{unpacking, 0, 1, 0, 0, -1}, 1},
      // The second of two sources starts half way.
      {{downloading, 1, 2, 0, 100, -1}, 0.5},
      {{downloading, 1, 2, 50, 100, -1}, 0.6875},
      {{unpacking, 1, 2, 10, 10, -1}, 1},
      // No sources or a source past the last never fill more than all.
      {{downloading, 0, 0, 50, 100, -1}, 0},
      {{unpacking, 5, 2, 10, 10, -1}, 1},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(fetchShare(c.f), c.want) << static_cast<int>(c.f.stage) << " " << c.f.source << "/" << c.f.sources
                                              << " " << c.f.done << "/" << c.f.total;
}

TEST(FetchText, ByStage) {
  using enum fetchStage;
  EXPECT_EQ(fetchText({none, 0, 1, 10, 100, 5}), "");
  EXPECT_EQ(fetchText({downloading, 0, 1, 12'400'000, 48'000'000, 3'100'000}), "12.4 of 48.0 MB \u00B7 3.1 MB/s");
  EXPECT_EQ(fetchText({downloading, 0, 1, 12'400'000, -1, -1}), "12.4 MB");
  EXPECT_EQ(fetchText({unpacking, 0, 1, 1234, 21000, -1}), "1,234 of 21,000 files");
}

TEST(BuildShare, FetchThenStepsInOneBar) {
  using enum fetchStage;
  struct Case {
    fetchView f;
    bool fetched;
    int64_t step, steps;
    double want;
  };
  const Case cases[] = {
      {{}, false, 0, 0, 0},
      {{downloading, 0, 1, 50, 100, -1}, false, 0, 0, fetchPart * 0.375},
      {{unpacking, 0, 1, 200, 200, -1}, false, 0, 0, fetchPart},
      // Fetched, before the setup's first step line and at its first step.
      {{}, true, 0, 0, fetchPart},
      {{}, true, 1, 10, fetchPart},
      {{}, true, 6, 11, fetchPart + (1 - fetchPart) * 5 / 11},
      {{}, true, 12, 11, 1},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(buildShare(c.f, c.fetched, c.step, c.steps), c.want) << c.step << "/" << c.steps;
}

TEST(TimeLeft, OnlyForAMovingDownloadOfKnownSize) {
  using enum fetchStage;
  const std::pair<fetchView, std::string> cases[] = {
      {{downloading, 0, 1, 0, 100'000'000, 1'000'000}, "about 2 min left"},
      {{downloading, 0, 1, 40'000'000, 100'000'000, 1'000'000}, "about 1 min left"},
      {{downloading, 0, 1, 41'000'000, 100'000'000, 1'000'000}, "less than a minute left"},
      // Unknown size, rate or stage, or nothing left: nothing to promise.
      {{downloading, 0, 1, 10, -1, 1'000'000}, ""},
      {{downloading, 0, 1, 10, 100, -1}, ""},
      {{downloading, 0, 1, 100, 100, 5}, ""},
      {{unpacking, 0, 1, 10, 100, 5}, ""},
  };
  for (const auto& [f, want] : cases) EXPECT_EQ(timeLeft(f), want) << f.done << "/" << f.total;
}
