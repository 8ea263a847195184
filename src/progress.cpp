#include "progress.h"

#include <algorithm>
#include <cmath>

#include "sizes.h"

namespace kestrune {

namespace {

// Kept samples lie at least this far apart: closer ones add nothing but memory.
constexpr auto sampleEvery = std::chrono::milliseconds(100);
// Less time than this says little about a connection's speed.
constexpr auto shortest = std::chrono::milliseconds(500);

}  // namespace

std::string fetchText(const fetchView& f) {
  switch (f.stage) {
    case fetchStage::downloading: return arrivedText(f.done, f.total, f.rate);
    case fetchStage::unpacking: return unpackedText(f.done, static_cast<uint64_t>(std::max<int64_t>(f.total, 0)));
    case fetchStage::none: break;
  }
  return "";
}

double fetchShare(const fetchView& f) {
  if (f.stage == fetchStage::none || f.sources == 0) return 0;
  double part = 0;
  if (f.total > 0) part = std::min(1.0, static_cast<double>(f.done) / static_cast<double>(f.total));
  // A download of unknown size holds its share until the unpacking starts.
  double within = f.stage == fetchStage::downloading ? 0.75 * part : 0.75 + 0.25 * (f.total == 0 ? 1 : part);
  return std::clamp((static_cast<double>(std::min(f.source, f.sources - 1)) + within) / static_cast<double>(f.sources),
                    0.0, 1.0);
}

double buildShare(const fetchView& f, bool fetched, int64_t step, int64_t steps) {
  if (!fetched) return fetchPart * fetchShare(f);
  double done = steps > 0 ? std::clamp(static_cast<double>(step - 1) / static_cast<double>(steps), 0.0, 1.0) : 0;
  return fetchPart + (1 - fetchPart) * done;
}

std::string timeLeft(const fetchView& f) {
  if (f.stage != fetchStage::downloading || f.total <= 0 || f.rate <= 0) return "";
  uint64_t total = static_cast<uint64_t>(f.total);
  if (f.done >= total) return "";
  double seconds = static_cast<double>(total - f.done) / f.rate;
  if (seconds < 60) return "less than a minute left";
  // Rounded up: "about 1 min left" with 70 seconds to go would promise too much.
  return "about " + std::to_string(static_cast<int64_t>(std::ceil(seconds / 60))) + " min left";
}

void rateMeter::add(clock::time_point t, uint64_t bytes) {
  // The newest sample always holds the latest count; the ones before it lie apart.
  if (samples_.size() >= 2 && t - samples_[samples_.size() - 2].t < sampleEvery) {
    samples_.back() = {t, bytes};
  } else {
    samples_.push_back({t, bytes});
  }
  // The oldest kept sample is the last one at or before the window's start.
  while (samples_.size() > 2 && samples_[1].t <= t - window_) samples_.pop_front();
}

double rateMeter::rate() const {
  if (samples_.size() < 2) return -1;
  const sample& a = samples_.front();
  const sample& b = samples_.back();
  if (b.t - a.t < shortest) return -1;
  double seconds = std::chrono::duration<double>(b.t - a.t).count();
  return static_cast<double>(b.bytes - std::min(a.bytes, b.bytes)) / seconds;
}

}  // namespace kestrune
