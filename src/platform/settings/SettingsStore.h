#pragma once

// platform/settings/: the per-user settings: the store interface, memory, file and overlay
// stores, and the INI editor.

#include <map>
#include <string>

namespace plat {

// The per-user settings store. Integer values are validated on read: anything that is not
// a whole number (a corrupt or hand-edited file) gives the default.
class SettingsStore {
  public:
    virtual ~SettingsStore() = default;
    virtual int GetProfileInt(const std::string& section, const std::string& key, int def) = 0;
    virtual bool WriteProfileInt(const std::string& section, const std::string& key, int value) = 0;
    // All string entries of a group, e.g. "Ports" -> { "COM5" -> "/dev/ttyUSB0" }.
    virtual std::map<std::string, std::string> GetGroup(const std::string& section) = 0;
    virtual bool WriteProfileString(const std::string& section, const std::string& key,
                                    const std::string& value) = 0;
};

}  // namespace plat
