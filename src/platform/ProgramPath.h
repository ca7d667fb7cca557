#pragma once

#include <string>

namespace plat {

// The folder of the running executable, ending in '/'; empty when it cannot be found.
std::string ExecutableFolder();

}  // namespace plat
