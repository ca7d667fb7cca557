#pragma once

#include <map>
#include <string>

#include "platform/settings/SettingsStore.h"

namespace plat {

// A settings store that passes every call to another one; a decorator derives from it and
// overrides only what it changes.
class SettingsStoreWrapper : public SettingsStore {
  public:
    explicit SettingsStoreWrapper(SettingsStore& target) : m_target(target) {}

    SettingsStore& target() { return m_target; }

    int GetProfileInt(const std::string& section, const std::string& key, int def) override {
        return m_target.GetProfileInt(section, key, def);
    }
    bool WriteProfileInt(const std::string& section, const std::string& key, int value) override {
        return m_target.WriteProfileInt(section, key, value);
    }
    std::map<std::string, std::string> GetGroup(const std::string& section) override {
        return m_target.GetGroup(section);
    }
    bool WriteProfileString(const std::string& section, const std::string& key,
                            const std::string& value) override {
        return m_target.WriteProfileString(section, key, value);
    }

  private:
    SettingsStore& m_target;
};

}  // namespace plat
