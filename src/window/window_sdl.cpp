#include "window_sdl.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <cairo.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "alert.h"
#include "canvas_cairo.h"
#include "embedded.h"
#include "fatal.h"
#include "pad_sdl.h"

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xproto.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#endif
// Xlib's macro, not ours.
#undef Status

namespace kestrune {

namespace {

Error sdlError(const std::string& what) { return Error(what + ": " + SDL_GetError()); }

// The keys that move about the screens; the rest only type.
std::optional<nav> keyNav(const SDL_Keysym& k) {
  bool shift = k.mod & KMOD_SHIFT, ctrl = k.mod & KMOD_CTRL;
  switch (k.sym) {
    case SDLK_TAB: return shift ? nav::prev : nav::next;
    case SDLK_UP: return nav::up;
    case SDLK_DOWN: return nav::down;
    case SDLK_LEFT: return nav::left;
    case SDLK_RIGHT: return nav::right;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_SPACE: return nav::act;
    case SDLK_ESCAPE:
    case SDLK_AC_BACK: return nav::back;
    case SDLK_PAGEUP: return ctrl ? nav::tabPrev : nav::pageUp;
    case SDLK_PAGEDOWN: return ctrl ? nav::tabNext : nav::pageDown;
    case SDLK_HOME: return nav::home;
    case SDLK_END: return nav::end;
    case SDLK_F11: return nav::full;
    default: return std::nullopt;
  }
}

class sdlInput : public Input {
public:
  sdlInput()
      : arrow_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW)),
        hand_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND)) {}
  ~sdlInput() override {
    SDL_FreeCursor(arrow_);
    SDL_FreeCursor(hand_);
  }
  sdlInput(const sdlInput&) = delete;
  sdlInput& operator=(const sdlInput&) = delete;

  std::pair<int, int> Cursor() const override { return {x, y}; }
  bool Pressed() const override { return pressed; }
  double Wheel() const override { return wheel; }
  bool Closing() const override { return closing; }
  double Scale() const override { return scale; }
  void SetCursor(cursorShape s) override {
    if (s == shape_) return;
    shape_ = s;
    SDL_SetCursor(s == cursorShape::hand ? hand_ : arrow_);
  }
  std::vector<nav> Navs() const override { return navs; }
  std::string Typed() const override { return typed; }
  device Last() const override { return last; }
  std::pair<int, int> Room() const override {
    SDL_Rect r;
    // Where the system scales the window itself, its size is its own affair.
    if (!win || systemScaled) return {0, 0};
    int display = SDL_GetWindowDisplayIndex(win);
    if (display < 0 || SDL_GetDisplayUsableBounds(display, &r) != 0) return {0, 0};
    return {r.w, r.h};
  }
  bool Focused() const override { return win && (SDL_GetWindowFlags(win) & SDL_WINDOW_INPUT_FOCUS) != 0; }
  void Flash() override {
    if (win) SDL_FlashWindow(win, SDL_FLASH_UNTIL_FOCUSED);
  }

  // Takes one event; positions become surface pixels.
  void take(const SDL_Event& e, Pad::time now) {
    if (pad.take(e, now)) {
      fromPad();
      return;
    }
    switch (e.type) {
      case SDL_QUIT: closing = true; break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) closing = true;
        // Off the window the cursor is over nothing.
        if (e.window.event == SDL_WINDOWEVENT_LEAVE) x = y = -1;
        break;
      case SDL_MOUSEMOTION:
        at(e.motion.x, e.motion.y);
        last = device::mouse;
        break;
      case SDL_MOUSEBUTTONDOWN:
        // A press and its release can both fall between two updates (a quick
        // click, or a synthetic one): the press still counts.
        if (e.button.button == SDL_BUTTON_LEFT) {
          at(e.button.x, e.button.y);
          pressed = true;
          last = device::mouse;
        }
        break;
      case SDL_MOUSEWHEEL:
        wheel += e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.preciseY : e.wheel.preciseY;
        break;
      case SDL_KEYDOWN:
        // Held keys repeat at the system's rate, as SDL delivers them.
        if (auto n = keyNav(e.key.keysym)) {
          if (*n == nav::full) {
            if (!e.key.repeat) toggle = true;
          } else {
            navs.push_back(*n);
          }
          last = device::keys;
        }
        break;
      case SDL_TEXTINPUT:
        typed += e.text.text;
        last = device::keys;
        break;
      default: break;
    }
  }
  // Once per update after the events: held directions repeat without any.
  void step(Pad::time now) {
    pad.step(now);
    fromPad();
  }
  void updated() {
    pressed = false;
    wheel = 0;
    navs.clear();
    typed.clear();
  }

  int x = -1, y = -1;
  bool pressed = false;
  double wheel = 0;
  bool closing = false;
  // Fullscreen on or off was asked for since the loop last looked.
  bool toggle = false;
  std::vector<nav> navs;
  std::string typed;
  device last = device::mouse;
  double scale = 1;
  double toSurface = 1;  // surface pixels per window coordinate
  Pad pad;
  SDL_Window* win = nullptr;
  bool systemScaled = false;

