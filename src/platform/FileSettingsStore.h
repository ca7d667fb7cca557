#pragma once

#include <QSettings>
#include <map>
#include <string>

#include "platform/SettingsStore.h"

namespace plat {

// The settings store as an INI file (QSettings). A file that cannot be read or parsed reads
// as empty, so every value falls back to its default; writes then fail rather than replace
// it.
class FileSettingsStore : public SettingsStore {
  public:
    explicit FileSettingsStore(const std::string& iniPath);

    int GetProfileInt(const std::string& section, const std::string& key, int def) override;
    bool WriteProfileInt(const std::string& section, const std::string& key, int value) override;
    std::map<std::string, std::string> GetGroup(const std::string& section) override;
    bool WriteProfileString(const std::string& section, const std::string& key,
                            const std::string& value) override;

  private:
    bool Readable() const;
    bool Write(const std::string& section, const std::string& key, const QVariant& value);

    QSettings m_settings;
};

}  // namespace plat
