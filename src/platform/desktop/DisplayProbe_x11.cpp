/*
 * Tells whether an X server accepts a connection by opening one through xcb and closing it again
 * at once.
 */
#include <xcb/xcb.h>

#include "platform/desktop/DisplayProbe.h"

namespace plat {

bool XServerAnswers(const std::string& display) {
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const bool ok = connection != nullptr && xcb_connection_has_error(connection) == 0;
    if (connection != nullptr)
        xcb_disconnect(connection);
    return ok;
}

}  // namespace plat
