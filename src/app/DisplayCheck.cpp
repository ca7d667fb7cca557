/*
 * Reads QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY through the injected environment function and
 * asks the injected probes whether a server answers, so the check can run with made-up variables
 * and probes. When QT_QPA_PLATFORM names X11 or Wayland, only that display is checked; when it is
 * unset, Wayland is tried before X.
 */
#include "app/DisplayCheck.h"

#include <utility>

namespace {

constexpr char kWithoutWindow[] = "use --headless to update without a window";

// rfind from position 0 matches only at the start, so both "xcb" and "xcb_egl" count as X11.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

CDisplayCheck::CDisplayCheck(Environment environment, Probe xServer, Probe wayland)
    : m_environment(std::move(environment)),
      m_xServer(std::move(xServer)),
      m_wayland(std::move(wayland)) {}

std::string CDisplayCheck::Variable(const char* name) const {
    return m_environment(name).value_or("");
}

std::string CDisplayCheck::Problem() const {
    const std::string platform = Variable("QT_QPA_PLATFORM");
    const std::string x = Variable("DISPLAY");
    const std::string wayland = Variable("WAYLAND_DISPLAY");
    const bool wantX = StartsWith(platform, "xcb");
    const bool wantWayland = StartsWith(platform, "wayland");
    if (!platform.empty() && !wantX && !wantWayland)
        return "";

    const std::string noX = "cannot open the display " + x + ": no X server answers there; ";
    const std::string noWayland =
        "cannot open the Wayland display " + wayland + ": no compositor answers there; ";
    if (wantX) {
        if (x.empty())
            return std::string("QT_QPA_PLATFORM asks for X11, but DISPLAY is not set; ") +
                   kWithoutWindow;
        return m_xServer(x) ? "" : noX + kWithoutWindow;
    }
    if (wantWayland) {
        if (wayland.empty())
            return std::string(
                       "QT_QPA_PLATFORM asks for Wayland, but WAYLAND_DISPLAY is not set; ") +
                   kWithoutWindow;
        return m_wayland(wayland) ? "" : noWayland + kWithoutWindow;
    }
    // With no platform named, either display will do. If both are set and neither answers, the X
    // message is given: for example, DISPLAY=:0 and WAYLAND_DISPLAY=wayland-0, both dead, yields
    // the X text.
    if (x.empty() && wayland.empty())
        return "no display to show the window on; use --headless to update without one";
    if (!wayland.empty() && m_wayland(wayland))
        return "";
    if (!x.empty() && m_xServer(x))
        return "";
    return (x.empty() ? noWayland : noX) + kWithoutWindow;
}
