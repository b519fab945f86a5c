// How the window puts the composed screen on the display. Two ways, chosen from what the
// display offers:
// - an accelerated renderer (OpenGL on a GPU, or what SDL_RENDER_DRIVER names): the frame is
//   composed into memory, its changed rows go to a streaming texture, and the GPU scales it;
// - the window surface, where only a software rasteriser would draw the renderer's triangles
//   (no GPU render node, or Mesa's llvmpipe, softpipe or swrast): the frame is composed
//   straight into the window's own pixels when the window is 1:1, and scaled into them
//   otherwise. No texture and no second copy of the frame, and no GL library loaded at all:
//   software GL costs the window some 60 MiB, 30 threads and 100 ms at start.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/core/screen/compose.h"
#include "host/core/screen/scale.h"

namespace host {

class WindowScreen {
  public:
    static constexpr int kWidth = Frame::kWidth;
    static constexpr int kHeight = Frame::kHeight;

    WindowScreen() = default;
    ~WindowScreen();
    WindowScreen(const WindowScreen&) = delete;
    WindowScreen& operator=(const WindowScreen&) = delete;

    // Chooses the way for window and prepares it. False with a reason. integer_only: whole
    // factors and bars only, no linear step (see host/core/screen/scale.h for the rule).
    bool open(SDL_Window* window, bool integer_only, std::string& error);
    // What draws the frames, for the first-frame report: "window surface (...)" or
    // "renderer opengl (Mesa ...)".
    const std::string& description() const { return description_; }

    // Where to compose: row 0 of kHeight rows of kWidth 0xFFRRGGBB pixels, `pitch` pixels
    // apart. Its contents stay from one frame to the next, so only changed rows need composing.
    // Null when the window has no pixels to draw into (minimised, lost); whole() then tells
    // that the next frame must be composed in full.
    uint32_t* canvas(int& pitch);
    // True when every row must be composed: the first frame, and after a resize.
    bool whole() const { return whole_; }
    // Rows begin..end - 1 of the frame.
    struct Rows {
        int begin, end;
    };
    // Shows the frame; `changed` are the rows composed since the last one (none: the window is
    // only shown again, as after an expose).
    void show(const std::vector<Rows>& changed);
    // The window's size changed: sizes and scale are worked out again at the next frame.
    void resized();
    // What the display showed of the window is gone (it was mapped again, as a window manager
    // does when it takes a window into its frame, restored, or uncovered): the next frame puts
    // every pixel of it, not only the rows composed for that frame.
    void exposed() { put_whole_ = true; }
    // A position in window coordinates as a pixel of the screen, clamped to the picture (a
    // position on a letterbox bar goes to the nearest edge).
    void to_picture(int wx, int wy, int& x, int& y) const;

  private:
    bool open_renderer(std::string& error);
    bool open_surface(std::string& error);
    void layout();
    void layout_renderer();
    void scale_into_surface();
    void show_renderer(const std::vector<SDL_Rect>& rects);

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    SDL_Surface* surface_ = nullptr;       // the window's own, when drawing through it
    SDL_Surface* frame_surface_ = nullptr; // over frame_, for scaled blits
    std::vector<uint32_t> frame_;          // the composed frame, unless composed into the window
    bool direct_ = false;                  // composing straight into the window surface
    bool whole_ = true;
    bool put_whole_ = true; // the next show puts the whole window, composed or not
    bool integer_only_ = false;
    ScaleLayout layout_ = scale_layout(kWidth, kHeight, kWidth, kHeight, false);
    SDL_Texture* enlarged_ = nullptr; // the frame at the whole factor, for the linear step
    int enlarged_factor_ = 0;
    int out_w_ = 0, out_h_ = 0; // the renderer's drawable when layout_ was worked out
    std::string description_;
};

// The GL_RENDERER strings of Mesa's rasterisers that run on the CPU.
bool is_software_gl(const char* gl_renderer);

// The X connection SDL opened for the window, to wait on: fd is -1 where the window does not
// run on X.
struct DisplayConnection {
    int fd = -1;
    void* display = nullptr;
    unsigned long window = 0; // the X window's id
    // Whether Xlib holds events it has read already (a reply's round trip reads the events
    // before it), which no wait on the connection would see.
    bool events_queued() const;
};
DisplayConnection display_connection(SDL_Window* window);

} // namespace host
