#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/files/TempFolder.h"
#include "platform/proc/ProcessTable.h"

namespace plat {

namespace {

// A folder only we can enter: a real folder (not a link to one), ours, no access for others.
bool IsPrivateFolder(const std::string& path, std::string* why) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = path + " is not a folder (it may be a symbolic link); remove it and try again.";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        *why = path + " belongs to another user; remove it and try again.";
        return false;
    }
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        *why = path + " can be entered by other users; remove it or make it private (chmod 700).";
        return false;
    }
    return true;
}

// Creates the folder 0700 unless it exists, then insists that it is private.
bool MakePrivateFolder(const std::string& path, std::string* why) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        *why = "Cannot create the folder " + path + ": " + std::strerror(errno);
        return false;
    }
    return IsPrivateFolder(path, why);
}

std::string PerUserFolder(const std::string& program, std::string* why) {
    // $XDG_RUNTIME_DIR is private by definition, but only used when it really is.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string ignored;
    if (runtime && runtime[0] == '/' && IsPrivateFolder(runtime, &ignored)) {
        const std::string folder = std::string(runtime) + "/" + program;
        if (MakePrivateFolder(folder, why))
            return folder;
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    const std::string folder = base + "/" + program + "-" + std::to_string(::geteuid());
    return MakePrivateFolder(folder, why) ? folder : std::string();
}

// Inside every private folder; its flock, held for the whole run, says the folder is in use.
// A process ID would not: copies in other PID namespaces share the runtime folder, and their
// IDs mean nothing here.
const char kLockName[] = "lock";

// The folder this process made, and the descriptor that holds its lock.
std::string g_folder;
int g_lockFd = -1;

// Opens and locks the folder's lock file; -1 when it has none or another process holds it.
int LockFolder(const std::string& folder, bool create) {
    const std::string path = folder + "/" + kLockName;
    const int flags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (create ? O_CREAT : 0);
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

const char kDraftPrefix[] = ".new-";

// "<pid>" or "<pid>-<n>"; 0 for any other name.
long PidOfName(const char* name) {
    char* end = nullptr;
    const long pid = std::strtol(name, &end, 10);
    return end != name && pid > 0 && (*end == '\0' || *end == '-') ? pid : 0;
}

// Removes the folders that copies of the program which no longer run left behind: those whose
// lock nobody holds. A folder named by a PID without a lock file comes from an older version
// of the program and goes when the process its name gives is gone.
void SweepLeftovers(const std::string& perUser) {
    DIR* dir = ::opendir(perUser.c_str());
    if (!dir)
        return;
    while (dirent* e = ::readdir(dir)) {
        const long pid = PidOfName(e->d_name);
        const bool draft = std::strncmp(e->d_name, kDraftPrefix, sizeof kDraftPrefix - 1) == 0;
        if (pid == 0 && !draft)
            continue;
        const std::string folder = perUser + "/" + e->d_name;
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        const int fd = LockFolder(folder, false);
        bool leftover = fd >= 0;
        if (fd < 0 && errno == ENOENT && !draft)
            leftover = !ProcessTable::IsRunning(static_cast<int>(pid));
        if (leftover) {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);  // links not followed
        }
        if (fd >= 0)
            ::close(fd);
    }
    ::closedir(dir);
}

// Made under a name the sweep passes over, locked, then given its name: no other copy ever
// sees it unlocked.
std::string MakeLockedFolder(const std::string& perUser, std::string* why) {
    std::string draft = perUser + "/" + kDraftPrefix + "XXXXXX";
    if (!::mkdtemp(draft.data())) {
        *why = "Cannot create a folder in " + perUser + ": " + std::strerror(errno);
        return {};
    }
    const int fd = LockFolder(draft, true);
    if (fd < 0) {
        *why = "Cannot create a file in " + draft + ": " + std::strerror(errno);
        std::error_code ec;
        std::filesystem::remove_all(draft, ec);
        return {};
    }
    // Our PID names the folder; a copy in another PID namespace may have the same one.
    const std::string pid = std::to_string(::getpid());
    for (int n = 1; n <= 100; ++n) {
        const std::string folder = perUser + "/" + pid + (n == 1 ? "" : "-" + std::to_string(n));
        if (::rename(draft.c_str(), folder.c_str()) == 0) {
            g_lockFd = fd;
            g_folder = folder;
            return folder;
        }
        if (errno != EEXIST && errno != ENOTEMPTY && errno != ENOTDIR && errno != EISDIR)
            break;
    }
    *why = "Cannot name the folder " + draft + ": " + std::strerror(errno);
    ::close(fd);
    std::error_code ec;
    std::filesystem::remove_all(draft, ec);
    return {};
}

}  // namespace

std::string CreatePrivateTempFolder(const std::string& program, std::string* error) {
    std::string why;
    const std::string perUser = PerUserFolder(program, &why);
    if (!perUser.empty()) {
        SweepLeftovers(perUser);
        const std::string folder = MakeLockedFolder(perUser, &why);
        if (!folder.empty())
            return folder + "/";
    }
    if (error)
        *error = why;
    return {};
}

void RemovePrivateTempFolder(const std::string& folder) {
    // Only ever the folder made for this process, whatever the caller passes.
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (g_folder.empty() || path != g_folder)
        return;
    std::string ignored;
    if (IsPrivateFolder(path, &ignored)) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ::close(g_lockFd);
    g_lockFd = -1;
    g_folder.clear();
}

}  // namespace plat
