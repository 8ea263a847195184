// The captures (-shots DIR): a driver of the App from outside, as a player's
// input is, that stages each screen with sample data and saves it as a PNG.
#pragma once

#include <cstdint>
#include <string>

#include "app.h"
#include "canvas.h"

namespace kestrune {

class Capture {
public:
  Capture(App& a, std::string dir);
  // Before each update: every eighth one stages the next scene (the first
  // one the first). False once every scene has been saved: the run ends.
  bool stage();
  // After each draw: the frame drawn after the seventh update of eight is
  // saved as DIR/screen-N.png, once however often it is drawn.
  void save(Canvas& frame);
  // The pictures saved so far, and whether the last scene is staged.
  int64_t saved() const { return n_; }
  bool finished() const { return finished_; }

private:
  void scene();
  App& a_;
  std::string dir_;
  int64_t updates_ = 0, savedAt_ = 0, n_ = 0;
  bool finished_ = false, ending_ = false;
  // Whether the work screen's details are open in the scenes staged so far.
  bool details_ = false;
};

}  // namespace kestrune
