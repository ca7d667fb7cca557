#include "platform/serial/UucpLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files/FileCalls.h"
#include "platform/proc/ProcessTable.h"

namespace plat {

namespace {}  // namespace

UucpLock::UucpLock(std::vector<std::string> folders) : m_folders(std::move(folders)) {}

UucpLock::~UucpLock() {
    Release();
}

std::string UucpLock::FileName(const std::string& devicePath) {
    std::string name = devicePath;
    if (name.rfind("/dev/", 0) == 0)
        name.erase(0, 5);
    else if (auto slash = name.rfind('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    std::replace(name.begin(), name.end(), '/', '_');
    return "LCK.." + name;
}

int UucpLock::ReadPid(const std::string& lockPath) {
    return ReadPidAt(AT_FDCWD, lockPath);
}

int UucpLock::ReadPidAt(int folder, const std::string& name) {
    // Never through a link, and never waiting on a FIFO planted under the name.
    int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[64] = {};
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return 0;
    // Some old programs store the PID as a binary int instead of text.
    if (n == sizeof(int) && std::memchr("0123456789 \n", buf[0], 12) == nullptr) {
        int pid = 0;
        std::memcpy(&pid, buf, sizeof pid);
        return pid > 0 ? pid : 0;
    }
    char* end = nullptr;
    long pid = std::strtol(buf, &end, 10);
    if (end == buf || pid <= 0 || pid > INT_MAX)
        return 0;
    return static_cast<int>(pid);
}

std::vector<SafeWrite::Folder> UucpLock::ExistingFolders() const {
    // /var/lock is usually a link to /run/lock: look at each real folder once.
    std::vector<SafeWrite::Folder> folders;
    for (const auto& path : m_folders) {
        SafeWrite::Folder folder;
        std::string ignored;
        if (!SafeWrite::OpenFolder(path, SafeWrite::Create::Nothing, &folder, &ignored))
            continue;
        const auto same = [&](const SafeWrite::Folder& f) {
            return f.Stat().st_dev == folder.Stat().st_dev &&
                   f.Stat().st_ino == folder.Stat().st_ino;
        };
        if (std::find_if(folders.begin(), folders.end(), same) == folders.end())
            folders.push_back(std::move(folder));
    }
    return folders;
}

bool UucpLock::Create(const SafeWrite::Folder& folder, const std::string& name) {
    // Written under a private name and linked into place, so that nobody ever sees a lock
    // file without its PID.
    std::string temp;
    std::string why;
    const int fd = SafeWrite::CreateUnique(folder, "LTMP." + std::to_string(::getpid()) + ".", 0644,
                                           &temp, &why);
    if (fd < 0)
        return false;
    char line[16];
    int len = std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(::getpid()));
    bool written = WriteAll(fd, line, static_cast<size_t>(len));
    ::fchmod(fd, 0644);  // readable by every program that checks it, whatever our umask
    ::close(fd);
    // linkat never follows a link at either name, and fails if the lock file exists.
    bool linked = written && ::linkat(folder.Fd(), temp.c_str(), folder.Fd(), name.c_str(), 0) == 0;
    int err = errno;
    ::unlinkat(folder.Fd(), temp.c_str(), 0);
    errno = linked ? 0 : err;
    return linked;
}

UucpLock::Result UucpLock::Acquire(const std::string& devicePath) {
    Release();
    m_holder = 0;
    const std::string name = FileName(devicePath);
    auto folders = ExistingFolders();

    // A running holder in any of the folders counts, even one we could not write to.
    for (const auto& folder : folders) {
        int pid = ReadPidAt(folder.Fd(), name);
        if (ProcessTable::IsRunning(pid)) {
            m_holder = pid;
            return Result::Held;
        }
    }

    const uid_t me = ::geteuid();
    auto writable = std::find_if(folders.begin(), folders.end(), [&](const SafeWrite::Folder& f) {
        return SafeWrite::CreateRefusal(f.Stat(), f.Path(), me).empty() &&
               ::faccessat(f.Fd(), ".", W_OK, 0) == 0;
    });
    if (writable == folders.end())
        return Result::NoLockFolder;

    // A few rounds: another program may take over the same stale lock at the same moment.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (Create(*writable, name)) {
            m_path = writable->Path() + "/" + name;
            m_name = name;
            m_folder = std::move(*writable);
            return Result::Locked;
        }
        if (errno != EEXIST)
            return Result::Failed;
        int pid = ReadPidAt(writable->Fd(), name);
        if (ProcessTable::IsRunning(pid)) {
            m_holder = pid;
            return Result::Held;
        }
        // Left by a process that no longer runs (whoever's it was: the lock protocol lets
        // anyone take over a dead lock). Removed, never written or followed.
        ::unlinkat(writable->Fd(), name.c_str(), 0);
    }
    return Result::Failed;
}

void UucpLock::Release() {
    if (m_path.empty())
        return;
    if (ReadPidAt(m_folder.Fd(), m_name) == ::getpid())
        ::unlinkat(m_folder.Fd(), m_name.c_str(), 0);
    m_path.clear();
    m_name.clear();
    m_folder = SafeWrite::Folder();
}

}  // namespace plat
