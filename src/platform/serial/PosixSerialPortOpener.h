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
// process has open without any lock (a terminal program, a script) is refused too, where
// the process table shows it; pseudo-terminals are exempt, as their creator holds the other
// side by design. Failures come with a
// reason an operator can act on.
class PosixSerialPortOpener : public SerialPortOpener {
  public:
    // lockFolders: candidate UUCP lock folders, the first writable one is used (none: no lock
    // file). sysRoot: where sysfs is, to recognise USB modem devices. procRoot: where the
    // process table is, to see who else has the device open.
    PosixSerialPortOpener(SerialPortList& ports, std::vector<std::string> lockFolders,
                          std::string sysRoot = "/sys", std::string procRoot = "/proc");

    std::unique_ptr<SerialDevice> Open(int comNumber, std::string* why) override;

    // The lock folders that Linux serial programs use, in order of preference.
    static std::vector<std::string> StandardLockFolders();

  private:
    std::string HeldMessage(const std::string& port, const std::string& device, int pid) const;
    std::string ModemManagerHint(const std::string& device) const;

    SerialPortList& m_ports;
    std::vector<std::string> m_lockFolders;
    std::string m_sysRoot;
    std::string m_procRoot;
};

}  // namespace plat
