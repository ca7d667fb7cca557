#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial/SerialPortList.h"

namespace plat {

class SettingsStore;

// The serial ports of this machine: the tty devices in sysfs that have hardware behind them
// (USB serial adapters, USB modem-class devices, UARTs), each with a COM number that it
// keeps for good, plus the entries of the settings group "Ports" ("COM7=/dev/pts/3").
//
// A device gets the lowest free number from 1 the first time it is seen; the number is
// remembered in the settings group "PortNumbers" under a stable identity of the device (its
// /dev/serial/by-id name, else its by-path name, else its device name), so that the same
// adapter is the same COMn after a replug or a restart, on whichever ttyUSBn it lands. An
// unplugged device keeps its number. Numbers named in "Ports" belong to those entries.
class SystemSerialPortList : public SerialPortList {
  public:
    SystemSerialPortList(SettingsStore& settings, std::string sysRoot = "/sys",
                         std::string devRoot = "/dev");

    // Ports in ascending COM number; nullopt only when neither sysfs nor the "Ports" group
    // names any source of ports.
    std::optional<std::vector<PortEntry>> Enumerate() override;
    // Looks the number up in a fresh enumeration, so a replugged device is found where it
    // is now.
    std::string DevicePath(int comNumber) override;

  private:
    struct Device {
        std::string name;      // "ttyUSB0"
        std::string identity;  // key in "PortNumbers"
        std::string description;
        std::string usbId;
    };

    // nullopt when sysfs has no tty class.
    std::optional<std::vector<Device>> SysfsDevices() const;
    bool HasHardware(const std::string& name) const;
    std::string Describe(const std::string& name) const;
    // "vendor:product" of the USB device behind the tty, empty when there is none.
    std::string UsbId(const std::string& name) const;
    std::string Identity(const std::string& name) const;
    // The entries of "PortNumbers" that hold a number from 1 to 100: identity -> number.
    std::map<std::string, int> StoredNumbers();

    SettingsStore& m_settings;
    std::string m_sys;
    std::string m_dev;
};

}  // namespace plat
