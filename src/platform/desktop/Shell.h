#pragma once

#include <memory>
#include <string>

namespace plat {

// The shell's "open" verb for web and mail addresses. Failures are silent by contract.
class Shell {
  public:
    virtual ~Shell() = default;
    virtual void Open(const std::string& target) = 0;
};

std::unique_ptr<Shell> CreateSystemShell();  // QDesktopServices (xdg-open underneath)

}  // namespace plat
