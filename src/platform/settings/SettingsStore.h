#pragma once

#include <functional>
#include <map>
#include <memory>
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

// An INI file behind the interface; a save that fails is told once to onError. The default
// path is $XDG_CONFIG_HOME/Vornholt Systems/<executable name>.conf.
std::unique_ptr<SettingsStore> CreateFileSettingsStore(
    const std::string& iniPath, std::function<void(const std::string& text)> onError = {});
std::string DefaultSettingsPath(const std::string& appName);

}  // namespace plat
