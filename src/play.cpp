// What the buttons do outside the window: start a launcher, make desktop and
// Steam shortcuts, open a folder, file or address; and the quoting of a
// desktop entry's values.
#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

#include "actions.h"
#include "app.h"
#include "embedded.h"
#include "fatal.h"
#include "glob.h"
#include "paths.h"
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

void App::play(const std::string& path) {
  // The second press of a double-click would start a second copy of the game,
  // and two copies fight over its save files.
  auto t = now();
  if (playedAt && t - *playedAt < settle) return;
  playedAt = t;
  if (windows) {
    tasks.run([this, path, at = visit](std::stop_token) {
      if (auto err = shellOpen(path, dirOf(path))) {
        std::string text = "Could not start it: " + err->message();
        answer(at, text, [this, text] { say(text, tone::bad); });
      }
    });
  } else {
    auto wait = startScript(path);
    if (!wait) {
      say("Could not start it: " + wait.error().message(), tone::bad);
      return;
    }
    tasks.run(std::move(*wait));
  }
}

void App::desktop() {
  if (windows) {
    std::string targets;
    for (const std::string& l : port.launchers) targets += (targets.empty() ? "" : "|") + l;
    auto err = term::Command("powershell", {"-NoProfile", "-Command", shortcutScript}).Env("TARGETS", targets).Run();
    if (err) {
      say("Could not make the shortcuts: " + err->message(), tone::bad);
    } else {
      say("The shortcuts are on your desktop.", tone::good);
    }
  } else {
    std::vector<std::string> dirs{applicationsFolder()};
    if (std::string d = desktopFolder(); !d.empty()) dirs.push_back(d);
    ensureIcon();
    std::vector<std::string> names;
    for (const std::string& l : port.launchers) names.push_back(displayName(l));
    // Launchers whose names give one slug get entries of their own.
    std::vector<std::string> files = desktopFileNames(port.m.name(), names);
    for (size_t i = 0; i < port.launchers.size(); i++) {
      const std::string& l = port.launchers[i];
      // The same text that a removal recognises as the launcher's own.
      std::string entry = desktopEntry(l);
      for (const std::string& dir : dirs) {
        makeDirs(dir, 0755);
        if (auto err = writeFileAtomic(join(dir, files[i]), entry, 0755)) {
          say("Could not make the shortcuts: " + err->message(), tone::bad);
          return;
        }
      }
    }
    say("The shortcuts are in your applications menu and on the desktop.", tone::good);
  }
}

void App::steam() {
  // Steam takes its icons from image files or, on Windows, from a program's own.
  std::string icon = windows ? selfPath() : ensureIcon();
  std::vector<shortcut> add;
  for (const std::string& l : port.launchers) {
    // One script is the port itself; with several, each keeps the name its
    // play button shows, unless that is the title already.
    std::string own = playLabel(l).substr(5), name = port.m.Title.empty() ? own : port.m.Title;
    if (port.launchers.size() > 1 && own != name) name += " (" + own + ")";
    add.push_back({name, l, dirOf(l), icon});
  }
  tasks.run([this, add, at = visit](std::stop_token) {
    std::string said = addToSteam(add);
    // Added for every user reads as a success, a failure to write as one;
    // the rest (Steam open or not found, some users left out) are notices.
    tone t = said.starts_with("Added to Steam:") ? tone::good
             : said.starts_with("Could not")     ? tone::bad
                                                 : tone::notice;
    answer(at, said, [this, said, t] { say(said, t); });
  });
}

void App::open(const std::string& path) {
  tasks.run([this, path, at = visit](std::stop_token) {
    if (auto err = shellOpen(path, "")) {
      // Named whole, so that the player can open it another way.
      std::string text = "Could not open " + path + " (" + err->message() + "). Open it another way.";
      answer(at, text, [this, text] { say(text, tone::bad); });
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
