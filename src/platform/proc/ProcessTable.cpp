/*
 * Reads process facts from a proc tree: PIDs come from its numeric directory names, names from
 * each comm file. Holders are found by walking every process's fd directory and applying a test to
 * each entry. HoldersOf compares each link target with the resolved path, while HoldersOfDevice
 * compares the device number that stat reports. Processes whose fd directory cannot be opened are
 * skipped.
 */
#include "platform/proc/ProcessTable.h"
#include "platform/files/FileCalls.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

namespace plat {

ProcessTable::ProcessTable(std::string procRoot) : m_root(std::move(procRoot)) {}

bool ProcessTable::IsRunning(int pid) {
    if (pid <= 0)
        return false;
    // Signal 0 only checks that the process exists; EPERM means it exists but belongs to another
    // user.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::string ProcessTable::Name(int pid) const {
    // A missing comm file leaves the stream failed, and getline then leaves name empty.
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
        // Only names that are wholly a number from 1 to INT_MAX count, so "self" and "12abc" are
        // skipped.
        if (end != e->d_name && *end == '\0' && pid > 0 && pid <= INT_MAX)
            pids.push_back(static_cast<int>(pid));
    }
    ::closedir(dir);
    return pids;
}

std::vector<int> ProcessTable::HoldersWhere(
    const std::function<bool(const std::string& fdPath)>& holds) const {
    std::vector<int> holders;
    for (int pid : Pids()) {
        const std::string fdDir = m_root + "/" + std::to_string(pid) + "/fd";
        DIR* dir = ::opendir(fdDir.c_str());
        if (!dir)
            continue;  // another user's process, or it just ended
        while (dirent* e = ::readdir(dir)) {
            // The check skips "." and "..", and the break lists a process once however many
            // descriptors match.
            if (e->d_name[0] != '.' && holds(fdDir + "/" + e->d_name)) {
                holders.push_back(pid);
                break;
            }
        }
        ::closedir(dir);
    }
    return holders;
}

std::vector<int> ProcessTable::HoldersOf(const std::string& path) const {
    // A path that does not resolve is compared as it is.
    std::string target = RealPath(path);
    if (target.empty())
        target = path;
    return HoldersWhere([&](const std::string& fdPath) {
        char link[PATH_MAX];
        const ssize_t n = ::readlink(fdPath.c_str(), link, sizeof link - 1);
        // readlink does not add a terminator, so only the n bytes it returned are compared.
        return n > 0 && std::string(link, static_cast<size_t>(n)) == target;
    });
}

std::vector<int> ProcessTable::HoldersOfDevice(dev_t device) const {
    return HoldersWhere([&](const std::string& fdPath) {
        // stat() on the entry reaches the open file itself, never opening it again.
        struct stat st {};
        return ::stat(fdPath.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device;
    });
}

bool ProcessTable::AnyNamed(const std::string& name) const {
    for (int pid : Pids())
        if (Name(pid) == name)
            return true;
    return false;
}

}  // namespace plat
