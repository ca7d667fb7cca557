/*
 * Layers an in-memory store over the wrapped one: writes go only to m_written, and reads prefer it
 * wherever it holds the key.
 */
#include "platform/settings/OverlaySettingsStore.h"

namespace plat {

int OverlaySettingsStore::GetProfileInt(const std::string& section, const std::string& key,
                                        int def) {
    // Presence is tested in the map, not by the value returned, so a key written this run hides
    // the base store even when its text gives def.
    const auto group = m_written.values.find(section);
    if (group != m_written.values.end() && group->second.count(key) != 0)
        return m_written.GetProfileInt(section, key, def);
    return SettingsStoreWrapper::GetProfileInt(section, key, def);
}

bool OverlaySettingsStore::WriteProfileInt(const std::string& section, const std::string& key,
                                           int value) {
    return m_written.WriteProfileInt(section, key, value);
}

std::map<std::string, std::string> OverlaySettingsStore::GetGroup(const std::string& section) {
    // Base entries first, then this run's writes overwrite the same keys.
    std::map<std::string, std::string> group = SettingsStoreWrapper::GetGroup(section);
    for (const auto& [key, value] : m_written.GetGroup(section))
        group[key] = value;
    return group;
}

bool OverlaySettingsStore::WriteProfileString(const std::string& section, const std::string& key,
                                              const std::string& value) {
    return m_written.WriteProfileString(section, key, value);
}

}  // namespace plat
