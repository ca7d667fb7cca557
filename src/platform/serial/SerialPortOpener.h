#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/serial/SerialDevice.h"

namespace plat {

// What an open of COMn came to: why it failed, in a kind a caller can act on and in words an
// operator can, and the device it reached.
struct OpenReport {
    enum class Refusal {
        kNone,        // opened
        kMissing,     // no such port, or its device is not there (any more)
        kInUse,       // another program has it open or locked
        kPermission,  // the user may not open the device
        kNotSerial,   // the device is no serial line
        kFailed,      // any other failure
    };
    Refusal refusal = Refusal::kNone;
    std::string why;     // empty after success
    std::string device;  // the device as opened, every link resolved; empty when not known
};

// Opens COMn. Stands in for the platform's "\\.\COMn" open without sharing.
class SerialPortOpener {
  public:
    virtual ~SerialPortOpener() = default;
    // nullptr on failure; *report (when given) says why and which device was meant, after a
    // success which device was opened.
    virtual std::unique_ptr<SerialDevice> Open(int comNumber, OpenReport* report) = 0;
};

class SerialPortList;

// Opens real devices (termios), resolving COMn through the port list. Exclusive as other
// serial programs expect: UUCP lock file, flock and TIOCEXCL.
std::unique_ptr<SerialPortOpener> CreateSystemSerialPortOpener(SerialPortList& ports);
// The lock files that system opener may make for the device at devicePath, in every folder
// it may lock in.
std::vector<std::string> SystemSerialPortLockFiles(const std::string& devicePath);

}  // namespace plat
