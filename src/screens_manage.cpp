// Looking after a build from the ready screen: checking its files against
// what was unpacked, and taking it away after a question that names what
// goes and its size. Both run in the background.
#include <memory>

#include "app.h"
#include "draw.h"
#include "fatal.h"
#include "removal.h"
#include "sizes.h"
#include "text.h"
#include "tree_index.h"

namespace kestrune {

void App::askRemove() {
  if (run.running()) {
    say("A build is running: the build can be removed once it has stopped.", tone::bad);
    return;
  }
  if (auto why = removalRefused(port)) {
    say(*why, tone::bad);
    return;
  }
  removeAsk.clear();
  removing = false;
  scr = screenRemove;
  // Measuring gigabytes takes a while: the question shows once it is known.
  // The question belongs to this showing of the screen only (the screen's
  // visit is counted when it is drawn, which may come after the answer).
  auto copy = std::make_shared<Port>(port);
  uint64_t asked = ++removeAsked;
  tasks.run([this, copy, asked](std::stop_token) {
    treeTally t = measureBuild(*copy);
    ui([this, copy, asked, bytes = t.bytes] {
      if (asked == removeAsked && scr == screenRemove) removeAsk = removeQuestion(*copy, bytes);
    });
  });
}

void App::removeNow() {
  if (removing || run.running()) return;
  removing = true;
  auto copy = std::make_shared<Port>(port);
  uint64_t at = visit;
  tasks.run([this, copy, at](std::stop_token) {
    removal r = removeBuild(*copy);
    ui([this, copy, at, r = std::move(r)] {
      removing = false;
      // The record of the build goes with it, whichever screen is on show now,
      // unless another port has been loaded meanwhile.
      bool same = copy->m.name() == port.m.name() && copy->st.Root == port.st.Root;
      if (same && !r.refused && copy->st.Built.empty() && !port.st.Built.empty()) {
        port.st.Built.clear();
        port.save();
      }
      if (same) port.findLaunchers();
      note("removal: {}", r.text());
      if (at != visit) return;
      if (!r.refused) scr = screenStart;
      say(r.text(), r.complete() ? tone::good : tone::bad);
    });
  });
}

void App::checkFiles() {
  if (check) {
    check->stop.request_stop();
    return;
  }
  if (run.running()) {
    say("A build is running: check the files once it has stopped.", tone::bad);
    return;
  }
  repairOffered = false;
  auto c = std::make_shared<fileCheck>();
  check = c;
  std::string dest = port.repoDir();
  uint64_t at = visit;
  tasks.run([this, c, dest, at](std::stop_token token) {
    std::stop_callback closing(token, [c] { c->stop.request_stop(); });
    auto idx = loadIndex(dest);
    std::optional<Result<treeCheck>> got;
    if (idx)
      got = checkTree(c->stop.get_token(), dest, *idx, [c](uint64_t done, uint64_t total) {
        c->done = done;
        c->total = total;
      });
    ui([this, c, at, had = idx.has_value(), got = std::move(got)] {
      if (check == c) check.reset();
      std::string text;
      tone t = tone::bad;
      bool repair = false;
      if (!had) {
        text = "This build has no record of its files to check them against: the next build makes one.";
      } else if (!*got && got->error().kind() == kCancelled) {
        text = "Stopped checking the files.";
        t = tone::notice;
      } else if (!*got) {
        text = "Could not check the files: " + got->error().hint();
      } else if ((*got)->clean()) {
        text = "All " + countText((*got)->checked) + " files are as they were unpacked.";
        t = tone::good;
      } else {
        const treeCheck& r = **got;
        auto files = [](size_t n, const char* how) { return countText(n) + (n == 1 ? " file " : " files ") + how; };
        std::string what = !r.missing.empty() ? files(r.missing.size(), "missing") : "";
        if (!r.changed.empty()) what += (what.empty() ? "" : " and ") + files(r.changed.size(), "changed");
        std::string first = !r.missing.empty() ? r.missing.front() : r.changed.front();
        text = upperFirst(what) + " (the first: " + first + "). Repair them with a rebuild.";
        repair = true;
      }
      note("check of the files: {}", text);
      if (at != visit) return;
      repairOffered = repair;
      say(text, t);
    });
  });
}

void App::drawRemove(Canvas& dst) {
  kit.text(dst, "Remove this build", 36, 120, 24, kindBold, ink);
  std::string ask = removing ? "Removing the build\u2026" : removeAsk.empty() ? "Measuring the build\u2026" : removeAsk;
  std::vector<std::string> lines = kit.wrap(ask, 17, kindRegular, 828, 6);
  for (size_t i = 0; i < lines.size(); i++) kit.text(dst, lines[i], 36, 170 + 26.0 * i, 17, kindRegular, ink);
  kit.text(dst, kit.fit("Its folder: " + port.repoDir(), 14, kindRegular, 828), 36, 340, 14, kindRegular, dim);
  kit.text(dst, "Shortcuts and Steam entries made for it go too; close Steam first.", 36, 366, 14, kindRegular, dim);
  bool ready = !removeAsk.empty() && !removing;
  // Keeping it is what Start and the first press of A do.
  if (kit.button(dst, 36, 518, 160, 40, "Keep it", true, !removing, role::back))
    kit.after([this] { scr = port.launchers.empty() ? screenStart : screenDone; });
  if (kit.button(dst, 634, 510, 230, 54, "Remove it", false, ready)) kit.after([this] { removeNow(); });
}

}  // namespace kestrune
