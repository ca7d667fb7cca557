#pragma once

// platform/desktop/: the desktop around the window: other programs' windows, the display, the
// shell.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {

// Top-level windows of other programs, and posting a message to one of them.
class WindowPoster {
  public:
    struct Window {
        uint64_t handle = 0;
        std::string title;
        bool visible = false;
    };
    virtual ~WindowPoster() = default;
    // Top-level windows in stacking order. Empty without a display.
    virtual std::vector<Window> TopLevelWindows() = 0;
    // Posts (never sends) msg with both parameters; false when it could not be posted.
    virtual bool Post(uint64_t handle, uint32_t msg, uint64_t wParam, int64_t lParam) = 0;
};

// X11 (xcb) poster. Finds no windows without a display. A post is a ClientMessage of type
// "_KVRT_WINDOW_MESSAGE", format 32, its five values: msg, wParam low and high 32 bits,
// lParam low and high 32 bits.
std::unique_ptr<WindowPoster> CreateSystemWindowPoster();

}  // namespace plat
