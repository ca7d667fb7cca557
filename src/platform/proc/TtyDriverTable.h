#pragma once

#include <string>
#include <vector>

namespace plat {

// The kernel's table of tty drivers (/proc/tty/drivers): which character devices, by major
// and minor number, are serial lines. Tells a serial device from another character device
// without opening it (an open may raise DTR and reset what is attached).
class TtyDriverTable {
  public:
    // text: the table's contents; empty when it could not be read.
    explicit TtyDriverTable(const std::string& text);
    // The table of this machine.
    static TtyDriverTable System(const std::string& procRoot = "/proc");

    bool known() const { return m_known; }
    // True for a serial line or the slave side of a pseudo-terminal; when the table could
    // not be read, every character device counts.
    bool IsSerial(unsigned major, unsigned minor) const;
    // The serial device that path names, with every symbolic link resolved
    // (/dev/serial/by-id/... gives /dev/ttyUSB0); empty with *why when there is none.
    std::string ResolveSerialDevice(const std::string& path, std::string* why) const;

  private:
    struct Driver {
        unsigned major;
        unsigned firstMinor, lastMinor;
        std::string type;
    };
    std::vector<Driver> m_drivers;
    bool m_known = false;
};

}  // namespace plat
