/*
 * Keeps settings as strings in the public map, section then key; writes always succeed, and
 * integers are stored as decimal text and parsed back on read.
 */
#include <cstdint>
#include <string>

#include "platform/settings/MemorySettingsStore.h"

namespace plat {

int MemorySettingsStore::GetProfileInt(const std::string& section, const std::string& key,
                                       int def) {
    auto s = values.find(section);
    if (s == values.end())
        return def;
    auto v = s->second.find(key);
    if (v == s->second.end())
        return def;
    try {
        size_t used = 0;
        // The whole string must be used and the number must fit 32 bits: "12abc", "" and
        // "99999999999" all give def, and stol's exceptions are caught.
        long n = std::stol(v->second, &used);
        if (used != v->second.size() || n < INT32_MIN || n > INT32_MAX)
            return def;
        return static_cast<int>(n);
    } catch (...) {
        return def;
    }
}

bool MemorySettingsStore::WriteProfileInt(const std::string& section, const std::string& key,
                                          int value) {
    values[section][key] = std::to_string(value);
    return true;
}

std::map<std::string, std::string> MemorySettingsStore::GetGroup(const std::string& section) {
    auto s = values.find(section);
    // A copy of the section's map, or an empty map for an unknown section.
    return s == values.end() ? std::map<std::string, std::string>{} : s->second;
}

bool MemorySettingsStore::WriteProfileString(const std::string& section, const std::string& key,
                                             const std::string& value) {
    values[section][key] = value;
    return true;
}

}  // namespace plat
