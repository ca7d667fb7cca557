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
    int fd = ::open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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

std::vector<std::string> UucpLock::ExistingFolders() const {
    // /var/lock is usually a link to /run/lock: look at each real folder once.
    std::vector<std::string> folders;
    for (const auto& folder : m_folders) {
        char real[PATH_MAX];
        struct stat st {};
        if (!::realpath(folder.c_str(), real) || ::stat(real, &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (std::find(folders.begin(), folders.end(), real) == folders.end())
            folders.emplace_back(real);
    }
    return folders;
}

bool UucpLock::Create(const std::string& folder, const std::string& lockPath) {
    // Written under a private name and linked into place, so that nobody ever sees a lock
    // file without its PID.
    const std::string temp = folder + "/LTMP." + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    char line[16];
    int len = std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(::getpid()));
    bool written = WriteAll(fd, line, static_cast<size_t>(len));
    ::fchmod(fd, 0644);  // readable by every program that checks it, whatever our umask
    ::close(fd);
    bool linked = written && ::link(temp.c_str(), lockPath.c_str()) == 0;
    int err = errno;
    ::unlink(temp.c_str());
    errno = linked ? 0 : err;
    return linked;
}

UucpLock::Result UucpLock::Acquire(const std::string& devicePath) {
    Release();
    m_holder = 0;
    const std::string name = FileName(devicePath);
    const auto folders = ExistingFolders();

    // A running holder in any of the folders counts, even one we could not write to.
    for (const auto& folder : folders) {
        int pid = ReadPid(folder + "/" + name);
        if (ProcessTable::IsRunning(pid)) {
            m_holder = pid;
            return Result::Held;
        }
    }

    auto writable = std::find_if(folders.begin(), folders.end(), [](const std::string& f) {
        return ::access(f.c_str(), W_OK) == 0;
    });
    if (writable == folders.end())
        return Result::NoLockFolder;

    const std::string lockPath = *writable + "/" + name;
    // A few rounds: another program may take over the same stale lock at the same moment.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (Create(*writable, lockPath)) {
            m_path = lockPath;
            return Result::Locked;
        }
        if (errno != EEXIST)
            return Result::Failed;
        int pid = ReadPid(lockPath);
        if (ProcessTable::IsRunning(pid)) {
            m_holder = pid;
            return Result::Held;
        }
        ::unlink(lockPath.c_str());  // left by a process that no longer runs
    }
    return Result::Failed;
}

void UucpLock::Release() {
    if (m_path.empty())
        return;
    if (ReadPid(m_path) == ::getpid())
        ::unlink(m_path.c_str());
    m_path.clear();
}

}  // namespace plat
