// Controllers through SDL's virtual joysticks: what they plug in, press and
// tilt reaches Pad as real SDL events; time is the test's own.
#include "pad_sdl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "padhelp.h"
#include "testutil.h"

using namespace kestrune;
using namespace std::chrono_literals;
using kestrune::testing::attachPad;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace kestrune {

void PrintTo(nav n, std::ostream* os) {
  static const char* const names[] = {"up",      "down",   "left",     "right", "next", "prev",    "act",    "back",
                                      "primary", "pageUp", "pageDown", "home",  "end",  "tabPrev", "tabNext"};
  auto i = static_cast<size_t>(n);
  *os << (i < std::size(names) ? names[i] : "?");
}

}  // namespace kestrune

namespace {

class PadSdl : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    pad = std::make_unique<Pad>();
    pump();
    base = pad->count();
    pad->clear();
  }
  void TearDown() override {
    pad.reset();
    for (SDL_Joystick* j : sticks) SDL_JoystickClose(j);
    SDL_Quit();
  }

  // A virtual controller with every button and axis SDL names, mapped one to
  // one; the Pad has opened it on return.
  SDL_Joystick* attach() {
    int index = attachPad();
    EXPECT_GE(index, 0) << SDL_GetError();
    EXPECT_TRUE(SDL_IsGameController(index));
    SDL_Joystick* j = SDL_JoystickOpen(index);
    EXPECT_NE(j, nullptr) << SDL_GetError();
    sticks.push_back(j);
    size_t before = pad->count();
    pump();
    EXPECT_EQ(pad->count(), before + 1);
    return j;
  }
  void detach(SDL_Joystick* j) {
    SDL_JoystickID id = SDL_JoystickInstanceID(j);
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
      if (SDL_JoystickGetDeviceInstanceID(i) == id) {
        ASSERT_EQ(SDL_JoystickDetachVirtual(i), 0) << SDL_GetError();
      }
    }
    pump();
  }

  // Every pending event to the Pad at the test's time, then one update's step.
  void pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) pad->take(e, now);
    pad->step(now);
  }
  // Moves the test's time on to at (from the start) and runs one update.
  void at(std::chrono::steady_clock::duration t) {
    now = start + t;
    pump();
  }
  void button(SDL_Joystick* j, SDL_GameControllerButton b, bool down) {
    ASSERT_EQ(SDL_JoystickSetVirtualButton(j, b, down ? 1 : 0), 0) << SDL_GetError();
    pump();
  }
  // f is a fraction of a full tilt; -1 is SDL's -32768.
  void axis(SDL_Joystick* j, SDL_GameControllerAxis a, double f) {
    auto v = static_cast<Sint16>(f <= -1 ? -32768 : std::lround(f * 32767));
    ASSERT_EQ(SDL_JoystickSetVirtualAxis(j, a, v), 0) << SDL_GetError();
    pump();
  }
  // What the Pad gave since the last look.
  std::vector<nav> navs() {
    std::vector<nav> out = pad->navs;
    pad->navs.clear();
    return out;
  }

  std::unique_ptr<Pad> pad;
  std::vector<SDL_Joystick*> sticks;
  size_t base = 0;
  Pad::time start = std::chrono::steady_clock::now();
  Pad::time now = start;
  kestrune::testing::EnvVar video{"SDL_VIDEODRIVER", "dummy"};
};

}  // namespace

