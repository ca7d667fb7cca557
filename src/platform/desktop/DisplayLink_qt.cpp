#include <xcb/xcb.h>

#include <QGuiApplication>

#include "platform/desktop/DisplayLink.h"

namespace plat {
namespace {

// Qt's X11 connection: broken once xcb says so, which it does as soon as a read or write on
// it failed. Qt ends the process at its next look at such a connection; this look comes
// first wherever the program hands control to Qt.
class QtX11DisplayLink : public DisplayLink {
  public:
    explicit QtX11DisplayLink(xcb_connection_t* connection) : m_connection(connection) {}

    bool Lost() override { return xcb_connection_has_error(m_connection) != 0; }

  private:
    xcb_connection_t* m_connection;
};

class UnwatchedDisplayLink : public DisplayLink {
  public:
    bool Lost() override { return false; }
};

}  // namespace

std::unique_ptr<DisplayLink> CreateQtDisplayLink() {
    if (auto* x11 =
            qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        if (xcb_connection_t* connection = x11->connection())
            return std::make_unique<QtX11DisplayLink>(connection);
    }
    return std::make_unique<UnwatchedDisplayLink>();
}

}  // namespace plat
