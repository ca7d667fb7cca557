/*
 * Opens COMn on a POSIX system as one exclusive device. The port list gives the path, and realpath
 * turns it into the device that is locked and reported. Then come a UUCP lock file, a
 * process-table check, a non-blocking open, an flock and TIOCEXCL, in that order, and last the
 * line is put into raw mode. Every refusal fills an OpenReport with a kind and an operator
 * message; HeldMessage builds the message for busy devices. On success the lock moves into the
 * PosixSerialDevice. LockFilesOf and SystemSerialPortLockFiles name the same files Open may
 * create, with KVRT_LOCK_DIR narrowing the folders to one.
 */
#include "platform/serial/PosixSerialPortOpener.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/proc/ProcessTable.h"
#include "platform/serial/PosixSerialDevice.h"
#include "platform/serial/SerialPortList.h"
#include "platform/serial/SerialPortOpener.h"
#include "platform/serial/UucpLock.h"

namespace plat {

namespace {

// Returns the last path component, or the path itself when it has no slash: "/dev/ttyACM0" gives
// "ttyACM0".
std::string BaseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Returns the group that owns the file by name, or its numeric id when the group database has no
// entry for it. It returns empty when stat fails, which Open reads as no group to suggest.
std::string GroupOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    if (group* g = ::getgrgid(st.st_gid))
        return g->gr_name;
    return std::to_string(st.st_gid);
}

}  // namespace

PosixSerialPortOpener::PosixSerialPortOpener(SerialPortList& ports,
                                             std::vector<std::string> lockFolders,
                                             std::string sysRoot, std::string procRoot)
    : m_ports(ports),
      m_lockFolders(std::move(lockFolders)),
      m_sysRoot(std::move(sysRoot)),
      m_procRoot(std::move(procRoot)) {}

std::vector<std::string> PosixSerialPortOpener::StandardLockFolders() {
    return {"/run/lock",       "/var/lock",       "/var/lock/lockdev",
            "/var/spool/lock", "/var/spool/uucp", "/etc/locks"};
}

std::string PosixSerialPortOpener::ModemManagerHint(const std::string& device) const {
    // ModemManager opens new USB modem-class (CDC ACM) ports to see whether a modem answers.
    const std::string name = BaseName(device);
    // rfind at position 0 is a prefix test, so only names starting with "ttyACM" can get a hint.
    if (name.rfind("ttyACM", 0) != 0)
        return {};
    std::ifstream cls(m_sysRoot + "/class/tty/" + name + "/device/bInterfaceClass");
    std::string interfaceClass;
    // A missing or unreadable attribute leaves the string empty, which gives no hint.
    cls >> interfaceClass;
    if (interfaceClass != "02" || !ProcessTable(m_procRoot).AnyNamed("ModemManager"))
        return {};
    return " ModemManager may be probing the port: wait a few seconds and try again, or make it "
           "leave the device alone with a udev rule that sets ID_MM_DEVICE_IGNORE=\"1\".";
}

std::string PosixSerialPortOpener::HeldMessage(const std::string& port, const std::string& device,
                                               int pid) const {
    // Without a pid from the lock file (0 or less), the first process the table shows holding the
    // device is named. With none found, the text says "another program". A pid of 1234 whose name
    // reads empty gives "a program (process 1234)".
    ProcessTable procs(m_procRoot);
    if (pid <= 0) {
        auto holders = procs.HoldersOf(device);
        if (!holders.empty())
            pid = holders.front();
    }
    std::string who = "another program";
    if (pid > 0) {
        std::string name = procs.Name(pid);
        who = (name.empty() ? "a program" : name) + " (process " + std::to_string(pid) + ")";
    }
    return port + " (" + device + ") is in use by " + who + ". Close that program and try again." +
           ModemManagerHint(device);
}

