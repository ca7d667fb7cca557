#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial/SerialPortList.h"

namespace testing_support {

// COMn to device path, nothing else: for opening a pty through the system opener.
class MapPortList : public plat::SerialPortList {
  public:
    std::optional<std::vector<plat::PortEntry>> Enumerate() override { return std::nullopt; }
    std::string DevicePath(int comNumber) override {
        auto it = paths.find(comNumber);
        return it == paths.end() ? std::string() : it->second;
    }
    std::map<int, std::string> paths;
};

}  // namespace testing_support
