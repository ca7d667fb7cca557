#pragma once

#include <functional>
#include <optional>
#include <string>

// Decides, before Qt starts, whether the window has a display to show on, so that a display
// that is gone (a stale $DISPLAY after an SSH session ended) gives one line and exit status 2
// instead of Qt's abort and core dump.
class CDisplayCheck {
  public:
    // The value of an environment variable, nullopt when unset.
    using Environment = std::function<std::optional<std::string>(const char* name)>;
    // Whether a display server answers at the given display name.
    using Probe = std::function<bool(const std::string& display)>;

    CDisplayCheck(Environment environment, Probe xServer, Probe wayland);

    // Empty when the window can be shown, otherwise the reason for the operator, pointing
    // to --headless. A Qt platform other than X11 or Wayland (offscreen, vnc, ...) is left to Qt.
    std::string Problem() const;

  private:
    std::string Variable(const char* name) const;

    Environment m_environment;
    Probe m_xServer;
    Probe m_wayland;
};