std::unique_ptr<SerialDevice> PosixSerialPortOpener::Open(int comNumber, OpenReport* report) {
    OpenReport ignored;
    // Writes go to a local report when the caller passed none, so nothing below tests for null.
    // The reset clears any earlier refusal, reason and device.
    OpenReport& result = report ? *report : ignored;
    result = {};
    std::string& reason = result.why;
    using Refusal = OpenReport::Refusal;
    const std::string port = "COM" + std::to_string(comNumber);

    const std::string path = m_ports.DevicePath(comNumber);
    if (path.empty()) {
        result.refusal = Refusal::kMissing;
        reason = port +
                 " is not a serial port of this computer. Plug in the Base, then press "
                 "\"Refresh Serial Ports\".";
        return nullptr;
    }
    // Lock and report under the real name, so that a link (by-id, socat) and the device it
    // points to are one port.
    char real[PATH_MAX];
    // Fails when the path, or a link on the way to it, is gone; that is reported as a missing
    // port.
    if (!::realpath(path.c_str(), real)) {
        result.refusal = Refusal::kMissing;
        reason = port + " (" + path +
                 ") does not exist. Check that the Base is plugged in, "
                 "then press \"Refresh Serial Ports\".";
        return nullptr;
    }
    const std::string device = real;
    result.device = device;

    auto lock = std::make_unique<UucpLock>(m_lockFolders);
    switch (lock->Acquire(device)) {
        case UucpLock::Result::Held:
            result.refusal = Refusal::kInUse;
            // A held lock refuses the port before the device is opened at all. The pid the lock
            // reports, if any, names the holder.
            reason = HeldMessage(port, device, lock->HolderPid());
            return nullptr;
        case UucpLock::Result::Failed:
            // The flock below still keeps others out.
        case UucpLock::Result::NoLockFolder:
        case UucpLock::Result::Locked:
            break;
    }

    // Before our open, which may already raise DTR on the line another program uses. A pty
    // is no exception: its number may be someone's shell today.
    struct stat st {};
    // Holders are matched by device number (st_rdev), so a process that reached the same device
    // through another path is caught too. Only character devices are checked, and this process
    // itself is skipped.
    if (::stat(device.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
        for (int pid : ProcessTable(m_procRoot).HoldersOfDevice(st.st_rdev)) {
            if (pid != ::getpid()) {
                result.refusal = Refusal::kInUse;
                reason = HeldMessage(port, device, pid);
                return nullptr;
            }
        }
    }

    // O_NOCTTY keeps the port from becoming this process's controlling terminal. O_NONBLOCK keeps
    // the open from waiting for carrier. O_CLOEXEC keeps child processes from inheriting the
    // descriptor.
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == EACCES || err == EPERM) {
            result.refusal = Refusal::kPermission;
            const std::string group = GroupOf(device);
            reason = "You may not open " + port + " (" + device + ").";
            // A group other than root is offered as one the user can join; a root-owned device, or
            // one whose owner is unknown, is sent to the administrator.
            if (!group.empty() && group != "root")
                reason += " Add your user to the group " + group +
                          ", which owns the device (sudo usermod -aG " + group +
                          " $USER), then log in again.";
            else
                reason += " Ask your administrator for access to the device.";
        } else if (err == EBUSY) {
            // EBUSY carries no pid, so HeldMessage looks the holder up in the process table.
            result.refusal = Refusal::kInUse;
            reason = HeldMessage(port, device, 0);
        } else if (err == ENOENT || err == ENODEV || err == ENXIO) {
            result.refusal = Refusal::kMissing;
            reason = port + " (" + device +
                     ") does not exist any more. Check that the Base is "
                     "plugged in, then press \"Refresh Serial Ports\".";
        } else {
            result.refusal = Refusal::kFailed;
            reason = port + " (" + device + ") cannot be opened: " + std::strerror(err) + ".";
        }
        return nullptr;
    }
    // LOCK_NB makes a held flock fail at once instead of blocking. The descriptor is closed by
    // hand because no device object owns it yet.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        result.refusal = Refusal::kInUse;
        reason = HeldMessage(port, device, 0);
        return nullptr;
    }
    // Keeps out other users' programs that ignore lock files (root is not stopped by it).
    ::ioctl(fd, TIOCEXCL);

    auto serial = std::make_unique<PosixSerialDevice>(fd, std::move(lock));
    // From here the device owns the descriptor and the lock, so returning on failure releases both
    // through its destructor.
    if (!serial->MakeRaw()) {
        result.refusal = Refusal::kNotSerial;
        reason = port + " (" + device +
                 ") is not a serial device. Check the [Ports] entry "
                 "for " +
                 port + " in the settings file.";
        return nullptr;
    }
    return serial;
}

std::vector<std::string> PosixSerialPortOpener::LockFilesOf(
    const std::string& devicePath, const std::vector<std::string>& lockFolders) {
    // Named after the real device, as Open locks it.
    char real[PATH_MAX];
    // Falls back to the path as given when it cannot be resolved (for example an unplugged
    // device), so a name is still produced.
    const std::string device = ::realpath(devicePath.c_str(), real) ? real : devicePath;
    std::vector<std::string> files;
    // Gives one file per folder, present or not, because Open may have used any of the folders.
    for (const std::string& folder : lockFolders)
        files.push_back(folder + "/" + UucpLock::FileName(device));
    return files;
}

namespace {

std::vector<std::string> SystemLockFolders() {
    // KVRT_LOCK_DIR lets a test run keep its lock files to itself.
    const char* lockDir = std::getenv("KVRT_LOCK_DIR");
    // A set but empty KVRT_LOCK_DIR counts as unset and gives the standard folders.
    return lockDir && *lockDir ? std::vector<std::string>{lockDir}
                               : PosixSerialPortOpener::StandardLockFolders();
}

}  // namespace

std::unique_ptr<SerialPortOpener> CreateSystemSerialPortOpener(SerialPortList& ports) {
    return std::make_unique<PosixSerialPortOpener>(ports, SystemLockFolders());
}

std::vector<std::string> SystemSerialPortLockFiles(const std::string& devicePath) {
    return PosixSerialPortOpener::LockFilesOf(devicePath, SystemLockFolders());
}

}  // namespace plat