private:
  void fromPad() {
    for (nav n : pad.navs) {
      if (n == nav::full) {
        toggle = true;
      } else {
        navs.push_back(n);
      }
    }
    wheel += pad.wheel;
    if (pad.used) last = device::pad;
    pad.clear();
  }

  void at(int wx, int wy) {
    x = static_cast<int>(wx * toSurface);
    y = static_cast<int>(wy * toSurface);
  }

  SDL_Cursor* arrow_;
  SDL_Cursor* hand_;
  cursorShape shape_ = cursorShape::arrow;
};

// The system scales the window itself (Wayland, macOS): its pixels outnumber
// its coordinates.
double systemScale(SDL_Window* win) {
  int ww = 0, wh = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(win, &ww, &wh);
  SDL_GetWindowSizeInPixels(win, &pw, &ph);
  return ww > 0 && pw > 0 ? static_cast<double>(pw) / ww : 1;
}

// The monitor's scale where the window is not scaled by the system.
double monitorScale(SDL_Window* win) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(win, &info)) return 1;
#if defined(SDL_VIDEO_DRIVER_X11)
  // SDL reports no scale on X11; desktops publish theirs as Xft.dpi.
  if (info.subsystem == SDL_SYSWM_X11) {
    double k = 1;
    if (const char* rm = XResourceManagerString(info.info.x11.display)) {
      XrmInitialize();
      if (XrmDatabase db = XrmGetStringDatabase(rm)) {
        char* type = nullptr;
        XrmValue v{};
        if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &v) && v.addr) {
          double dpi = std::strtod(v.addr, nullptr);
          if (dpi > 0) k = dpi / 96;
        }
        XrmDestroyDatabase(db);
      }
    }
    return k;
  }
#endif
  if (info.subsystem == SDL_SYSWM_WINDOWS) {
    float hdpi = 0;
    int display = SDL_GetWindowDisplayIndex(win);
    if (display >= 0 && SDL_GetDisplayDPI(display, nullptr, &hdpi, nullptr) == 0 && hdpi > 0) return hdpi / 96;
  }
  return 1;
}

// Puts frames on the screen: straight into the window's surface, or through
// a streaming texture where the system would stretch that surface.
class presenter {
public:
  presenter(SDL_Window* win, bool scaled) : win_(win), scaled_(scaled) {}
  ~presenter() {
    canvas_.reset();
    if (tex_) SDL_DestroyTexture(tex_);
    if (ren_) SDL_DestroyRenderer(ren_);
  }
  presenter(const presenter&) = delete;
  presenter& operator=(const presenter&) = delete;

  // The canvas for the next frame, w x h device pixels.
  Result<Canvas*> begin(int w, int h) {
    if (scaled_) {
      if (!ren_) {
        ren_ = SDL_CreateRenderer(win_, -1, 0);
        if (!ren_) return sdlError("renderer");
      }
      if (!tex_ || w != w_ || h != h_) {
        if (tex_) SDL_DestroyTexture(tex_);
        tex_ = SDL_CreateTexture(ren_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!tex_) return sdlError("texture");
        own(w, h);
      }
      return canvas_.get();
    }
    SDL_Surface* s = SDL_GetWindowSurface(win_);
    if (!s) return sdlError("window surface");
    if (s != surf_ || s->w != w_ || s->h != h_ || s->pixels != pixels_) {
      surf_ = s;
      pixels_ = s->pixels;
      Uint32 f = s->format->format;
      // ARGB32 is laid out as SDL's ARGB8888, and as its RGB888 for opaque frames.
      direct_ = !SDL_MUSTLOCK(s) && (f == SDL_PIXELFORMAT_ARGB8888 || f == SDL_PIXELFORMAT_RGB888) && s->pitch % 4 == 0;
      if (direct_) {
        buf_.clear();
        canvas_ = newCairoCanvasFor(static_cast<uint8_t*>(s->pixels), s->w, s->h, s->pitch);
        w_ = s->w;
        h_ = s->h;
      } else {
        own(s->w, s->h);
      }
    }
    return canvas_.get();
  }

