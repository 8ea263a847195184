// The question before a build is taken away: what goes, its size, and the
// choice between keeping it and removing it. The measuring and the removal
// run in the background; this screen shows where they are.
#include "screens_manage.h"

#include <vector>

#include "draw.h"

namespace kestrune {

removeAction drawRemoveScreen(Ui& kit, Canvas& dst, const removeView& v) {
  removeAction asked = removeAction::none;
  kit.text(dst, "Remove this build", 36, 120, 24, kindBold, ink);
  std::string ask = v.removing ? "Removing the build\u2026" : v.ask.empty() ? "Measuring the build\u2026" : v.ask;
  std::vector<std::string> lines = kit.wrap(ask, 17, kindRegular, 828, 6);
  for (size_t i = 0; i < lines.size(); i++) kit.text(dst, lines[i], 36, 170 + 26.0 * i, 17, kindRegular, ink);
  kit.text(dst, kit.fit("Its folder: " + v.dir, 14, kindRegular, 828), 36, 340, 14, kindRegular, dim);
  kit.text(dst, "Shortcuts and Steam entries made for it go too; close Steam first.", 36, 366, 14, kindRegular, dim);
  bool ready = !v.ask.empty() && !v.removing;
  // Keeping it is what Start and the first press of A do.
  if (kit.button(dst, 36, 518, 160, 40, "Keep it", true, !v.removing, role::back)) asked = removeAction::keep;
  if (kit.button(dst, 634, 510, 230, 54, "Remove it", false, ready)) asked = removeAction::remove;
  return asked;
}

}  // namespace kestrune
