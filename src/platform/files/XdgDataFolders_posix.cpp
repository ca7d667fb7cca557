#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/files/XdgDataFolders.h"

namespace plat {

namespace {

std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

XdgDataEnvironment ProcessXdgDataEnvironment() {
    XdgDataEnvironment env;
    env.dataHome = Variable("XDG_DATA_HOME");
    env.dataDirs = Variable("XDG_DATA_DIRS");
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        env.home = home;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        env.home = pw->pw_dir;
    }
    return env;
}

}  // namespace plat
