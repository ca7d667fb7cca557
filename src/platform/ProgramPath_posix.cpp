/*
 * Resolves /proc/self/exe to a real path and cuts it after its last slash.
 */
#include <climits>
#include <cstdlib>

#include "platform/ProgramPath.h"

namespace plat {

std::string ExecutableFolder() {
    char real[PATH_MAX];
    if (!::realpath("/proc/self/exe", real))
        return {};
    std::string path = real;
    return path.substr(0, path.rfind('/') + 1);
}

}  // namespace plat
