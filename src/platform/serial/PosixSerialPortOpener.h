#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/serial/SerialDevice.h"
#include "platform/serial/SerialPortOpener.h"

namespace plat {

class SerialPortList;

// Opens COMn as the device the port list names, exclusively: a UUCP lock file, an flock on
// the device (which stops a second open even by root) and TIOCEXCL. A device that another
// process has open without any lock (a terminal program, a script, a shell on a pty) is
// refused too, where the process table shows it; the process that holds a pty's master side
// owns that line by design and does not count. Failures come with a reason an operator can
// act on.
class PosixSerialPortOpener : public SerialPortOpener {
  public:
    // lockFolders: candidate UUCP lock folders, the first writable one is used (none: no lock
    // file). sysRoot: where sysfs is, to recognise USB modem devices. procRoot: where the
    // process table is, to see who else has the device open.
    PosixSerialPortOpener(SerialPortList& ports, std::vector<std::string> lockFolders,
                          std::string sysRoot = "/sys", std::string procRoot = "/proc");

    std::unique_ptr<SerialDevice> Open(int comNumber, OpenReport* report) override;

    // The lock folders that Linux serial programs use, in order of preference.
    static std::vector<std::string> StandardLockFolders();
    // The lock file of the device at devicePath in each of lockFolders.
    static std::vector<std::string> LockFilesOf(const std::string& devicePath,
                                                const std::vector<std::string>& lockFolders);

  private:
    std::string HeldMessage(const std::string& port, const std::string& device, int pid) const;
    std::string ModemManagerHint(const std::string& device) const;

    SerialPortList& m_ports;
    std::vector<std::string> m_lockFolders;
    std::string m_sysRoot;
    std::string m_procRoot;
};

}  // namespace plat
