// Placeholder until the X11 poster lands.
#include "platform/WindowPoster.h"

namespace plat {
namespace {
class NoWindows : public WindowPoster {
  public:
    std::vector<Window> TopLevelWindows() override { return {}; }
    bool Post(uint64_t, uint32_t, uint64_t, int64_t) override { return false; }
};
}  // namespace
std::unique_ptr<WindowPoster> CreateSystemWindowPoster() {
    return std::make_unique<NoWindows>();
}
}  // namespace plat
