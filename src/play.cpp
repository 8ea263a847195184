// What the buttons do outside the window: start a launcher, make desktop and
// Steam shortcuts, open a folder, file or address; and the quoting of a
// desktop entry's values.
#include "play.h"

#include <algorithm>
#include <cstdlib>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "actions.h"
#include "embedded.h"
#include "fatal.h"
#include "glob.h"
#include "paths.h"
#include "screens_result.h"
#include "shortcuts.h"
#include "state.h"
#include "system.h"
#include "term/hidden.h"
#include "text.h"

namespace kestrune {

namespace {

// For each launcher, a shortcut named after it (without its extension) on
// the Desktop, working in the launcher's folder.
const char* const shortcutScript =
    "$d = [Environment]::GetFolderPath('Desktop'); foreach ($t in $env:TARGETS -split '[|]') { $s = (New-Object "
    "-ComObject WScript.Shell).CreateShortcut((Join-Path $d ([IO.Path]::GetFileNameWithoutExtension($t) + "
    "'.lnk'))); $s.TargetPath = $t; $s.WorkingDirectory = Split-Path $t; $s.Save() }";

// The file name without the extension that findLaunchers went by.
std::string displayName(const std::string& path) {
  std::string base = baseOf(path);
  size_t dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

// The shortcuts name the launcher's icon; where no package has installed it
// for everyone, it goes into the player's own icon theme. Failures only
// leave the shortcuts with the desktop's stand-in icon. Returns the icon's file.
std::string ensureIcon() {
  std::string list = env("XDG_DATA_DIRS");
  if (list.empty()) list = "/usr/local/share:/usr/share";
  const std::string rel = "icons/hicolor/256x256/apps/kestrune-launcher.png";
  for (size_t at = 0; at <= list.size();) {
    size_t end = std::min(list.find(':', at), list.size());
    std::string dir = list.substr(at, end - at);
    if (!dir.empty() && fileExists(join(dir, rel))) return join(dir, rel);
    at = end + 1;
  }
  std::string path = join(dataHome(), rel);
  makeDirs(dirOf(path), 0755);
  if (writeFileAtomic(path, std::string(iconPNG()), 0644)) return {};
  return path;
}

}  // namespace

std::optional<std::string> startGame(Tasks& tasks, const std::string& path, report failed) {
  if (windows) {
    tasks.run([path, failed = std::move(failed)](std::stop_token) {
      if (auto err = shellOpen(path, dirOf(path))) failed("Could not start it: " + err->message(), tone::bad);
    });
    return std::nullopt;
  }
  auto wait = startScript(path);
  if (!wait) return "Could not start it: " + wait.error().message();
  tasks.run(std::move(*wait));
  return std::nullopt;
}

void makeShortcuts(const std::string& name, const std::vector<std::string>& launchers, const report& said) {
  if (windows) {
    std::string targets;
    for (const std::string& l : launchers) targets += (targets.empty() ? "" : "|") + l;
    auto err = term::Command("powershell", {"-NoProfile", "-Command", shortcutScript}).Env("TARGETS", targets).Run();
    if (err) {
      said("Could not make the shortcuts: " + err->message(), tone::bad);
    } else {
      said("The shortcuts are on your desktop.", tone::good);
    }
  } else {
    std::vector<std::string> dirs{applicationsFolder()};
    if (std::string d = desktopFolder(); !d.empty()) dirs.push_back(d);
    ensureIcon();
    std::vector<std::string> names;
    for (const std::string& l : launchers) names.push_back(displayName(l));
    // Launchers whose names give one slug get entries of their own.
    std::vector<std::string> files = desktopFileNames(name, names);
    for (size_t i = 0; i < launchers.size(); i++) {
      const std::string& l = launchers[i];
      // The same text that a removal recognises as the launcher's own.
      std::string entry = desktopEntry(l);
      for (const std::string& dir : dirs) {
        makeDirs(dir, 0755);
        if (auto err = writeFileAtomic(join(dir, files[i]), entry, 0755)) {
          said("Could not make the shortcuts: " + err->message(), tone::bad);
          return;
        }
      }
    }
    said("The shortcuts are in your applications menu and on the desktop.", tone::good);
  }
}

void addSteamShortcuts(Tasks& tasks, const std::string& title, const std::vector<std::string>& launchers, report said) {
  // Steam takes its icons from image files or, on Windows, from a program's own.
  std::string icon = windows ? selfPath() : ensureIcon();
  std::vector<shortcut> add;
  for (const std::string& l : launchers) {
    // One script is the port itself; with several, each keeps the name its
    // play button shows, unless that is the title already.
    std::string own = playLabel(l).substr(5), name = title.empty() ? own : title;
    if (launchers.size() > 1 && own != name) name += " (" + own + ")";
    add.push_back({name, l, dirOf(l), icon});
  }
  tasks.run([add, said = std::move(said)](std::stop_token) {
    std::string text = addToSteam(add);
    // Added for every user reads as a success, a failure to write as one;
    // the rest (Steam open or not found, some users left out) are notices.
    tone t = text.starts_with("Added to Steam:") ? tone::good
             : text.starts_with("Could not")     ? tone::bad
                                                 : tone::notice;
    said(text, t);
  });
}

void openLater(Tasks& tasks, const std::string& path, report failed) {
  tasks.run([path, failed = std::move(failed)](std::stop_token) {
    if (auto err = shellOpen(path, "")) {
      // Named whole, so that the player can open it another way.
      failed("Could not open " + path + " (" + err->message() + "). Open it another way.", tone::bad);
    }
  });
}

std::string desktopExec(std::string_view path) {
  // The Exec key's quoting rules for one argument, then the string escapes
  // that every value gets.
  std::string quoted;
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  std::string out = "\"";
  out += entryValue(quoted);
  out += '"';
  return out;
}

std::string entryValue(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace kestrune
