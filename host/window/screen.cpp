#include "host/window/screen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <glob.h>

#ifdef MASKPAINT_HAVE_X11
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#endif

namespace host {

namespace {

constexpr unsigned kGlRenderer = 0x1F01; // glGetString(GL_RENDERER)

// A GPU the kernel lets this user render on. Without one every GL driver rasterises on the
// CPU, and asking GL first would load it (and LLVM) only to find that out.
bool has_render_node() {
    glob_t g{};
    const bool found = glob("/dev/dri/renderD*", 0, nullptr, &g) == 0 && g.gl_pathc > 0;
    globfree(&g);
    return found;
}

bool forced_renderer() {
    const char* driver = std::getenv("SDL_RENDER_DRIVER");
    return driver != nullptr && driver[0] != '\0';
}

} // namespace

bool is_software_gl(const char* gl_renderer) {
    if (gl_renderer == nullptr) {
        return false;
    }
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
        if (std::strstr(gl_renderer, name) != nullptr) {
            return true;
        }
    }
    return false;
}

DisplayConnection display_connection(SDL_Window* window) {
    DisplayConnection c;
#if defined(MASKPAINT_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11 &&
        info.info.x11.display != nullptr) {
        c.fd = ConnectionNumber(info.info.x11.display);
        c.display = info.info.x11.display;
        c.window = info.info.x11.window;
    }
#endif
    (void)window;
    return c;
}

bool DisplayConnection::events_queued() const {
#if defined(MASKPAINT_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
    return display != nullptr && XEventsQueued(static_cast<Display*>(display), QueuedAlready) > 0;
#else
    return false;
#endif
}

WindowScreen::~WindowScreen() {
    if (frame_surface_ != nullptr) {
        SDL_FreeSurface(frame_surface_);
    }
    if (texture_ != nullptr) {
        SDL_DestroyTexture(texture_);
    }
    if (enlarged_ != nullptr) {
        SDL_DestroyTexture(enlarged_);
    }
    if (renderer_ != nullptr) {
        SDL_DestroyRenderer(renderer_);
    }
}

bool WindowScreen::open(SDL_Window* window, bool integer_only, std::string& error) {
    window_ = window;
    integer_only_ = integer_only;
    // A renderer named in SDL_RENDER_DRIVER is taken as asked for, software GL or not.
    if (forced_renderer() || has_render_node()) {
        if (open_renderer(error)) {
            return true;
        }
    } else {
        description_ = "window surface (no GPU render node)";
    }
    return open_surface(error);
}

bool WindowScreen::open_renderer(std::string& error) {
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED);
    if (renderer_ == nullptr) {
        description_ =
            std::string("window surface (no accelerated renderer: ") + SDL_GetError() + ")";
        return false;
    }
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer_, &info);
    const std::string name = info.name != nullptr ? info.name : "?";
    std::string gl;
    if (name.rfind("opengl", 0) == 0) {
        using GetString = const unsigned char* (*)(unsigned);
        auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
        const unsigned char* s = get != nullptr ? get(kGlRenderer) : nullptr;
        gl = s != nullptr ? reinterpret_cast<const char*>(s) : "";
        if (is_software_gl(gl.c_str()) && !forced_renderer()) {
            SDL_DestroyRenderer(renderer_);
            renderer_ = nullptr;
            description_ = "window surface (GL is " + gl + ", on the CPU)";
            return false;
        }
    }
    description_ = "renderer " + name + (gl.empty() ? "" : " (" + gl + ")");
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 kWidth, kHeight);
    if (texture_ == nullptr) {
        error = std::string("cannot draw in the window: ") + SDL_GetError();
        return false;
    }
    SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
    frame_.assign(static_cast<size_t>(kWidth) * kHeight, 0xFF000000u);
    return true;
}

bool WindowScreen::open_surface(std::string& error) {
    if (!error.empty()) {
        return false; // the renderer failed after choosing it: no second way
    }
    // Asked for its surface, SDL would otherwise put a texture of the same renderer behind it.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    layout();
    if (surface_ == nullptr) {
        error = std::string("cannot draw in the window: ") + SDL_GetError();
        return false;
    }
    return true;
}

void WindowScreen::layout() {
    surface_ = SDL_GetWindowSurface(window_);
    whole_ = true;
    if (surface_ == nullptr) {
        return;
    }
    const Uint32 format = surface_->format->format;
    direct_ = surface_->w == kWidth && surface_->h == kHeight &&
              (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) &&
              !SDL_MUSTLOCK(surface_);
    if (direct_) {
        layout_ = scale_layout(kWidth, kHeight, kWidth, kHeight, integer_only_);
        frame_.clear();
        frame_.shrink_to_fit();
        if (frame_surface_ != nullptr) {
            SDL_FreeSurface(frame_surface_);
            frame_surface_ = nullptr;
        }
        return;
    }
    layout_ = scale_layout(kWidth, kHeight, surface_->w, surface_->h, integer_only_);
    if (frame_.empty()) {
        frame_.assign(static_cast<size_t>(kWidth) * kHeight, 0xFF000000u);
    }
    if (frame_surface_ == nullptr) {
        frame_surface_ = SDL_CreateRGBSurfaceWithFormatFrom(frame_.data(), kWidth, kHeight, 32,
                                                            kWidth * 4, SDL_PIXELFORMAT_ARGB8888);
    }
    SDL_FillRect(surface_, nullptr, SDL_MapRGB(surface_->format, 0, 0, 0));
}

