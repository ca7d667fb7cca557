#pragma once

#include <iosfwd>
#include <string>

#include "platform/Platform.h"

// Prints the serial ports as the main window offers them (same list, same numbers, same
// choice of the lowest ones), one line each: COM number, device path, description. The
// window's own enumeration runs on a headless host, so the two can never disagree. A
// message box it shows is printed instead.
void ListSerialPorts(plat::Platform& platform, std::ostream& out, const std::string& appName);
