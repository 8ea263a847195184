/*
 * Turns byte and file counts into text for the player. sizeText and spaceText share scale, which
 * divides by 1024 until the value falls below 1024 or the unit table ends. arrivedText uses
 * decimal units instead: it picks kilobytes or megabytes once, by the larger of done and total, so
 * both numbers share a unit, then picks the rate's unit on its own.
 */
#include "sizes.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kestrune {

namespace {

struct scaled {
  double value;
  size_t unit;  // 0 for bytes
};

// bytes in the largest of units steps of 1024 that keeps the value at 1 or more.
scaled scale(uint64_t bytes, size_t units) {
  scaled s{static_cast<double>(bytes), 0};
  // Stopping at units - 1 keeps the index inside the table; 1536 bytes gives 1.5 in unit 1.
  while (s.value >= 1024 && s.unit + 1 < units) {
    s.value /= 1024;
    s.unit++;
  }
  return s;
}

// Decimal kilobytes while they round to fewer than a thousand, else megabytes.
bool inKilo(uint64_t bytes) { return std::round(static_cast<double>(bytes) / 1e3) < 1000; }

std::string decimal(uint64_t bytes, bool kilo) {
  return kilo ? fmt::format("{:.0f}", static_cast<double>(bytes) / 1e3)
              : fmt::format("{:.1f}", static_cast<double>(bytes) / 1e6);
}

}  // namespace

std::string sizeText(uint64_t bytes) {
  static const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  scaled s = scale(bytes, std::size(units));
  std::string n = s.unit == 0 ? std::to_string(bytes) : fmt::format("{:.1f}", s.value);
  // 1048576 bytes formats as "1.0" and ends as "1 MiB".
  if (n.ends_with(".0")) n.resize(n.size() - 2);
  return n + " " + units[s.unit];
}

std::string spaceText(uint64_t bytes) {
  static const char* units[] = {"bytes", "KB", "MB", "GB", "TB"};
  scaled s = scale(bytes, std::size(units));
  return s.unit == 0 ? fmt::format("{} bytes", bytes) : fmt::format("{:.1f} {}", s.value, units[s.unit]);
}

std::string countText(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); i++) {
    // A comma goes before each digit that has a multiple of three digits from it to the end:
    // "21000" becomes "21,000".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string arrivedText(uint64_t done, int64_t total, double rate) {
  bool known = total >= 0;
  // With done 900000 and total 1200000, 1200 kB rounds to 1000 or more, so both are megabytes:
  // "0.9 of 1.2 MB".
  bool kilo = inKilo(known ? std::max(done, static_cast<uint64_t>(total)) : done);
  std::string s = decimal(done, kilo);
  if (known) s += " of " + decimal(static_cast<uint64_t>(total), kilo);
  s += kilo ? " kB" : " MB";
  if (rate >= 0 && std::isfinite(rate)) {
    // The rate is capped at 1e15 before rounding, so huge rates stay in range of uint64_t.
    auto perSecond = static_cast<uint64_t>(std::llround(std::min(rate, 1e15)));
    bool rateKilo = inKilo(perSecond);
    s += " \u00B7 " + decimal(perSecond, rateKilo) + (rateKilo ? " kB/s" : " MB/s");
  }
  return s;
}

std::string unpackedText(uint64_t done, uint64_t total) {
  return countText(done) + " of " + countText(total) + (total == 1 ? " file" : " files");
}

}  // namespace kestrune