uint32_t* WindowScreen::canvas(int& pitch) {
    if (surface_ != nullptr) {
        // Asked every frame: a window whose size changed without an event yet is drawn for the
        // size it has now.
        int w = 0, h = 0;
        SDL_GetWindowSizeInPixels(window_, &w, &h);
        if (w != surface_->w || h != surface_->h) {
            surface_ = nullptr;
        }
    }
    if (renderer_ == nullptr && surface_ == nullptr) {
        layout();
        if (surface_ == nullptr) {
            return nullptr;
        }
    }
    if (direct_) {
        pitch = surface_->pitch / 4;
        return static_cast<uint32_t*>(surface_->pixels);
    }
    pitch = kWidth;
    return frame_.data();
}

void WindowScreen::show(const std::vector<Rows>& changed) {
    std::vector<SDL_Rect> rects;
    for (const Rows& r : changed) {
        if (r.begin < r.end) {
            rects.push_back(SDL_Rect{0, r.begin, kWidth, r.end - r.begin});
        }
    }
    if (renderer_ != nullptr) {
        show_renderer(rects);
        return;
    }
    if (surface_ == nullptr) {
        return;
    }
    if (direct_ && !rects.empty() && !whole_ && !put_whole_) {
        SDL_UpdateWindowSurfaceRects(window_, rects.data(), static_cast<int>(rects.size()));
    } else {
        if (!direct_ && frame_surface_ != nullptr) {
            scale_into_surface();
        }
        SDL_UpdateWindowSurface(window_);
    }
    whole_ = false;
    put_whole_ = false;
}

// The frame scaled by the rule into the window surface, by the scaler the tests also run; other
// pixel formats than 32-bit RGB fall back to SDL's own scaled blit.
void WindowScreen::scale_into_surface() {
    const Uint32 format = surface_->format->format;
    if (format != SDL_PIXELFORMAT_RGB888 && format != SDL_PIXELFORMAT_ARGB8888) {
        SDL_Rect d{layout_.x, layout_.y, layout_.w, layout_.h};
        SDL_BlitScaled(frame_surface_, nullptr, surface_, &d);
        return;
    }
    if (SDL_MUSTLOCK(surface_) && SDL_LockSurface(surface_) != 0) {
        return;
    }
    sharp_scale(frame_.data(), kWidth, layout_, static_cast<uint32_t*>(surface_->pixels),
                surface_->pitch / 4);
    if (SDL_MUSTLOCK(surface_)) {
        SDL_UnlockSurface(surface_);
    }
}

// The renderer's layout for its drawable's present size (asked every frame: a window that
// changes size without telling, as fullscreen does on a bare X server, is drawn right at once).
void WindowScreen::layout_renderer() {
    int w = kWidth, h = kHeight;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    if (w == out_w_ && h == out_h_ && enlarged_factor_ != 0) {
        return;
    }
    out_w_ = w;
    out_h_ = h;
    layout_ = scale_layout(kWidth, kHeight, w, h, integer_only_);
    // Enlarging between whole factors, the GPU's stand-in for area coverage: nearest neighbour
    // to the next whole factor above the window's, then linear filtering down to it, which mixes
    // two texels only where they straddle a block's edge. Reducing, the linear step alone.
    const bool enlarging = layout_.w >= kWidth && layout_.h >= kHeight;
    const int factor = layout_.factor + (enlarging && layout_.filtered() ? 1 : 0);
    if (enlarged_ != nullptr && enlarged_factor_ != factor) {
        SDL_DestroyTexture(enlarged_);
        enlarged_ = nullptr;
    }
    enlarged_factor_ = factor;
    if (enlarged_ == nullptr && layout_.filtered() && SDL_RenderTargetSupported(renderer_)) {
        enlarged_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                      kWidth * factor, kHeight * factor);
        if (enlarged_ != nullptr) {
            SDL_SetTextureScaleMode(enlarged_, SDL_ScaleModeLinear);
        }
    }
}

void WindowScreen::show_renderer(const std::vector<SDL_Rect>& rects) {
    for (const SDL_Rect& r : rects) {
        SDL_UpdateTexture(texture_, &r, frame_.data() + static_cast<size_t>(r.y) * kWidth,
                          kWidth * 4);
    }
    layout_renderer();
    const SDL_Rect dest{layout_.x, layout_.y, layout_.w, layout_.h};
    if (layout_.filtered() && enlarged_ != nullptr) {
        // Nearest neighbour to the whole factor above, then linear filtering down to the window.
        SDL_SetRenderTarget(renderer_, enlarged_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_SetRenderTarget(renderer_, nullptr);
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, enlarged_, nullptr, &dest);
    } else {
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, &dest);
    }
    SDL_RenderPresent(renderer_);
    whole_ = false;
}

void WindowScreen::resized() {
    whole_ = true;
    if (renderer_ == nullptr) {
        surface_ = nullptr; // SDL makes a new one at the window's new size
    } else {
        out_w_ = 0; // worked out again at the next frame
    }
}

void WindowScreen::to_picture(int wx, int wy, int& x, int& y) const {
    // Window coordinates to the drawable's pixels (they differ on high-density displays), then
    // through the layout for the drawable's present size: the one the next frame is drawn with,
    // even when the window has just changed size and no frame has been drawn for it yet.
    int dw = kWidth, dh = kHeight;
    if (renderer_ != nullptr) {
        SDL_GetRendererOutputSize(renderer_, &dw, &dh);
    } else {
        SDL_GetWindowSizeInPixels(window_, &dw, &dh);
    }
    int ww = 1, wh = 1;
    SDL_GetWindowSize(window_, &ww, &wh);
    const int px = static_cast<int>(int64_t{wx} * dw / std::max(ww, 1));
    const int py = static_cast<int>(int64_t{wy} * dh / std::max(wh, 1));
    window_to_source(scale_layout(kWidth, kHeight, dw, dh, integer_only_), px, py, x, y);
}

} // namespace host
