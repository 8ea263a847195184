// A private X server for tests of the real window, and what they do with it:
// find the window, read its pixels, save them, ask it to close.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "child.h"
#include "manifest.h"

namespace kestrune::testing {

using namespace std::chrono_literals;

// Xvfb on the first free display, which it picks and reports itself.
class xserver {
public:
  // Xvfb picks a free display itself and writes its number, ended by a newline, to the pipe
  // descriptor given after -displayfd. Each byte is awaited for up to 10 seconds; if the pipe, the
  // spawn or the wait fails, display stays empty.
  explicit xserver(const std::string& log) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"},
                 environment({}), log, log);
    ::close(fds[1]);
    std::string n;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (pid_ > 0 && ::poll(&p, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') n += c;
    ::close(fds[0]);
    // The digits "99" become ":99".
    if (!n.empty()) display = ":" + n;
  }
  // Only a server that was spawned gets SIGTERM, followed by a wait of up to five seconds for it
  // to exit.
  ~xserver() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    waitFor(pid_, 5000ms);
  }
  xserver(const xserver&) = delete;
  xserver& operator=(const xserver&) = delete;

  std::string display;

private:
  pid_t pid_ = -1;
};

// Runs cmd through the shell and returns all of its stdout, minus trailing newlines and spaces; if
// popen fails, the result is empty.
inline std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

inline int field(const std::string& text, const std::string& name) {
  size_t at = text.find(name);
  // Parses the integer right after the first match, so field("w: 640", "w:") gives 640; an absent
  // name gives -1.
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + name.size());
}

// The window's pixels as 0xRRGGBB words.
inline std::vector<uint32_t> grab(Display* d, Window w, int width, int height) {
  std::vector<uint32_t> px;
  XImage* img = XGetImage(d, w, 0, 0, width, height, AllPlanes, ZPixmap);
  // A failed read returns an empty vector rather than width*height pixels.
  if (!img) return px;
  px.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) px[static_cast<size_t>(y) * width + x] = XGetPixel(img, x, y) & 0xFFFFFF;
  XDestroyImage(img);
  return px;
}

inline void savePng(const std::vector<uint32_t>& px, int w, int h, const std::string& path) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  // Rows are copied one by one because cairo's stride may exceed w*4; px must hold at least w*h
  // words.
  for (int y = 0; y < h; y++)
    std::copy_n(&px[static_cast<size_t>(y) * w], w,
                reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride));
  // Cairo must be told about direct writes to its data before it encodes the PNG.
  cairo_surface_mark_dirty(s);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

// For example, r=0x12, g=0x34, b=0x56 gives 0x123456, the same form grab returns.
inline uint32_t hex(colour c) { return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b; }

inline void askToClose(Display* d, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  // The flush sends the event at once instead of leaving it in Xlib's buffer.
  XFlush(d);
}

}  // namespace kestrune::testing

using kestrune::testing::askToClose;
using kestrune::testing::field;
using kestrune::testing::grab;
using kestrune::testing::hex;
using kestrune::testing::run;
using kestrune::testing::savePng;
using kestrune::testing::xserver;
