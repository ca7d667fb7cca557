#pragma once

#include <memory>
#include <string>

#include "platform/serial/SerialDevice.h"

namespace plat {

// Opens COMn. Stands in for the platform's "\\.\COMn" open without sharing.
class SerialPortOpener {
  public:
    virtual ~SerialPortOpener() = default;
    // nullptr on failure; *why (when given) then says why in words an operator can act on.
    virtual std::unique_ptr<SerialDevice> Open(int comNumber, std::string* why) = 0;
};

class SerialPortList;

// Opens real devices (termios), resolving COMn through the port list. Exclusive as other
// serial programs expect: UUCP lock file, flock and TIOCEXCL.
std::unique_ptr<SerialPortOpener> CreateSystemSerialPortOpener(SerialPortList& ports);

}  // namespace plat
