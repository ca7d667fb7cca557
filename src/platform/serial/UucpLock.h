#pragma once

#include <string>
#include <vector>

namespace plat {

// The UUCP lock file that serial programs on Linux honour: LCK..<device name> in a lock
// folder, holding the owner's PID as a 10-character ASCII line. A lock whose owner no longer
// runs is taken over. Released (the file removed, if still ours) on destruction.
class UucpLock {
  public:
    enum class Result {
        Locked,        // the lock file is ours
        NoLockFolder,  // no lock folder is writable; nothing was locked
        Held,          // a running process holds the lock; see HolderPid()
        Failed,        // the folder is writable but the file could not be made
    };

    // folders: candidate lock folders in order of preference; the first writable one is used.
    explicit UucpLock(std::vector<std::string> folders);
    ~UucpLock();
    UucpLock(const UucpLock&) = delete;
    UucpLock& operator=(const UucpLock&) = delete;

    // devicePath should be the real path of the device, so that every program that locks
    // it through a symlink uses the same name.
    Result Acquire(const std::string& devicePath);
    void Release();

    int HolderPid() const { return m_holder; }
    // The lock file while we hold it; empty otherwise.
    const std::string& Path() const { return m_path; }

    // "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3.
    static std::string FileName(const std::string& devicePath);
    // The PID in a lock file, 0 when there is none or it cannot be read.
    static int ReadPid(const std::string& lockPath);

  private:
    std::vector<std::string> ExistingFolders() const;
    bool Create(const std::string& folder, const std::string& lockPath);

    std::vector<std::string> m_folders;
    std::string m_path;
    int m_holder = 0;
};

}  // namespace plat
