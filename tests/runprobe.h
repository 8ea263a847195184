// Reaches a BuildRun's private parts, for tests and benchmarks that feed its
// output or end it by hand, with no build task running.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "build_run.h"

namespace kestrune {

struct buildRunProbe {
  static void out(BuildRun& r, std::string_view s) { r.out(s, nullptr); }
  static void finish(BuildRun& r, int64_t code) { r.finish(code, nullptr); }
  static Status fetchSource(BuildRun& r, const job& j, size_t i) { return r.fetchSource(j, i, nullptr); }
  // The fields themselves, unlocked: only while no task of r runs.
  static buildView& fields(BuildRun& r) { return r.v_; }
  static std::function<void()>& stop(BuildRun& r) { return r.stop_; }
  static std::shared_ptr<term::Proc>& proc(BuildRun& r) { return r.proc_; }
};

}  // namespace kestrune