TEST_F(PadSdl, ControllersComeAndGo) {
  SDL_Joystick* one = attach();
  SDL_Joystick* two = attach();
  EXPECT_EQ(pad->count(), base + 2);
  // Plugging in is not using: the hint waits for a press.
  EXPECT_FALSE(pad->used);

  // A second added event for one device opens nothing more.
  SDL_JoystickID twoId = SDL_JoystickInstanceID(two);
  SDL_Event again{};
  again.type = SDL_CONTROLLERDEVICEADDED;
  for (int i = 0; i < SDL_NumJoysticks(); i++)
    if (SDL_JoystickGetDeviceInstanceID(i) == twoId) again.cdevice.which = i;
  EXPECT_TRUE(pad->take(again, now));
  EXPECT_EQ(pad->count(), base + 2);

  button(two, SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_THAT(navs(), ElementsAre(nav::act));
  detach(one);
  EXPECT_EQ(pad->count(), base + 1);
  // The one left still answers.
  button(two, SDL_CONTROLLER_BUTTON_B, true);
  EXPECT_THAT(navs(), ElementsAre(nav::back));

  // Each open of the Pad is closed again: with the test's own handle gone,
  // SDL no longer holds the controller open.
  SDL_JoystickClose(two);
  sticks.pop_back();
  pad.reset();
  EXPECT_EQ(SDL_GameControllerFromInstanceID(twoId), nullptr);
}

TEST_F(PadSdl, AControllerPulledOutLetsGoOfItsDirection) {
  SDL_Joystick* j = attach();
  button(j, SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  EXPECT_THAT(navs(), ElementsAre(nav::down));
  // The removal alone, with no release before it.
  SDL_Event gone{};
  gone.type = SDL_CONTROLLERDEVICEREMOVED;
  gone.cdevice.which = SDL_JoystickInstanceID(j);
  EXPECT_TRUE(pad->take(gone, now));
  EXPECT_EQ(pad->count(), base);
  at(2s);
  EXPECT_THAT(navs(), IsEmpty());
  // What the closed controller still sends is no one's.
  button(j, SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_THAT(navs(), IsEmpty());
  detach(j);
  EXPECT_EQ(pad->count(), base);
}

TEST_F(PadSdl, ButtonsAndTheirNavs) {
  struct Case {
    SDL_GameControllerButton b;
    std::vector<nav> want;
  };
  const Case cases[] = {
      {SDL_CONTROLLER_BUTTON_A, {nav::act}},
      {SDL_CONTROLLER_BUTTON_B, {nav::back}},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, {nav::tabPrev}},
      {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, {nav::tabNext}},
      {SDL_CONTROLLER_BUTTON_START, {nav::primary}},
      {SDL_CONTROLLER_BUTTON_Y, {nav::aux}},
      {SDL_CONTROLLER_BUTTON_BACK, {nav::full}},
      {SDL_CONTROLLER_BUTTON_DPAD_UP, {nav::up}},
      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, {nav::down}},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, {nav::left}},
      {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, {nav::right}},
      // Unmapped: nothing to do, but the controller was used.
      {SDL_CONTROLLER_BUTTON_X, {}},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, {}},
  };
  SDL_Joystick* j = attach();
  auto t = 0ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(SDL_GameControllerGetStringForButton(c.b));
    pad->clear();
    at(t);
    button(j, c.b, true);
    EXPECT_EQ(navs(), c.want);
    EXPECT_TRUE(pad->used);
    // Released before any repeat: one nav per press.
    at(t += 200ms);
    button(j, c.b, false);
    at(t += 2s);
    EXPECT_THAT(navs(), IsEmpty());
  }
}

TEST_F(PadSdl, OnlyDirectionsRepeatWhileHeld) {
  SDL_Joystick* j = attach();
  for (auto b : {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_START,
                 SDL_CONTROLLER_BUTTON_RIGHTSHOULDER}) {
    SCOPED_TRACE(SDL_GameControllerGetStringForButton(b));
    now = start;
    button(j, b, true);
    EXPECT_EQ(navs().size(), 1u);
    for (std::chrono::milliseconds t : {400ms, 500ms, 1000ms, 3000ms}) at(t);
    EXPECT_THAT(navs(), IsEmpty());
    button(j, b, false);
  }
}