  Status end() {
    int pitch = w_ * 4;
    if (scaled_) {
      if (SDL_UpdateTexture(tex_, nullptr, buf_.data(), pitch) != 0 ||
          SDL_RenderCopy(ren_, tex_, nullptr, nullptr) != 0)
        return sdlError("drawing");
      SDL_RenderPresent(ren_);
      return std::nullopt;
    }
    if (!direct_) {
      if (SDL_LockSurface(surf_) != 0) return sdlError("window surface");
      SDL_ConvertPixels(w_, h_, SDL_PIXELFORMAT_ARGB8888, buf_.data(), pitch, surf_->format->format, surf_->pixels,
                        surf_->pitch);
      SDL_UnlockSurface(surf_);
    }
    if (SDL_UpdateWindowSurface(win_) != 0) return sdlError("window surface");
    return std::nullopt;
  }

private:
  void own(int w, int h) {
    w_ = w;
    h_ = h;
    canvas_.reset();
    buf_.assign(static_cast<size_t>(w) * h, 0);
    canvas_ = newCairoCanvasFor(reinterpret_cast<uint8_t*>(buf_.data()), w, h, w * 4);
  }

  SDL_Window* win_;
  bool scaled_;
  SDL_Renderer* ren_ = nullptr;
  SDL_Texture* tex_ = nullptr;
  SDL_Surface* surf_ = nullptr;
  void* pixels_ = nullptr;
  bool direct_ = false;
  std::vector<uint32_t> buf_;
  std::unique_ptr<Canvas> canvas_;
  int w_ = 0, h_ = 0;
};

#if defined(SDL_VIDEO_DRIVER_X11)
struct x11Window {
  Display* d;
  ::Window w;
};

std::optional<x11Window> x11Of(SDL_Window* win) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  return x11Window{info.info.x11.display, info.info.x11.window};
}
#endif

// SDL's title, and on X11 both names set here: SDL leaves _NET_WM_NAME out in
// some locales and stores UTF-8 bytes as WM_NAME, whose type says Latin-1.
void nameWindow(SDL_Window* win, const std::string& title) {
  SDL_SetWindowTitle(win, title.c_str());
#if defined(SDL_VIDEO_DRIVER_X11)
  if (auto x = x11Of(win)) {
    auto put = [&](Atom name, Atom type, const std::string& value) {
      XChangeProperty(x->d, x->w, name, type, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(value.data()),
                      static_cast<int>(value.size()));
    };
    put(XInternAtom(x->d, "_NET_WM_NAME", False), XInternAtom(x->d, "UTF8_STRING", False), title);
    put(XA_WM_NAME, XA_STRING, latin1(title));
    XFlush(x->d);
  }
#endif
}

// One class whatever the binary is called, so desktops match the window to
// the desktop entry (StartupWMClass). Set before the window is mapped.
void classWindow(SDL_Window* win) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (auto x = x11Of(win)) {
    std::string name = "kestrune-launcher";
    XClassHint hint{name.data(), name.data()};
    XSetClassHint(x->d, x->w, &hint);
  }
#else
  (void)win;
#endif
}

