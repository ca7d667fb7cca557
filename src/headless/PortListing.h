#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Platform.h"
#include "platform/output/OutputSink.h"

// Prints the serial ports as the main window offers them (same list, same numbers, same
// choice of the lowest ones): a header line, then one line each with the COM number, the
// device path, the USB vendor:product id of a USB device and the description; with json,
// one object per port instead. The window's own enumeration runs on a headless host, so the
// two can never disagree. When there is no port, out stays empty and err says so (with the
// window's message, when it shows one). msSinceStart stamps the JSON objects.
void ListSerialPorts(plat::Platform& platform, plat::OutputSink& out, plat::OutputSink& err,
                     const std::string& appName, bool json,
                     std::function<uint32_t()> msSinceStart = {});
