/*
 * Tells whether a Wayland compositor is reachable by opening a Unix stream connection to its
 * socket and closing it at once; a name that is not an absolute path is looked up in
 * $XDG_RUNTIME_DIR.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/desktop/DisplayProbe.h"

namespace plat {

bool WaylandCompositorAnswers(const std::string& display) {
    std::string path = display;
    if (path.empty() || path[0] != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr || *runtime == '\0')
            return false;
        // An empty display name falls back to "wayland-0".
        path = std::string(runtime) + "/" + (display.empty() ? "wayland-0" : display);
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating zero must fit in sun_path, so a longer path is refused rather
    // than cut short.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace plat
