/* The floor bench/window_compare.sh measures the window against: the least an SDL2 program can
 * do to show a picture as maskpaint's window does. It opens a 1120 x 750 window, fills its
 * window surface with three bands of the colours given (RRGGBB words, what the probe waits
 * for), presents that one frame and then only waits for events until it is closed or killed.
 * It makes the three settings the window makes before SDL starts: no framebuffer acceleration
 * (the window surface is the window's own, with no renderer behind it), no Compose table for
 * the input method, and no D-Bus session bus to launch. Plain C, so that it maps no C++
 * runtime: what maskpaint maps beyond it is its own. Built by the script, not by the
 * project's build.
 *
 *   window_floor RRGGBB RRGGBB RRGGBB
 */
#define _POSIX_C_SOURCE 200112L
#include <SDL.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        return 2;
    }
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    setenv("XCOMPOSEFILE", "/dev/null", 1);
    const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == NULL || bus[0] == '\0') {
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("window floor", SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, 1120, 750, 0);
    SDL_Surface* surface = window == NULL ? NULL : SDL_GetWindowSurface(window);
    if (surface == NULL) {
        return 1;
    }
    for (int i = 0; i < 3; ++i) {
        const unsigned long rgb = strtoul(argv[i + 1], NULL, 16);
        const SDL_Rect band = {0, surface->h * i / 3, surface->w, surface->h / 3};
        SDL_FillRect(
            surface, &band,
            SDL_MapRGB(surface->format, (Uint8)(rgb >> 16), (Uint8)(rgb >> 8), (Uint8)rgb));
    }
    SDL_UpdateWindowSurface(window);
    SDL_Event event;
    while (SDL_WaitEvent(&event) != 0 && event.type != SDL_QUIT) {
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED) {
            SDL_UpdateWindowSurface(window);
        }
    }
    SDL_Quit();
    return 0;
}
