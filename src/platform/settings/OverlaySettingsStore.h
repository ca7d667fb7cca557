#pragma once

#include <map>
#include <string>

#include "platform/settings/MemorySettingsStore.h"
#include "platform/settings/SettingsStoreWrapper.h"

namespace plat {

// Reads through to another store; writes stay in memory and are read back from there, so a
// run (a demonstration) behaves as usual without changing the operator's settings.
class OverlaySettingsStore : public SettingsStoreWrapper {
  public:
    explicit OverlaySettingsStore(SettingsStore& base) : SettingsStoreWrapper(base) {}

    int GetProfileInt(const std::string& section, const std::string& key, int def) override;
    bool WriteProfileInt(const std::string& section, const std::string& key, int value) override;
    std::map<std::string, std::string> GetGroup(const std::string& section) override;
    bool WriteProfileString(const std::string& section, const std::string& key,
                            const std::string& value) override;

  private:
    MemorySettingsStore m_written;
};

}  // namespace plat
