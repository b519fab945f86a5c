#include "host/screen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <glob.h>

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

WindowScreen::~WindowScreen() {
    if (frame_surface_ != nullptr) {
        SDL_FreeSurface(frame_surface_);
    }
    if (texture_ != nullptr) {
        SDL_DestroyTexture(texture_);
    }
    if (renderer_ != nullptr) {
        SDL_DestroyRenderer(renderer_);
    }
}

bool WindowScreen::open(SDL_Window* window, std::string& error) {
    window_ = window;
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
    SDL_RenderSetLogicalSize(renderer_, kWidth, kHeight); // letterboxed, mouse scaled
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 kWidth, kHeight);
    if (texture_ == nullptr) {
        error = std::string("cannot draw in the window: ") + SDL_GetError();
        return false;
    }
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
        dest_ = SDL_Rect{0, 0, kWidth, kHeight};
        frame_.clear();
        frame_.shrink_to_fit();
        if (frame_surface_ != nullptr) {
            SDL_FreeSurface(frame_surface_);
            frame_surface_ = nullptr;
        }
        return;
    }
    // Letterboxed at the largest size that keeps the proportions, as the renderer would.
    const double scale = std::min(static_cast<double>(surface_->w) / kWidth,
                                  static_cast<double>(surface_->h) / kHeight);
    dest_.w = std::max(1, static_cast<int>(kWidth * scale));
    dest_.h = std::max(1, static_cast<int>(kHeight * scale));
    dest_.x = (surface_->w - dest_.w) / 2;
    dest_.y = (surface_->h - dest_.h) / 2;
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
        for (const SDL_Rect& r : rects) {
            SDL_UpdateTexture(texture_, &r, frame_.data() + static_cast<size_t>(r.y) * kWidth,
                              kWidth * 4);
        }
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
        whole_ = false;
        return;
    }
    if (surface_ == nullptr) {
        return;
    }
    if (direct_ && !rects.empty() && !whole_) {
        SDL_UpdateWindowSurfaceRects(window_, rects.data(), static_cast<int>(rects.size()));
    } else {
        if (!direct_ && frame_surface_ != nullptr) {
            SDL_Rect d = dest_;
            SDL_BlitScaled(frame_surface_, nullptr, surface_, &d);
        }
        SDL_UpdateWindowSurface(window_);
    }
    whole_ = false;
}

void WindowScreen::resized() {
    whole_ = true;
    if (renderer_ == nullptr) {
        surface_ = nullptr; // SDL makes a new one at the window's new size
    }
}

void WindowScreen::to_picture(int wx, int wy, int& x, int& y) const {
    if (renderer_ == nullptr && surface_ != nullptr && !direct_) {
        // Window coordinates to the surface's pixels (they differ on high-density displays),
        // then through the letterbox.
        int ww = 1, wh = 1;
        SDL_GetWindowSize(window_, &ww, &wh);
        const double px = static_cast<double>(wx) * surface_->w / std::max(ww, 1);
        const double py = static_cast<double>(wy) * surface_->h / std::max(wh, 1);
        wx = static_cast<int>((px - dest_.x) * kWidth / dest_.w);
        wy = static_cast<int>((py - dest_.y) * kHeight / dest_.h);
    }
    x = std::clamp(wx, 0, kWidth - 1);
    y = std::clamp(wy, 0, kHeight - 1);
}

} // namespace host
