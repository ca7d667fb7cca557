#pragma once

#include <string>

namespace plat {

// Whether an X server answers at `display` (as in $DISPLAY, e.g. ":0"). Never waits long: a
// display that does not exist fails at once.
bool XServerAnswers(const std::string& display);

// Whether a Wayland compositor listens at `display` (as in $WAYLAND_DISPLAY: a socket name
// in $XDG_RUNTIME_DIR, or an absolute path).
bool WaylandCompositorAnswers(const std::string& display);

}  // namespace plat
