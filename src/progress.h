// How far the fetching of a build's sources has come, as the work screen
// shows it: bytes arrived and their rate while an archive downloads, files
// written while it unpacks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace kestrune {

enum class fetchStage { none, downloading, unpacking };

struct fetchView {
  fetchStage stage = fetchStage::none;
  size_t source = 0;   // which repository, from 0
  size_t sources = 0;  // of how many
  uint64_t done = 0;   // bytes arrived, or files unpacked
  int64_t total = -1;  // bytes announced, or files to unpack; -1 when not known
  double rate = -1;    // bytes a second over the last few seconds; -1 when not known yet
  bool operator==(const fetchView&) const = default;
};

// "12.4 of 48.0 MB · 3.1 MB/s" or "1,234 of 21,000 files"; empty when nothing is fetched.
std::string fetchText(const fetchView& f);

// The share of the progress bar the fetching has filled, 0 to 1: each
// repository an equal part, of which the download takes the first three
// quarters and the unpacking the last.
double fetchShare(const fetchView& f);

// The part of the whole build's bar that fetching the sources fills; the
// setup's finished steps fill the rest.
inline constexpr double fetchPart = 0.2;

// The whole build's bar, 0 to 1: fetchPart of fetchShare(f) while the sources
// come, then fetchPart and the setup's finished steps (step - 1 of steps) in
// the rest. fetched tells that the sources are all there.
double buildShare(const fetchView& f, bool fetched, int64_t step, int64_t steps);

// "about 2 min left" while a download of known size moves; empty otherwise.
std::string timeLeft(const fetchView& f);

// A download's speed over the last window of time, so that it follows a
// connection that speeds up or stalls instead of settling on the average
// since the start.
class rateMeter {
public:
  using clock = std::chrono::steady_clock;
  explicit rateMeter(clock::duration window = std::chrono::seconds(5)) : window_(window) {}

  // bytes have arrived in all by t.
  void add(clock::time_point t, uint64_t bytes);
  // Bytes a second over the window; -1 until the samples span half a second.
  double rate() const;

private:
  struct sample {
    clock::time_point t;
    uint64_t bytes;
  };
  clock::duration window_;
  std::deque<sample> samples_;
};

}  // namespace kestrune
