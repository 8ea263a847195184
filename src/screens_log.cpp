// The build log inside the launcher: the whole file, read a page at a time,
// scrolled by the wheel, the keys and the right stick.
#include "screens_log.h"

#include <algorithm>

#include "draw.h"

namespace kestrune {

namespace {

constexpr colour logBox = rgb(0x0A0C11);
constexpr double boxY = 170, rowH = 16.5;

}  // namespace

int64_t logRows(bool saying) { return saying ? 17 : 19; }

int64_t logFirst(int64_t top, int64_t total, int64_t rows) {
  int64_t most = std::max<int64_t>(0, total - rows);
  return top < 0 ? most : std::min(top, most);
}

logAction drawLogScreen(Ui& kit, Canvas& dst, const logView& v) {
  logAction asked;
  kit.text(dst, "Build log", 36, 110, 24, kindBold, ink);
  kit.text(dst, kit.fit(v.path, 13, kindMono, 620), 36, 144, 13, kindMono, dim);
  // A message takes the box's last two rows: it stands on a line of its own.
  const int64_t rows = logRows(v.saying);
  const double boxH = v.saying ? 306 : 336;
  int64_t total = v.total;
  int64_t most = std::max<int64_t>(0, total - rows);
  int64_t first = v.first;

  // The box takes the focus: the arrows, pages, Home and End scroll it.
  if (int64_t by = kit.pane(dst, 36, boxY, 828, boxH, rows); by != 0) {
    int64_t to = std::clamp(first + by, int64_t{0}, most);
    // Back at the end, lines that come follow again.
    asked.top = to >= most ? -1 : to;
  }
  if (!kit.targets.empty() && kit.targets.back().keeps) kit.targets.back().is = role::lead;
  kit.round(dst, 36, boxY, 828, boxH, 8, logBox);
  for (size_t i = 0; i < v.lines.size() && i < static_cast<size_t>(rows); i++)
    kit.text(dst, kit.fit(v.lines[i], 12, kindMono, 796), 52, boxY + 12 + rowH * static_cast<double>(i), 12, kindMono,
             dim);
  if (total == 0) kit.text(dst, "The log is empty.", 52, boxY + 12, 12, kindMono, dim);
  // Where the box stands in the whole log.
  if (total > rows) {
    double inner = boxH - 16, size = std::max(12.0, inner * static_cast<double>(rows) / static_cast<double>(total));
    double at = static_cast<double>(first) / static_cast<double>(most);
    kit.round(dst, 852, boxY + 8 + (inner - size) * at, 4, size, 2, edge);
  }
  std::string where = total == 0 ? std::string()
                                 : "Lines " + std::to_string(first + 1) + "\u2013" +
                                       std::to_string(std::min(first + rows, total)) + " of " + std::to_string(total);
  kit.text(dst, where, 864 - kit.width(where, 13, kindRegular), 144, 13, kindRegular, dim);

  if (kit.button(dst, 36, 518, 160, 40, "Back", false, true, role::back)) asked.press = logPress::back;
  if (kit.button(dst, 664, 518, 200, 40, "Open it elsewhere", false, true)) asked.press = logPress::open;
  return asked;
}

}  // namespace kestrune
