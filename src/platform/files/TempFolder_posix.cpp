#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "platform/files/SafeWrite.h"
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

// Private: ours, no access for others. (Not a link: SafeWrite opened it as a folder.)
bool IsPrivate(const SafeWrite::Folder& folder, std::string* why) {
    if (folder.Stat().st_uid != ::geteuid()) {
        *why = folder.Path() + " belongs to another user; remove it and try again.";
        return false;
    }
    if (folder.Stat().st_mode & (S_IRWXG | S_IRWXO)) {
        *why = folder.Path() +
               " can be entered by other users; remove it or make it private (chmod 700).";
        return false;
    }
    return true;
}

// The per-user folder `name` inside `base`, made 0700 unless it exists, and private. The rest
// of the run uses it by its name, so the way to it must be ours or root's alone (Held()):
// nobody else may be able to move a folder on the way and put another in its place.
std::string PerUserFolderIn(const std::string& base, const std::string& name, std::string* why) {
    SafeWrite::Folder in;
    if (!SafeWrite::OpenFolder(base, SafeWrite::Create::Nothing, &in, why)) {
        *why = "Cannot use the folder " + base + ": " + *why;
        return {};
    }
    if (!in.Held()) {
        *why = "The folder " + base + " is in the hands of another user.";
        return {};
    }
    SafeWrite::Folder folder;
    if (!SafeWrite::MakeFolder(in, name, 0700, &folder, why))
        return {};
    if (!IsPrivate(folder, why))
        return {};
    return base + "/" + name;
}

// The per-user folder's name in $XDG_RUNTIME_DIR; empty when there is none to use.
std::string RuntimeFolder(const std::string& program) {
    // $XDG_RUNTIME_DIR is private by definition, but only used when it really is.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string ignored;
    if (runtime && runtime[0] == '/' && IsPrivateFolder(runtime, &ignored))
        return std::string(runtime) + "/" + program;
    return {};
}

// The per-user folders' names under $TMPDIR and /tmp, either of which may be used when the
// runtime one cannot be.
std::vector<std::string> SharedTempFolders(const std::string& program) {
    const std::string name = "/" + program + "-" + std::to_string(::geteuid());
    std::vector<std::string> folders;
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && tmp[0] == '/' && std::string(tmp) != "/tmp")
        folders.push_back(tmp + name);
    folders.push_back("/tmp" + name);
    return folders;
}

std::string PerUserFolder(const std::string& program, std::string* why) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        SafeWrite::Folder run;
        std::string ignored;
        if (SafeWrite::OpenFolder(runtime, SafeWrite::Create::Nothing, &run, &ignored) &&
            run.Held() && IsPrivate(run, &ignored)) {
            const std::string folder = PerUserFolderIn(runtime, program, why);
            if (!folder.empty())
                return folder;
        }
    }
    const std::string name = program + "-" + std::to_string(::geteuid());
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && tmp[0] == '/') {
        // A $TMPDIR of another user's, or reached through another user's link or folder
        // (root with that user's environment), is passed over for the system's. Anything else
        // wrong with it is for its owner to put right, and said.
        SafeWrite::Folder base;
        std::string ignored;
        const bool refused =
            SafeWrite::OpenFolder(tmp, SafeWrite::Create::Nothing, &base, &ignored)
                ? !base.Held() ||
                      !SafeWrite::CreateRefusal(base.Stat(), base.Path(), ::geteuid()).empty()
                : errno == EPERM;
        if (!refused)
            return PerUserFolderIn(tmp, name, why);
    }
    return PerUserFolderIn("/tmp", name, why);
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
// A draft lives for the instant between its making and its naming, its lock file not yet
// locked for part of it: one older than this by far was left by a copy that ended there.
constexpr std::time_t kDraftLifeSeconds = 60;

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
        // Another copy may be making it right now.
        if (draft && std::time(nullptr) - st.st_mtime < kDraftLifeSeconds)
            continue;
        const int fd = LockFolder(folder, false);
        bool leftover = fd >= 0;
        if (fd < 0 && errno == ENOENT)
            leftover = draft || !ProcessTable::IsRunning(static_cast<int>(pid));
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

std::vector<std::string> PrivateTempFolderRoots(const std::string& program) {
    std::vector<std::string> roots = SharedTempFolders(program);
    if (const std::string runtime = RuntimeFolder(program); !runtime.empty())
        roots.insert(roots.begin(), runtime);
    return roots;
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
