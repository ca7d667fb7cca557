#pragma once

#include <string>
#include <vector>

#include "platform/files/SafeWrite.h"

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
    // Each is reached, and the lock file made in it, by SafeWrite's rules: a folder behind
    // another user's link, or of another user and not sticky, is not used, and every file
    // is made exclusively, so none that another user planted under its name is written.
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
    std::vector<SafeWrite::Folder> ExistingFolders() const;
    static bool Create(const SafeWrite::Folder& folder, const std::string& name);
    static int ReadPidAt(int folder, const std::string& name);

    std::vector<std::string> m_folders;
    std::string m_path;
    SafeWrite::Folder m_folder;  // where the lock file is, while we hold it
    std::string m_name;
    int m_holder = 0;
};

}  // namespace plat
