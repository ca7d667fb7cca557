#pragma once

#include <string>

namespace plat {

// The running executable's own file, symlinks resolved (whatever argv[0] says); empty when
// it cannot be found.
std::string ExecutablePath();

// The folder of the running executable, ending in '/'; empty when it cannot be found.
std::string ExecutableFolder();

}  // namespace plat
