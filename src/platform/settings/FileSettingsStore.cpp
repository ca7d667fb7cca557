#include "platform/settings/FileSettingsStore.h"
#include "platform/files/FileCalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/files/SafeWrite.h"

namespace plat {

namespace {

// Far beyond any settings file; anything larger is something else.
constexpr off_t kMaxBytes = 1 << 20;

struct FileRead {
    bool exists = false;
    std::string text;
    std::string problem;  // why it was not read; empty when it was (or is missing)
    struct stat st {};
};

// Reads the file `name` in the folder `dir` (after links unless noFollow) if it is a regular
// file, without ever blocking: the type is checked before the open, so a FIFO or device there
// is not even opened, and again on what was opened.
FileRead ReadSettingsFile(int dir, const std::string& name, bool noFollow) {
    FileRead r;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, noFollow ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
        struct stat link {};
        if (errno == ENOENT && ::fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0)
            return r;  // nothing there yet
        r.exists = true;
        r.problem =
            errno == ENOENT ? "it is a symbolic link to a missing file" : std::strerror(errno);
        return r;
    }
    r.exists = true;
    r.st = st;
    if (S_ISDIR(st.st_mode)) {
        r.problem = "it is a folder";
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.problem = "it is not a regular file";
        return r;
    }
    const int fd =
        ::openat(dir, name.c_str(),
                 O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
    if (fd < 0) {
        r.problem = std::strerror(errno);
        return r;
    }
    if (::fstat(fd, &r.st) != 0 || !S_ISREG(r.st.st_mode)) {
        ::close(fd);
        r.problem = "it is not a regular file";
        return r;
    }
    if (r.st.st_size > kMaxBytes) {
        ::close(fd);
        r.problem = "it is too large for a settings file";
        return r;
    }
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            r.problem = std::strerror(errno);
            break;
        }
        if (n == 0)
            break;
        r.text.append(buffer, static_cast<size_t>(n));
        if (r.text.size() > static_cast<size_t>(kMaxBytes)) {
            r.problem = "it is too large for a settings file";
            break;
        }
    }
    ::close(fd);
    if (!r.problem.empty())
        r.text.clear();
    return r;
}

// Holds an flock on a folder, so copies of the program saving at the same moment take turns
// and none loses another's values. Given up after a while: a save is not worth a hang.
class FolderLock {
  public:
    explicit FolderLock(const SafeWrite::Folder& folder)
        : m_fd(::openat(folder.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        for (int i = 0; m_fd >= 0 && i < 100; ++i) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~FolderLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int m_fd;
};

}  // namespace

FileSettingsStore::FileSettingsStore(std::string iniPath, ErrorSink onError)
    : m_path(std::move(iniPath)), m_onError(std::move(onError)) {
    FileRead read = ReadSettingsFile(AT_FDCWD, m_path, false);
    m_ini = IniText(std::move(read.text));
    // What could not be read is never replaced: it would be lost.
    m_neverWrite = read.problem;
}

int FileSettingsStore::GetProfileInt(const std::string& section, const std::string& key, int def) {
    const std::optional<std::string> value = m_ini.Value(section, key);
    if (!value)
        return def;
    bool ok = false;
    const int n = QString::fromStdString(*value).toInt(&ok);
    return ok ? n : def;
}

std::map<std::string, std::string> FileSettingsStore::GetGroup(const std::string& section) {
    return m_ini.Group(section);
}

bool FileSettingsStore::WriteProfileInt(const std::string& section, const std::string& key,
                                        int value) {
    return Write(section, key, std::to_string(value));
}

bool FileSettingsStore::WriteProfileString(const std::string& section, const std::string& key,
                                           const std::string& value) {
    return Write(section, key, value);
}

bool FileSettingsStore::Write(const std::string& section, const std::string& key,
                              const std::string& value) {
    if (m_ini.Value(section, key) == value)
        return true;
    if (!m_ini.Set(section, key, value))
        return false;
    m_unsaved[{section, key}] = value;
    const std::string problem = Save();
    if (problem.empty()) {
        m_unsaved.clear();
        return true;
    }
    Report(problem);
    return false;
}

std::string FileSettingsStore::Save() {
    if (!m_neverWrite.empty())
        return m_neverWrite;
    // The folders on the way are made as needed, and the file is found (through a link of
    // ours) and written, only where the rules for other users' paths allow: root running
    // with a user's environment (sudo -E) must not write through that user's links or
    // plant its files in that user's folders. Everything from here on goes through the
    // folder held open, so nothing can be swapped in under us.
    SafeWrite::Place place;
    std::string why;
    if (!SafeWrite::Locate(m_path, SafeWrite::Create::MissingFolders, &place, &why))
        return why;
    const SafeWrite::Folder& folder = place.folder;
    const int dir = folder.Fd();
    FolderLock lock(folder);

    // Another copy may have saved since we read: its lines are kept, ours laid over them.
    FileRead now = ReadSettingsFile(dir, place.name, true);
    if (!now.problem.empty())
        return now.problem;
    if (now.exists && !SafeWrite::FileRefusal(now.st, ::geteuid()).empty())
        return SafeWrite::FileRefusal(now.st, ::geteuid());
    if (now.exists && !(now.st.st_mode & S_IWUSR))
        return "it is read-only";
    IniText merged(now.text);
    for (const auto& [name, value] : m_unsaved)
        merged.Set(name.first, name.second, value);
    const std::string text = merged.Text();
    if (now.exists && text == now.text)
        return {};

    if (!now.exists) {
        // A new file: nothing to lose if the write fails half-way, so it is written in place.
        const int fd =
            SafeWrite::OpenFile(place, O_WRONLY, 0666, SafeWrite::Existing::Refused, &why);
        if (fd < 0)
            return why;
        const bool ok = WriteAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
        const int err = errno;
        ::close(fd);
        if (!ok) {
            ::unlinkat(dir, place.name.c_str(), 0);
            return std::strerror(err);
        }
        return {};
    }

    // The old file stays whole until the new one is complete (a full disk, a crash): written
    // beside it, given its mode and group, then renamed over it.
    std::string temp;
    const int fd = SafeWrite::CreateUnique(folder, place.name + ".", 0600, &temp, &why);
    if (fd < 0)
        return why;
    bool ok = ::fchmod(fd, now.st.st_mode & 07777) == 0;
    if (ok && ::fchown(fd, static_cast<uid_t>(-1), now.st.st_gid) != 0) {
        // Not a member of the file's group: the group becomes ours, the rest stays.
    }
    ok = ok && WriteAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    int err = errno;
    ::close(fd);
    if (ok && ::renameat(dir, temp.c_str(), dir, place.name.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlinkat(dir, temp.c_str(), 0);
        return std::strerror(err);
    }
    return {};
}

void FileSettingsStore::Report(const std::string& reason) {
    if (m_reported || !m_onError)
        return;
    m_reported = true;
    m_onError("the settings could not be saved to " + m_path + " (" + reason +
              "); the run goes on with them as they are");
}

std::unique_ptr<SettingsStore> CreateFileSettingsStore(
    const std::string& iniPath, std::function<void(const std::string&)> onError) {
    return std::make_unique<FileSettingsStore>(iniPath, std::move(onError));
}

std::string DefaultSettingsPath(const std::string& company, const std::string& appName) {
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;  // a relative value is invalid and ignored
    } else {
        const std::string home = HomeFolder();
        base = (home.empty() ? std::string("/tmp") : home) + "/.config";
    }
    return base + "/" + company + "/" + appName + ".conf";
}

}  // namespace plat
