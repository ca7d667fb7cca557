/*
 * Fills XdgDataEnvironment from this process: an unset variable stays nullopt, so a set but empty
 * one can still be told apart from it, and the home folder comes from HomeFolder.
 */
#include <cstdlib>

#include "platform/files/FileCalls.h"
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
    env.home = HomeFolder();
    return env;
}

}  // namespace plat
