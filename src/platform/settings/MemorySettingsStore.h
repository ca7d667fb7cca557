#pragma once

#include <map>
#include <string>

#include "platform/settings/SettingsStore.h"

namespace plat {

// In-memory store for tests and runs that must not touch the operator's settings.
class MemorySettingsStore : public SettingsStore {
  public:
    int GetProfileInt(const std::string& section, const std::string& key, int def) override;
    bool WriteProfileInt(const std::string& section, const std::string& key, int value) override;
    std::map<std::string, std::string> GetGroup(const std::string& section) override;
    bool WriteProfileString(const std::string& section, const std::string& key,
                            const std::string& value) override;

    std::map<std::string, std::map<std::string, std::string>> values;
};

}  // namespace plat