TEST_F(PadSdl, AHeldDirectionRepeatsAfterADelayThenSteadily) {
  SDL_Joystick* j = attach();
  button(j, SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
  EXPECT_THAT(navs(), ElementsAre(nav::down));
  // (time of the update, moves it brings)
  struct Step {
    std::chrono::milliseconds t;
    size_t moves;
  };
  for (Step s : {Step{399ms, 0}, Step{400ms, 1}, Step{450ms, 0}, Step{499ms, 0}, Step{500ms, 1}, Step{600ms, 1},
                 Step{633ms, 0}, Step{733ms, 1}}) {
    SCOPED_TRACE(s.t.count());
    at(s.t);
    EXPECT_EQ(navs(), std::vector<nav>(s.moves, nav::down));
  }
  // After a stall of seconds, one step rather than the missed ones at once.
  at(5s);
  EXPECT_THAT(navs(), ElementsAre(nav::down));
  at(5s + 99ms);
  EXPECT_THAT(navs(), IsEmpty());
  at(5s + 100ms);
  EXPECT_THAT(navs(), ElementsAre(nav::down));

  button(j, SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
  at(8s);
  EXPECT_THAT(navs(), IsEmpty());
}

TEST_F(PadSdl, TheDirectionPressedLastRepeats) {
  SDL_Joystick* j = attach();
  button(j, SDL_CONTROLLER_BUTTON_DPAD_UP, true);
  at(300ms);
  button(j, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
  EXPECT_THAT(navs(), ElementsAre(nav::up, nav::right));
  // Up's first repeat would be at 400: right's delay counts from its press.
  at(450ms);
  EXPECT_THAT(navs(), IsEmpty());
  at(700ms);
  EXPECT_THAT(navs(), ElementsAre(nav::right));
  // Letting go of right stops the repeats; up, still held, does not resume.
  button(j, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
  at(3s);
  EXPECT_THAT(navs(), IsEmpty());
  // The d-pad and the stick holding one direction are one hold.
  axis(j, SDL_CONTROLLER_AXIS_LEFTY, -1);
  EXPECT_THAT(navs(), IsEmpty());
  button(j, SDL_CONTROLLER_BUTTON_DPAD_UP, false);
  axis(j, SDL_CONTROLLER_AXIS_LEFTY, 0);
  EXPECT_THAT(navs(), IsEmpty());
}

TEST_F(PadSdl, TheLeftStickHasADeadZoneAndHysteresis) {
  SDL_Joystick* j = attach();
  // (x, y) in turn, and the moves each tilt brings at once.
  struct Tilt {
    double x, y;
    std::vector<nav> moves;
    bool used;
  };
  const Tilt tilts[] = {
      {0.2, 0, {}, false},             // drift inside the dead zone: not even use
      {0.45, 0, {}, true},             // out of it, short of a press
      {0.55, 0, {nav::right}, true},   // a press
      {0.7, 0, {}, true},              // further: the same hold
      {0.3, 0, {}, true},              // back, but not into the dead zone: still held
      {0.2, 0, {}, false},             // let go
      {0.45, 0, {}, true},             // again only past a press
      {0.45, 0.6, {nav::down}, true},  // the stronger axis decides
      {0.9, 0.6, {}, true},            // down holds while y stays out of the dead zone
      {0.9, 0.1, {nav::right}, true},  // y let go, x already pressed
      {0, 0, {}, false},               // centred
      {-1, 0, {nav::left}, true},      // SDL's -32768
      {0, 0, {}, false},
      {0, -0.51, {nav::up}, true},
      {0, 0, {}, false},
  };
  auto t = 0ms;
  for (const Tilt& s : tilts) {
    SCOPED_TRACE(::testing::Message() << "(" << s.x << ", " << s.y << ")");
    at(t += 50ms);
    pad->clear();
    axis(j, SDL_CONTROLLER_AXIS_LEFTX, s.x);
    axis(j, SDL_CONTROLLER_AXIS_LEFTY, s.y);
    EXPECT_EQ(navs(), s.moves);
    EXPECT_EQ(pad->used, s.used);
  }

  // A held tilt repeats as the d-pad does.
  axis(j, SDL_CONTROLLER_AXIS_LEFTX, 0.6);
  EXPECT_THAT(navs(), ElementsAre(nav::right));
  at(t + 400ms);
  EXPECT_THAT(navs(), ElementsAre(nav::right));
  // Inside the hysteresis band the hold and its repeats go on.
  axis(j, SDL_CONTROLLER_AXIS_LEFTX, 0.3);
  at(t + 500ms);
  EXPECT_THAT(navs(), ElementsAre(nav::right));
  axis(j, SDL_CONTROLLER_AXIS_LEFTX, 0.1);
  at(t + 2s);
  EXPECT_THAT(navs(), IsEmpty());
}

TEST_F(PadSdl, TheRightStickScrolls) {
  SDL_Joystick* j = attach();
  struct Tilt {
    double y;
    double wheel;  // per update
  };
  const Tilt tilts[] = {
      {-1, Pad::fullScroll},  // away from the player: upward, as the wheel
      {1, -Pad::fullScroll},
      {-0.2, 0},  // the dead zone
      {0.2, 0},
      {0, 0},
  };
  for (const Tilt& s : tilts) {
    SCOPED_TRACE(s.y);
    axis(j, SDL_CONTROLLER_AXIS_RIGHTY, s.y);
    EXPECT_NEAR(pad->wheel, s.wheel, 1e-3);
    // A held tilt goes on scrolling with no new event.
    for (int i = 0; i < 3; i++) {
      pad->clear();
      at(now - start + 33ms);
      EXPECT_NEAR(pad->wheel, s.wheel, 1e-3);
    }
    pad->clear();
  }
  // Halfway, less than full and more than nothing.
  axis(j, SDL_CONTROLLER_AXIS_RIGHTY, -0.6);
  EXPECT_GT(pad->wheel, 0);
  EXPECT_LT(pad->wheel, Pad::fullScroll);
  EXPECT_TRUE(pad->used);
  pad->clear();
  // Neither the right stick's x nor the left stick scrolls.
  axis(j, SDL_CONTROLLER_AXIS_RIGHTY, 0);
  axis(j, SDL_CONTROLLER_AXIS_RIGHTX, 1);
  axis(j, SDL_CONTROLLER_AXIS_LEFTY, 1);
  EXPECT_EQ(pad->wheel, 0);
  // And the right stick moves no focus.
  axis(j, SDL_CONTROLLER_AXIS_LEFTY, 0);
  navs();
  axis(j, SDL_CONTROLLER_AXIS_RIGHTY, 1);
  EXPECT_THAT(navs(), IsEmpty());
}

TEST_F(PadSdl, LosingTheWindowsFocusLetsGo) {
  SDL_Joystick* j = attach();
  button(j, SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
  axis(j, SDL_CONTROLLER_AXIS_RIGHTY, 1);
  navs();
  SDL_Event lost{};
  lost.type = SDL_WINDOWEVENT;
  lost.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  EXPECT_FALSE(pad->take(lost, now));
  pad->clear();
  at(2s);
  EXPECT_THAT(navs(), IsEmpty());
  EXPECT_EQ(pad->wheel, 0);
  // The next press is a press again.
  button(j, SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
  button(j, SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
  EXPECT_THAT(navs(), ElementsAre(nav::left));
}

TEST_F(PadSdl, OtherEventsAreNotTheControllers) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_RETURN;
  EXPECT_FALSE(pad->take(e, now));
  e.type = SDL_MOUSEMOTION;
  EXPECT_FALSE(pad->take(e, now));
  EXPECT_THAT(pad->navs, IsEmpty());
  EXPECT_FALSE(pad->used);
}
