#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/settings/IniText.h"
#include "platform/settings/SettingsStore.h"

namespace plat {

// The settings store as an INI file, read once, completely, when constructed; what was read
// (with this run's own writes) is what every read returns for the whole run. Only regular
// files are read, and never in a way that blocks. A write that changes a value saves at
// once: the file as it is then, with only the changed values' bytes replaced, goes in
// through a new file renamed over it. Nothing but a regular file that the running user owns
// and may write is ever replaced (after following a symbolic link); a failed save leaves the
// values in memory, returns false and is reported once through the error callback.
class FileSettingsStore : public SettingsStore {
  public:
    using ErrorSink = std::function<void(const std::string& text)>;

    explicit FileSettingsStore(std::string iniPath, ErrorSink onError = {});

    int GetProfileInt(const std::string& section, const std::string& key, int def) override;
    bool WriteProfileInt(const std::string& section, const std::string& key, int value) override;
    std::map<std::string, std::string> GetGroup(const std::string& section) override;
    bool WriteProfileString(const std::string& section, const std::string& key,
                            const std::string& value) override;

  private:
    bool Write(const std::string& section, const std::string& key, const std::string& value);
    // Empty on success, else why the file could not be saved.
    std::string Save();
    void Report(const std::string& reason);

    std::string m_path;
    ErrorSink m_onError;
    IniText m_ini;
    // Set when what lies at the path must never be written; says why.
    std::string m_neverWrite;
    // This run's writes not saved yet, applied to the file as it is when saved.
    std::map<std::pair<std::string, std::string>, std::string> m_unsaved;
    bool m_reported = false;
};

// The store for an INI file; a save that fails is told once to onError.
std::unique_ptr<SettingsStore> CreateFileSettingsStore(
    const std::string& iniPath, std::function<void(const std::string& text)> onError = {});

// Where a program's settings file lives: $XDG_CONFIG_HOME/<company>/<appName>.conf, with
// ~/.config for an unset or relative $XDG_CONFIG_HOME.
std::string DefaultSettingsPath(const std::string& company, const std::string& appName);

}  // namespace plat
