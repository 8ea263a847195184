// The launcher's own folder browser: a folder's subfolders and the places
// to start from, for choosing a folder without the system's dialog (in
// fullscreen, with a controller, or where no dialog program is installed).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui.h"

namespace kestrune {

// A place to start browsing from: its name for the button and its folder.
struct place {
  std::string name;
  std::string path;
};

// The folders a player most likely looks in: home, each Steam library found,
// each removable drive (each drive letter on Windows); each folder once.
std::vector<place> browsePlaces();

class Browser {
public:
  // What is being chosen, for the screen's title.
  std::string caption;
  // The folder shown, its subfolders sorted without regard to case (hidden
  // ones left out), and why it could not be read (empty when it could).
  std::string dir;
  std::vector<std::string> names;
  std::string error;
  std::vector<place> places;
  // The subfolder the list's cursor is on, and the first row shown.
  size_t sel = 0;
  size_t top = 0;
  // The letters typed one after another that find a subfolder.
  seeker seek;
  // What the chosen folder goes to, and the screen to go back to.
  std::function<void(const std::string&)> then;
  int from = 0;

  // Starts at start, or at the nearest folder above it that exists (home
  // when none does).
  void begin(const std::string& start);
  // Shows the folder path: its subfolders, or why they cannot be listed.
  void show(const std::string& path);
  // Opens the subfolder under the cursor.
  void enter();
  // Shows the folder above, with the cursor on the one just left; false at a
  // root.
  bool up();
  bool canUp() const;
  // Moves the cursor to the first subfolder whose name begins with want, a
  // search in lower case (nothing for an empty one).
  void find(const std::string& want);
};

}  // namespace kestrune