// The built-in icon as SDL takes it: ARGB8888 with straight alpha, where
// cairo's PNG reader gives premultiplied pixels.
SDL_Surface* iconSurface() {
  struct pngBytes {
    std::string_view png;
    size_t at = 0;
  } src{iconPNG()};
  auto read = [](void* closure, unsigned char* buf, unsigned int len) {
    auto* s = static_cast<pngBytes*>(closure);
    if (s->png.size() - s->at < len) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(buf, s->png.data() + s->at, len);
    s->at += len;
    return CAIRO_STATUS_SUCCESS;
  };
  cairo_surface_t* img = cairo_image_surface_create_from_png_stream(read, &src);
  SDL_Surface* out = nullptr;
  if (cairo_surface_status(img) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(img);
    int w = cairo_image_surface_get_width(img), h = cairo_image_surface_get_height(img);
    int stride = cairo_image_surface_get_stride(img);
    bool opaque = cairo_image_surface_get_format(img) != CAIRO_FORMAT_ARGB32;
    const unsigned char* data = cairo_image_surface_get_data(img);
    out = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    for (int y = 0; out && y < h; y++) {
      for (int x = 0; x < w; x++) {
        uint32_t p;
        std::memcpy(&p, data + static_cast<size_t>(y) * stride + x * 4, 4);
        uint32_t a = opaque ? 255 : p >> 24;
        auto straight = [&](int shift) {
          uint32_t c = (p >> shift) & 0xFF;
          return (a == 0 || a == 255 ? c : std::min<uint32_t>(255, (c * 255 + a / 2) / a)) << shift;
        };
        uint32_t q = a << 24 | straight(16) | straight(8) | straight(0);
        std::memcpy(static_cast<unsigned char*>(out->pixels) + static_cast<size_t>(y) * out->pitch + x * 4, &q, 4);
      }
    }
  }
  cairo_surface_destroy(img);
  return out;
}

#if defined(SDL_VIDEO_DRIVER_X11)
// SDL ends its wait for events with an event it sends the window over a second
// connection, also for each event of the window's own that comes while it
// waits. One sent as the window closes can reach the server after the window
// has gone; the error comes back when SDL_Quit closes that connection, after
// SDL has put back the handler it found, and Xlib's default handler would end
// the program with status 1. That error alone is dropped: the window it was
// to wake is gone.
XErrorHandler xNext = nullptr;

int dropLateWakeups(Display* d, XErrorEvent* e) {
  if (e->error_code == BadWindow && e->request_code == X_SendEvent) return 0;
  return xNext ? xNext(d, e) : 0;
}
#endif

// From before SDL_Init, so that SDL finds dropLateWakeups and puts it back as
// it quits, until after SDL_Quit.
class lateWakeups {
public:
  lateWakeups() {
#if defined(SDL_VIDEO_DRIVER_X11)
    was_ = XSetErrorHandler(dropLateWakeups);
    xNext = was_;
    // Xlib's own default, which prints the error and exits.
    if (!xNext) {
      XSetErrorHandler(nullptr);
      xNext = XSetErrorHandler(dropLateWakeups);
    }
#endif
  }
  ~lateWakeups() {
#if defined(SDL_VIDEO_DRIVER_X11)
    XSetErrorHandler(was_);
#endif
  }
  lateWakeups(const lateWakeups&) = delete;
  lateWakeups& operator=(const lateWakeups&) = delete;

private:
#if defined(SDL_VIDEO_DRIVER_X11)
  XErrorHandler was_ = nullptr;
#endif
};

struct sdlSession {
  ~sdlSession() {
    if (win) SDL_DestroyWindow(win);
    SDL_Quit();
  }
  SDL_Window* win = nullptr;
};

}  // namespace

const char* const noDisplay =
    "window: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set). Start kestrune-launcher "
    "from a desktop session; -shots DIR renders the screens into PNG files without one";

std::string latin1(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    uint32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    bool ok = len > 0 && i + len <= utf8.size();
    for (int k = 1; ok && k < len; k++) {
      auto c = static_cast<unsigned char>(utf8[i + k]);
      ok = (c >> 6) == 2;
      cp = cp << 6 | (c & 0x3F);
    }
    // An overlong form is no character (it could hide a NUL).
    ok = ok && cp >= (len == 2 ? 0x80u : len == 3 ? 0x800u : len == 4 ? 0x10000u : 0u);
    i += ok ? len : 1;
    if (!ok) {
      out += '?';
    } else if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out += static_cast<char>(cp);
    } else if (cp == 0x2013 || cp == 0x2014 || cp == 0x2212) {
      out += '-';
    } else if (cp == 0x2018 || cp == 0x2019) {
      out += '\'';
    } else if (cp == 0x201C || cp == 0x201D) {
      out += '"';
    } else if (cp == 0x2026) {
      out += "...";
    } else {
      out += '?';
    }
  }
  return out;
}

