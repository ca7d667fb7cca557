#pragma once

#include "platform/serial/SerialDevice.h"

namespace sim {

// The line format the other side of a pty has put in force, read through the master
// (termios2, so rates outside the classic table come out exact). False when fd is no
// terminal.
bool ReadPtyLineFormat(int fd, plat::LineFormat* format);

}  // namespace sim
