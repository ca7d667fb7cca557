/*
 * Gives the updater a port list with exactly one entry: COM1, mapped to the device path given at
 * construction. DevicePath answers only for port 1 and returns an empty string for any other
 * number.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/serial/SerialPortList.h"

namespace bench {

// A port list that names one device as COM1.
class SinglePortList : public plat::SerialPortList {
  public:
    explicit SinglePortList(std::string device) : m_device(std::move(device)) {}
    std::optional<std::vector<plat::PortEntry>> Enumerate() override {
        return std::vector<plat::PortEntry>{{"COM1", m_device, ""}};
    }
    std::string DevicePath(int comNumber) override { return comNumber == 1 ? m_device : ""; }

  private:
    std::string m_device;
};

}  // namespace bench
