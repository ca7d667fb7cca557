// Placeholder until the QSettings store lands.
#include "platform/SettingsStore.h"

namespace plat {
std::unique_ptr<SettingsStore> CreateFileSettingsStore(const std::string&) {
    return std::make_unique<MemorySettingsStore>();
}
std::string DefaultSettingsPath(const std::string& appName) {
    return appName + ".conf";
}
}  // namespace plat
