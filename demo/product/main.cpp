// morlix-demo: the demo product. A small window saying that the product is installed, which user
// runs it and with which arguments; it ends on a click, on a key, when closed, or after the number
// of seconds given with --close-after (0 or none: it stays until clicked).
// Prints "morlix-demo: running as <user> (uid <n>)" on start so scripts can follow it.
#include <SDL.h>
#include <SDL_ttf.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Looks up the real user id in the password database and returns its name, or the id in decimal
// when there is no entry or the entry has no name.
std::string UserName() {
  const uid_t uid = getuid();
  const passwd* entry = getpwuid(uid);
  return entry != nullptr && entry->pw_name != nullptr ? entry->pw_name : std::to_string(uid);
}

// Draws inText centred across the 640-pixel-wide window at height inY: a 200-pixel-wide rendering
// starts at x = (640 - 200) / 2 = 220. It draws nothing when the font did not open, the text is
// empty or rendering fails, and it frees its texture and surface on each call.
void DrawText(SDL_Renderer* inRenderer, TTF_Font* inFont, const std::string& inText, int inY,
              SDL_Color inColour) {
  if (inFont == nullptr || inText.empty()) return;
  SDL_Surface* surface = TTF_RenderUTF8_Blended(inFont, inText.c_str(), inColour);
  if (surface == nullptr) return;
  SDL_Texture* texture = SDL_CreateTextureFromSurface(inRenderer, surface);
  const SDL_Rect target{(640 - surface->w) / 2, inY, surface->w, surface->h};
  SDL_RenderCopy(inRenderer, texture, nullptr, &target);
  SDL_DestroyTexture(texture);
  SDL_FreeSurface(surface);
}

// Tries each font file in turn and returns the first that opens at inSize. If none opens it
// returns null, and DrawText then skips the text, so the window still shows its colours.
TTF_Font* OpenFont(int inSize) {
  static const char* const kFonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                                       "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"};
  for (const char* path : kFonts) {
    if (TTF_Font* font = TTF_OpenFont(path, inSize)) return font;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  double closeAfter = 0;
  std::string arguments;
  // Joins every argument with single spaces for display, except --close-after and the value after
  // it. A --close-after with nothing after it is kept as an ordinary argument.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--close-after") == 0 && i + 1 < argc) {
      // atof gives 0 for text that is not a number, and the window then stays until clicked. A
      // negative value also keeps it open.
      closeAfter = std::atof(argv[++i]);
      continue;
    }
    if (!arguments.empty()) arguments += ' ';
    arguments += argv[i];
  }
  const std::string user = UserName();
  std::printf("morlix-demo: running as %s (uid %u)\n", user.c_str(), static_cast<unsigned>(getuid()));
  // Flushed at once so that a script reading through a pipe gets the line before the window opens.
  std::fflush(stdout);

  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "morlix-demo: %s\n", SDL_GetError());
    return 1;
  }
  TTF_Init();
  SDL_Window* window = SDL_CreateWindow("Tarsel Morlix (demo)", SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, 640, 360, SDL_WINDOW_SHOWN);
  // When the window or the renderer cannot be made, the program prints SDL's error and exits with
  // 1.
  SDL_Renderer* renderer =
      window != nullptr ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
  if (renderer == nullptr) {
    std::fprintf(stderr, "morlix-demo: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  TTF_Font* title = OpenFont(30);
  TTF_Font* body = OpenFont(18);

  const Uint32 start = SDL_GetTicks();
  bool running = true;
  while (running) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      if (event.type == SDL_QUIT || event.type == SDL_MOUSEBUTTONUP || event.type == SDL_KEYUP)
        running = false;
    }
    // The deadline is checked once per pass of the loop, so the window can close up to one 50 ms
    // pause after it. For example, --close-after 2.5 ends the loop once 2500 ms have passed.
    if (closeAfter > 0 && SDL_GetTicks() - start >= static_cast<Uint32>(closeAfter * 1000)) running = false;
    SDL_SetRenderDrawColor(renderer, 24, 54, 96, 255);
    SDL_RenderClear(renderer);
    SDL_SetRenderDrawColor(renderer, 80, 170, 90, 255);
    const SDL_Rect band{0, 0, 640, 12};
    SDL_RenderFillRect(renderer, &band);
    const SDL_Color white{255, 255, 255, 255};
    const SDL_Color pale{190, 205, 225, 255};
    DrawText(renderer, title, "Tarsel Morlix is installed", 90, white);
    DrawText(renderer, body, "Running as user " + user + " (uid " + std::to_string(getuid()) + ")", 160,
             white);
    DrawText(renderer, body, "Arguments: " + (arguments.empty() ? std::string("none") : arguments), 200,
             pale);
    DrawText(renderer, body, "Click anywhere to close", 280, pale);
    SDL_RenderPresent(renderer);
    // The whole frame is redrawn on each pass, about 20 times a second at most.
    SDL_Delay(50);
  }
  // Each font is closed only if it opened, and before TTF_Quit.
  if (title != nullptr) TTF_CloseFont(title);
  if (body != nullptr) TTF_CloseFont(body);
  TTF_Quit();
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
  std::printf("morlix-demo: closed\n");
  return 0;
}
