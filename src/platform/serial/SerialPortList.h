#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {

// Ports are numbered 1 to kMaxComNumber and named "COM1" to "COM100".
constexpr int kMaxComNumber = 100;

// "COM7" for 7.
std::string ComName(int number);
// The number of a port name exactly as ComName writes it, in any letter case ("com7" is 7;
// "COM07", "COM7x" and "COM101" are none).
std::optional<int> ComNumberOf(const std::string& name);
// A port number written the plain way ("7", not "07", "+7" or " 7"), 1 to kMaxComNumber.
std::optional<int> ParseComNumber(const std::string& digits);

// One installed serial port, as the platform's port list names it.
struct PortEntry {
    std::string name;         // "COM7": what the window's selection rules match
    std::string device;       // "/dev/ttyUSB0"
    std::string description;  // for tooltips and --list-ports; may be empty
    std::string usbId = {};   // "0403:6001" (vendor:product) for a USB device, else empty
};

// The platform's list of installed serial ports (in place of the SERIALCOMM registry key).
class SerialPortList {
  public:
    virtual ~SerialPortList() = default;
    // nullopt when no list can be read at all (no serial ports installed); an empty vector
    // when the list exists but names nothing.
    virtual std::optional<std::vector<PortEntry>> Enumerate() = 0;
    // Device path behind COMn, empty when COMn is not a known port.
    virtual std::string DevicePath(int comNumber) = 0;
};

class SettingsStore;

// The installed ports of this machine: serial devices from sysfs with COM numbers that stay
// the same across replugs (remembered in the settings store), plus the [Ports] map entries.
std::unique_ptr<SerialPortList> CreateSystemSerialPortList(SettingsStore& settings);

}  // namespace plat
