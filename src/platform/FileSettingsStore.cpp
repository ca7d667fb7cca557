/*
 * Reads and writes an INI file through QSettings, naming each value section/key. Every read first
 * checks that the file loaded without error, and otherwise returns the default or an empty map.
 * Every write makes the file's folder first, then syncs and returns whether the store still
 * reports no error. DefaultSettingsPath picks the base folder from XDG_CONFIG_HOME, then HOME,
 * then the password database.
 */
#include "platform/FileSettingsStore.h"

#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cstdlib>

namespace plat {

namespace {

// QSettings reads a slash as a group path, so section "Port" and key "Com" address key Com inside
// the INI group [Port].
QString Key(const std::string& section, const std::string& key) {
    return QString::fromStdString(section) + '/' + QString::fromStdString(key);
}

}  // namespace

FileSettingsStore::FileSettingsStore(const std::string& iniPath)
    : m_settings(QString::fromStdString(iniPath), QSettings::IniFormat) {}

bool FileSettingsStore::Readable() const {
    return m_settings.status() == QSettings::NoError;
}

int FileSettingsStore::GetProfileInt(const std::string& section, const std::string& key, int def) {
    if (!Readable())
        return def;
    const QVariant value = m_settings.value(Key(section, key));
    if (!value.isValid())
        return def;
    // Read back from the file an int is text; a list or anything else gives the default.
    bool ok = false;
    // The text "12" gives 12; "12x" or an empty value leaves ok false, so def comes back.
    int n = value.toString().toInt(&ok);
    return ok ? n : def;
}

std::map<std::string, std::string> FileSettingsStore::GetGroup(const std::string& section) {
    std::map<std::string, std::string> entries;
    if (!Readable())
        return entries;
    // beginGroup scopes childKeys and value to the section; endGroup must follow, or later keys
    // would be looked up inside this section.
    m_settings.beginGroup(QString::fromStdString(section));
    for (const QString& key : m_settings.childKeys())
        entries[key.toStdString()] = m_settings.value(key).toString().toStdString();
    m_settings.endGroup();
    return entries;
}

bool FileSettingsStore::Write(const std::string& section, const std::string& key,
                              const QVariant& value) {
    if (!Readable())
        return false;  // never overwrite a file we could not read
    // QSettings does not create missing folders, so a first write under a fresh config folder
    // needs the path made here.
    const QString folder = QFileInfo(m_settings.fileName()).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    m_settings.setValue(Key(section, key), value);
    // sync writes the file now and refreshes status, so a failed write shows in the return value
    // instead of passing unseen.
    m_settings.sync();
    return m_settings.status() == QSettings::NoError;
}

bool FileSettingsStore::WriteProfileInt(const std::string& section, const std::string& key,
                                        int value) {
    return Write(section, key, value);
}

bool FileSettingsStore::WriteProfileString(const std::string& section, const std::string& key,
                                           const std::string& value) {
    return Write(section, key, QString::fromStdString(value));
}

std::unique_ptr<SettingsStore> CreateFileSettingsStore(const std::string& iniPath) {
    return std::make_unique<FileSettingsStore>(iniPath);
}

std::string DefaultSettingsPath(const std::string& appName) {
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;  // a relative value is invalid and ignored
    } else {
        const char* home = std::getenv("HOME");
        // An unset or empty HOME falls back to the user's password entry, and to /tmp when there
        // is none.
        if (!home || !*home) {
            const passwd* pw = ::getpwuid(::getuid());
            home = pw ? pw->pw_dir : "/tmp";
        }
        base = std::string(home) + "/.config";
    }
    // With no XDG_CONFIG_HOME and HOME=/home/u, the path is a fixed folder under /home/u/.config,
    // holding appName plus ".conf".
    return base + "/Vornholt Systems/" + appName + ".conf";
}

}  // namespace plat
