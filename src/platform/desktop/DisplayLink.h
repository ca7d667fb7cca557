#pragma once

#include <memory>

namespace plat {

// The connection between the program and the display its windows are on.
class DisplayLink {
  public:
    virtual ~DisplayLink() = default;
    // True once the connection is broken for good: its server ended, another client closed
    // it (xkill), the session logged out. A window system cannot be used from then on.
    virtual bool Lost() = 0;
};

// The running QGuiApplication's connection. One the program cannot look at (not X11) is
// never lost: the window system ends the program itself then.
std::unique_ptr<DisplayLink> CreateQtDisplayLink();

}  // namespace plat
