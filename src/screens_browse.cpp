// The folder browser's screen: the places on the left, the shown folder's
// subfolders on the right, and the choice at the foot.
#include "screens_browse.h"

#include <algorithm>

#include "draw.h"

namespace kestrune {

namespace {

constexpr double listX = 256, listY = 176, listW = 608, rowH = 30;
constexpr size_t rows = 10;

}  // namespace

browseAction drawBrowseScreen(Ui& kit, Canvas& dst, const browseView& v) {
  browseAction asked;
  browseList& b = asked.list;
  b = v.list;
  auto press = [&](browseKind k, std::string path = {}) {
    asked.kind = k;
    asked.path = std::move(path);
  };
  kit.text(dst, kit.fit(v.caption, 22, kindBold, 828), 36, 110, 22, kindBold, ink);
  kit.text(dst, kit.fit(v.dir, 13, kindMono, 828), 36, 144, 13, kindMono, dim);

  // The places: where a player most likely starts.
  double py = listY;
  for (size_t i = 0; i < v.places.size() && py + 34 <= listY + rows * rowH; i++, py += 40) {
    const place& p = v.places[i];
    if (kit.button(dst, 36, py, 200, 34, kit.fit(p.name, 15, kindRegular, 184), false, true, role::plain,
                   Ui::name("place", i)))
      press(browseKind::place, p.path);
  }

  // The list: one focus stop that keeps the arrows; A or a click opens a
  // folder, typed letters find one.
  kestrune::rect box{static_cast<int64_t>(listX), static_cast<int64_t>(listY), static_cast<int64_t>(listX + listW),
                     static_cast<int64_t>(listY + rows * rowH)};
  uint64_t listID = Ui::name("folders", 0);
  if (kit.ringed(listID)) kit.ring(dst, listX, listY, listW, rows * rowH, 8);
  kit.round(dst, listX, listY, listW, rows * rowH, 8, panel);
  spot s = kit.hot(box, role::lead, listID);
  kit.keep();
  if (!kit.targets.empty() && kit.targets.back().id == listID) kit.targets.back().label = "Open the folder";
  size_t n = v.names.size();
  int64_t to = kit.grid(static_cast<int64_t>(b.sel), static_cast<int64_t>(n), 1, rows, false);
  if (to >= 0) b.sel = static_cast<size_t>(to);
  if (kit.focus() == listID)
    if (std::string want = kit.search(b.seek, v.now); !want.empty()) {
      int64_t found =
          seeker::find(want, static_cast<int64_t>(n), [&](int64_t j) { return v.names[static_cast<size_t>(j)]; });
      if (found >= 0) b.sel = static_cast<size_t>(found);
    }
  // The wheel over the list scrolls it; the cursor's row stays in view otherwise.
  if (double by = kit.scrollArea(box, listID, 3); by != 0) {
    b.top = by < 0 ? (b.top > static_cast<size_t>(-by) ? b.top - static_cast<size_t>(-by) : 0)
                   : b.top + static_cast<size_t>(by);
  } else {
    if (b.sel < b.top) b.top = b.sel;
    if (b.sel >= b.top + rows) b.top = b.sel - rows + 1;
  }
  b.top = std::min(b.top, n > rows ? n - rows : 0);
  if (s.press) {
    // A click opens the row under it; A opens the row of the list's cursor.
    auto [x, y] = kit.cursor();
    if (box.contains(x, y) && !s.byKey) {
      size_t row = b.top + static_cast<size_t>((y - box.t) / rowH);
      if (row < n) {
        b.sel = row;
        press(browseKind::enter);
      }
    } else {
      press(browseKind::enter);
    }
  }
  if (!v.error.empty()) {
    for (const std::string& line : kit.wrap(v.error, 15, kindRegular, listW - 32, 3))
      kit.text(dst, line, listX + 16, listY + 14, 15, kindRegular, bad);
  } else if (n == 0) {
    kit.text(dst, "No folders in here.", listX + 16, listY + 14, 15, kindRegular, dim);
  }
  for (size_t i = b.top; i < n && i < b.top + rows; i++) {
    double y = listY + rowH * static_cast<double>(i - b.top);
    if (i == b.sel) kit.round(dst, listX + 4, y + 2, listW - 8, rowH - 4, 6, edge);
    kit.text(dst, kit.fit(v.names[i], 15, kindRegular, listW - 40), listX + 16, y + 6, 15, kindRegular,
             i == b.sel ? ink : dim);
  }

  // B goes up; at the top of a drive it goes back without a folder.
  bool canUp = v.canUp;
  if (kit.button(dst, 36, 530, 120, 40, "Up", false, canUp, canUp ? role::back : role::plain)) press(browseKind::up);
  if (kit.button(dst, 168, 530, 120, 40, "Cancel", false, true, canUp ? role::plain : role::back))
    press(browseKind::cancel);
  if (kit.button(dst, 634, 522, 230, 50, "Use this folder", true, v.error.empty(), role::aux)) press(browseKind::use);
  return asked;
}

}  // namespace kestrune
