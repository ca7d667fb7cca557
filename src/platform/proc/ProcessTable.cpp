#include "platform/proc/ProcessTable.h"
#include "platform/files/FileCalls.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace plat {

namespace {

// The terminal sides of Unix 98 pseudo-terminals (/dev/pts/N) have majors 136 to 143; their
// masters are all opened through /dev/ptmx (5, 2).
constexpr unsigned kPtySlaveMajor = 136;
constexpr unsigned kPtySlaveMajors = 8;
constexpr unsigned kPtyMultiplexerMajor = 5;
constexpr unsigned kPtyMultiplexerMinor = 2;

// N of /dev/pts/N for its device number; -1 for any other device.
long PseudoTerminalIndex(dev_t device) {
    const unsigned first = major(device);
    if (first < kPtySlaveMajor || first >= kPtySlaveMajor + kPtySlaveMajors)
        return -1;
    return static_cast<long>((first - kPtySlaveMajor) * 256 + minor(device));
}

constexpr long kUnknownIndex = -2;

// The pty whose master side the descriptor is (its fdinfo says "tty-index"); kUnknownIndex for
// a master of a kernel that does not say which, -1 when the descriptor is no pty master.
long MasterIndexOf(const std::string& processDir, const std::string& fd) {
    struct stat st {};
    if (::stat((processDir + "/fd/" + fd).c_str(), &st) != 0 || !S_ISCHR(st.st_mode) ||
        major(st.st_rdev) != kPtyMultiplexerMajor || minor(st.st_rdev) != kPtyMultiplexerMinor)
        return -1;
    std::ifstream info(processDir + "/fdinfo/" + fd);
    std::string key;
    long index = kUnknownIndex;
    while (info >> key) {
        if (key == "tty-index:" && info >> index)
            return index;
    }
    return kUnknownIndex;
}

}  // namespace

ProcessTable::ProcessTable(std::string procRoot) : m_root(std::move(procRoot)) {}

bool ProcessTable::IsRunning(int pid) {
    if (pid <= 0)
        return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::string ProcessTable::Name(int pid) const {
    std::ifstream in(m_root + "/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::vector<int> ProcessTable::Pids() const {
    std::vector<int> pids;
    DIR* dir = ::opendir(m_root.c_str());
    if (!dir)
        return pids;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (end != e->d_name && *end == '\0' && pid > 0 && pid <= INT_MAX)
            pids.push_back(static_cast<int>(pid));
    }
    ::closedir(dir);
    return pids;
}

std::vector<int> ProcessTable::HoldersWhere(const DescriptorTest& holds,
                                            const DescriptorTest& owns) const {
    std::vector<int> holders;
    for (int pid : Pids()) {
        const std::string processDir = m_root + "/" + std::to_string(pid);
        DIR* dir = ::opendir((processDir + "/fd").c_str());
        if (!dir)
            continue;  // another user's process, or it just ended
        bool held = false;
        bool owned = false;
        while (dirent* e = ::readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            held = held || holds(processDir, e->d_name);
            owned = owns && owns(processDir, e->d_name);
            if (owned || (held && !owns))
                break;
        }
        ::closedir(dir);
        if (held && !owned)
            holders.push_back(pid);
    }
    return holders;
}

std::vector<int> ProcessTable::HoldersOf(const std::string& path) const {
    // A path that does not resolve is compared as it is.
    std::string target = RealPath(path);
    if (target.empty())
        target = path;
    return HoldersWhere([&](const std::string& processDir, const std::string& fd) {
        char link[PATH_MAX];
        const ssize_t n = ::readlink((processDir + "/fd/" + fd).c_str(), link, sizeof link - 1);
        return n > 0 && std::string(link, static_cast<size_t>(n)) == target;
    });
}

std::vector<int> ProcessTable::HoldersOfDevice(dev_t device) const {
    const DescriptorTest holds = [&](const std::string& processDir, const std::string& fd) {
        // stat() on the entry reaches the open file itself, never opening it again.
        struct stat st {};
        return ::stat((processDir + "/fd/" + fd).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
               st.st_rdev == device;
    };
    const long pty = PseudoTerminalIndex(device);
    if (pty < 0)
        return HoldersWhere(holds);
    // A master whose pty the kernel does not name may be this one's: better one owner too
    // many than a simulator refused.
    return HoldersWhere(holds, [&](const std::string& processDir, const std::string& fd) {
        const long master = MasterIndexOf(processDir, fd);
        return master == pty || master == kUnknownIndex;
    });
}

bool ProcessTable::AnyNamed(const std::string& name) const {
    for (int pid : Pids())
        if (Name(pid) == name)
            return true;
    return false;
}

}  // namespace plat