bool waitEvent(std::optional<loopClock::time> until) {
  using namespace std::chrono;
  if (SDL_WasInit(SDL_INIT_JOYSTICK) && SDL_NumJoysticks() > 0) {
    if (until) std::this_thread::sleep_until(*until);
    SDL_PumpEvents();
    return SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT) == SDL_TRUE;
  }
  int ms = -1;
  if (until) {
    auto left = ceil<milliseconds>(*until - steady_clock::now()).count();
    ms = static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
  }
  // No event structure: the event stays queued for the loop to take.
  return SDL_WaitEventTimeout(nullptr, ms) == 1;
}

namespace {
loopClock& loopTiming() {
  static loopClock c;
  return c;
}

// The hints SDL reads as it starts.
void setHints() {
  // Software drawing into the window's own surface: OpenGL through a
  // software driver costs several times more per frame.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
}

// The session's window, hidden until its first layout, with its title and
// class. named: the video driver was asked for by name.
Status openWindow(sdlSession& session, const std::string& title, const windowSpec& want, bool named) {
  // With no display SDL falls back to drivers that show nothing; a window
  // nobody can see or close is only wanted when asked for by name.
  std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy") && !named) return Error(noDisplay);
  Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI | (want.full ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  session.win = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, want.w, want.h, flags);
  if (!session.win) return sdlError("window");
  nameWindow(session.win, title);
  classWindow(session.win);
  return std::nullopt;
}

// Tasks posted from any thread end the wait for events at once.
void wakeOnPosts(Tasks& tasks) {
  Uint32 wakeType = SDL_RegisterEvents(1);
  if (wakeType == static_cast<Uint32>(-1)) wakeType = SDL_USEREVENT;
  tasks.wakeWith([wakeType] {
    SDL_Event e{};
    e.type = wakeType;
    (void)SDL_PushEvent(&e);
  });
}

// The frame loop's clock and waits: the steady clock, a sleep and
// waitEvent, or a test's own.
struct pacing {
  using clock = std::chrono::steady_clock;
  loopClock lc;

  clock::time_point now() const { return lc.now ? lc.now() : clock::now(); }
  void sleepUntil(clock::time_point t) const {
    if (lc.sleepUntil) {
      lc.sleepUntil(t);
    } else {
      std::this_thread::sleep_until(t);
    }
  }
  bool wait(std::optional<clock::time_point> until) const { return lc.wait ? lc.wait(until) : waitEvent(until); }
};

// The open window's frame loop: its first layout, then passes that wait,
// pump the events into input, update the App and present a frame when the
// picture changed.
class frameLoop {
public:
  using clock = std::chrono::steady_clock;

  frameLoop(App& a, const windowSpec& want, SDL_Window* win, sdlInput& in)
      : a_(a), want_(want), win_(win), in_(in), shownTitle_(a.windowTitle()) {}

  // The scales, the first layout, and the window's size for it.
  void layOut();
  // The system scales the window itself: its frames are stretched.
  bool scaled() const { return scaled_; }
  // Updates and draws until the App ends the run.
  Status run(presenter& out);

private:
  // What one pass of the event pump found.
  struct pumped {
    bool news = false;   // there were events
    bool moved = false;  // the window went to another display
    bool held = false;   // held controls repeat without new events
  };

  // Past this, an update draws a frame even if nothing said the picture
  // changed, so a change that forgot to say so is not shown late for long
  // once anything wakes the loop.
  static constexpr auto heartbeat = std::chrono::seconds(10);

  std::pair<int, int> filled() const;
  void setFull(bool on);
  void startClock();
  std::optional<clock::time_point> waitForWork();
  pumped pump(clock::time_point t);
  void follow(bool moved);
  void retitle();
  Result<bool> present(presenter& out);
  void afterFirstFrame();

