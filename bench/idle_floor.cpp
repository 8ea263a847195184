// The floor the idle launcher is measured against: a window of the same size
// that draws once and then only polls its events, 30 times a second.
#include <SDL.h>

#include <chrono>
#include <thread>

int main(int, char**) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
  SDL_Window* win = SDL_CreateWindow("floor", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 900, 580, 0);
  if (!win) return 1;
  if (SDL_Surface* s = SDL_GetWindowSurface(win)) {
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0x14, 0x17, 0x1E));
    SDL_UpdateWindowSurface(win);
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
