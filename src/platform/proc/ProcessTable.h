#pragma once

// platform/proc/: what /proc tells of running processes and tty drivers.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace plat {

// What the running processes of this machine are, as far as /proc lets us see: used to name
// the program that holds a serial device. Processes of other users may stay invisible.
class ProcessTable {
  public:
    explicit ProcessTable(std::string procRoot = "/proc");

    // True while a process with this PID exists (also one of another user).
    static bool IsRunning(int pid);
    // The process's short name ("minicom"); empty when unknown.
    std::string Name(int pid) const;
    // PIDs of processes with an open descriptor on the file (compared by real path).
    std::vector<int> HoldersOf(const std::string& path) const;
    // PIDs of processes with an open descriptor on the character device, by device number:
    // any node of the device counts, whatever its name.
    std::vector<int> HoldersOfDevice(dev_t device) const;
    // True when some process has this short name.
    bool AnyNamed(const std::string& name) const;

  private:
    std::vector<int> Pids() const;
    // PIDs of processes with an open descriptor whose /proc fd entry satisfies holds.
    std::vector<int> HoldersWhere(
        const std::function<bool(const std::string& fdPath)>& holds) const;
    std::string m_root;
};

}  // namespace plat
