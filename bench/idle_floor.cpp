// The floor the idle launcher is measured against: a window of the same size
// that draws once and then only polls its events, 30 times a second.
// With KESTRUNE_FIRST_FRAME_EXIT=1 it is the floor of bench/first_frame.sh
// instead: it presents the way the launcher does, writes "first frame <ns>"
// (the monotonic clock once that one present returned) to stderr and ends.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int, char**) {
  const char* exitAt = std::getenv("KESTRUNE_FIRST_FRAME_EXIT");
  bool firstFrame = exitAt && std::strcmp(exitAt, "1") == 0;
  if (firstFrame) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_Window* win = SDL_CreateWindow("floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 900, 580, 0);
  if (!win) return 1;
  if (SDL_Surface* s = SDL_GetWindowSurface(win)) {
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0x14, 0x17, 0x1E));
    SDL_UpdateWindowSurface(win);
  }
  if (firstFrame) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    std::fprintf(stderr, "first frame %lld\n", static_cast<long long>(ns.count()));
    SDL_DestroyWindow(win);
    SDL_Quit();
    return 0;
  }
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    SDL_Event e;
    while (SDL_PollEvent(&e))
      if (e.type == SDL_QUIT) {
        SDL_DestroyWindow(win);
        SDL_Quit();
        return 0;
      }
    next += std::chrono::nanoseconds(1'000'000'000 / 30);
    std::this_thread::sleep_until(next);
  }
}
