#include <climits>
#include <cstdlib>

#include "platform/files/ProgramPath.h"

namespace plat {

std::string ExecutablePath() {
    char real[PATH_MAX];
    return ::realpath("/proc/self/exe", real) ? std::string(real) : std::string();
}

std::string ExecutableFolder() {
    const std::string path = ExecutablePath();
    return path.empty() ? path : path.substr(0, path.rfind('/') + 1);
}

}  // namespace plat