  App& a_;
  const windowSpec& want_;
  SDL_Window* win_;
  sdlInput& in_;
  std::string shownTitle_;
  bool scaled_ = false;
  // The surface's size for the current layout.
  int w_ = 0, h_ = 0;
  pacing pace_;
  std::chrono::nanoseconds period_{};
  // The earliest time for the next update: never more than tps a second.
  clock::time_point next_{};
  clock::time_point drawnAt_{};
  bool firstFrameExit_ = false;
  // What the first frame does not show waits until it is on the screen.
  bool started_ = false;
  // The last update had input or drew a frame: the next one comes a period
  // later whatever happens, for what it left to do (a key queued behind
  // another, an answer that changes the screen).
  bool busy_ = true;
};

// The surface of a window in fullscreen, in pixels.
std::pair<int, int> frameLoop::filled() const {
  int pw = 0, ph = 0;
  SDL_GetWindowSizeInPixels(win_, &pw, &ph);
  return std::pair{pw, ph};
}

void frameLoop::layOut() {
  double sys = systemScale(win_);
  scaled_ = sys != 1;
  in_.win = win_;
  in_.systemScaled = scaled_;
  in_.scale = scaled_ ? sys : monitorScale(win_);
  std::tie(w_, h_) = want_.full ? a_.Fill(filled().first, filled().second) : a_.Layout(want_.w, want_.h);
  if (a_.fullscreen()) {
    in_.toSurface = systemScale(win_);
  } else if (scaled_) {
    in_.toSurface = static_cast<double>(w_) / want_.w;
  } else if (w_ != want_.w || h_ != want_.h) {
    // On X11 each waits on the server for the window to change.
    SDL_SetWindowSize(win_, w_, h_);
    SDL_SetWindowPosition(win_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  }
}

// F11 or the controller's Back: the window fills the display, or goes back
// to its own size in the display's middle.
void frameLoop::setFull(bool on) {
  if (SDL_SetWindowFullscreen(win_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
    note("fullscreen {}: {}", on ? "on" : "off", SDL_GetError());
    return;
  }
  if (on) {
    std::tie(w_, h_) = a_.Fill(filled().first, filled().second);
  } else {
    std::tie(w_, h_) = a_.Layout(want_.w, want_.h);
    if (!scaled_) {
      SDL_SetWindowSize(win_, w_, h_);
      SDL_SetWindowPosition(win_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
  }
  a_.redraw();
}

Status frameLoop::run(presenter& out) {
  startClock();
  for (;;) {
    pace_.sleepUntil(next_);
    auto due = waitForWork();
    auto t = pace_.now();
    pumped p = pump(t);
    if (!p.news && !p.held && !(due && t >= *due)) continue;
    follow(p.moved);

    auto r = a_.Update();
    if (!r) return r.error();
    if (*r == loop::end) break;
    bool news = p.news || p.held;
    in_.updated();

    retitle();
    // An unchanged picture is neither drawn nor presented again.
    bool drew = news || a_.changed() || t - drawnAt_ >= heartbeat;
    if (drew) {
      auto goOn = present(out);
      if (!goOn) return goOn.error();
      if (!*goOn) break;
    }
    busy_ = news || drew;

    // Fixed steps; after idling or a stall (a blocking action) start afresh
    // rather than run the missed updates in a burst.
    next_ += period_;
    if (next_ < t) next_ = t + period_;
  }
  return std::nullopt;
}

void frameLoop::startClock() {
  pace_.lc = loopTiming();
  period_ = std::chrono::nanoseconds(1'000'000'000LL / (want_.tps > 0 ? want_.tps : 30));
  next_ = pace_.now();
  drawnAt_ = pace_.now() - heartbeat;
  // bench/first_frame.sh: the monotonic clock once the first present has
  // returned goes to stderr, and the window closes as if asked to.
  const char* exitAt = std::getenv("KESTRUNE_FIRST_FRAME_EXIT");
  firstFrameExit_ = exitAt && std::string_view(exitAt) == "1";
}

// Idle, the loop sleeps until an event, a post, or the time App names; busy,
// it only looks. Returns when the update is due with no event.
std::optional<frameLoop::clock::time_point> frameLoop::waitForWork() {
  auto t = pace_.now();
  std::optional<clock::time_point> due;
  if (busy_) {
    due = t;
  } else if (auto wake = a_.nextWake()) {
    due = t + std::max(*wake, std::chrono::milliseconds(0));
  }
  // A held controller direction repeats with no event to wake the loop, and
  // SDL reads controllers only when asked: look once a period.
  bool polling = SDL_WasInit(SDL_INIT_JOYSTICK) && SDL_NumJoysticks() > 0;
  std::optional<clock::time_point> until = due;
  if (polling) until = std::min(due.value_or(t + period_), t + period_);
  if (!until || *until > t) (void)pace_.wait(until);
  return due;
}

// The queued events become input (a close among them, which Update hears);
// F11 or the controller's Back switches fullscreen.
frameLoop::pumped frameLoop::pump(clock::time_point t) {
  pumped p;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    p.news = true;
    in_.take(e, t);
    if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) p.moved = true;
  }
  in_.step(t);
  if (in_.toggle) {
    in_.toggle = false;
    setFull(!a_.fullscreen());
    p.news = true;
  }
  p.held = !in_.Navs().empty() || in_.wheel != 0;
  return p;
}

// The layout follows the display: its size in fullscreen, its scale when
// the window moved to another.
void frameLoop::follow(bool moved) {
  if (a_.fullscreen()) {
    // The display's size arrives after the switch, and changes with the display.
    if (auto [pw, ph] = filled(); pw > 0 && ph > 0 && (pw != w_ || ph != h_)) {
      std::tie(w_, h_) = a_.Fill(pw, ph);
      a_.redraw();
    }
    in_.toSurface = systemScale(win_);
  } else if (moved && scaled_) {
    in_.scale = systemScale(win_);
    std::tie(w_, h_) = a_.Layout(want_.w, want_.h);
    in_.toSurface = static_cast<double>(w_) / want_.w;
  } else if (moved) {
    in_.scale = monitorScale(win_);
    std::tie(w_, h_) = a_.Layout(want_.w, want_.h);
    SDL_SetWindowSize(win_, w_, h_);
  }
}

void frameLoop::retitle() {
  if (a_.windowTitle() != shownTitle_) {
    shownTitle_ = a_.windowTitle();
    nameWindow(win_, shownTitle_);
  }
}

// Draws a frame and puts it on the screen; false when that first frame
// ends the run.
Result<bool> frameLoop::present(presenter& out) {
  auto c = out.begin(w_, h_);
  if (!c) return c.error();
  a_.Draw(**c);
  if (auto err = out.end()) return *err;
  drawnAt_ = pace_.now();
  if (firstFrameExit_) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now().time_since_epoch());
    std::fprintf(stderr, "first frame %lld\n", static_cast<long long>(ns.count()));
    return false;
  }
  if (!started_) {
    started_ = true;
    afterFirstFrame();
  }
  return true;
}

// The icon's decoding and the controllers' start (their devices arrive as
// events, those plugged in already too).
void frameLoop::afterFirstFrame() {
  if (SDL_Surface* icon = iconSurface()) {
    SDL_SetWindowIcon(win_, icon);
    SDL_FreeSurface(icon);
  }
  // Controllers are a convenience: without them the mouse and keys still work.
  (void)SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
}

}  // namespace

void setLoopClock(loopClock c) { loopTiming() = std::move(c); }

Status runWindow(App& a, const windowSpec& want) {
  setHints();
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  bool named = asked && *asked;
  // Probing for a display would only print the complaints of the libraries
  // SDL tries; say at once what works instead.
  if (!named && !hasDisplay()) return Error(noDisplay);
  lateWakeups lateWakeupsDropped;
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return sdlError("window");
  sdlSession session;
  if (auto err = openWindow(session, a.windowTitle(), want, named)) return err;

  sdlInput in;
  a.listen(&in);
  struct restore {
    App& a;
    ~restore() { a.listen(nullptr); }
  } restoreInput{a};

  frameLoop frames(a, want, session.win, in);
  frames.layOut();
  presenter out(session.win, frames.scaled());
  SDL_ShowWindow(session.win);

  wakeOnPosts(a.background());
  // Gone before SDL_Quit, which the session's end calls.
  struct unhook {
    Tasks& t;
    ~unhook() { t.wakeWith(nullptr); }
  } unhookWake{a.background()};
  return frames.run(out);
}

}  // namespace kestrune
