#include "platform/files/FileCalls.h"

#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

namespace plat {

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

bool WriteAll(int fd, const void* data, size_t len) {
    const char* next = static_cast<const char*>(data);
    while (len > 0) {
        const ssize_t n = ::write(fd, next, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        next += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return home;
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

}  // namespace plat
