#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/serial/SerialPortList.h"

namespace plat {

// A port list that passes every call to another one; a decorator derives from it and
// overrides only what it changes.
class SerialPortListWrapper : public SerialPortList {
  public:
    explicit SerialPortListWrapper(SerialPortList& target) : m_target(target) {}

    SerialPortList& target() { return m_target; }

    std::optional<std::vector<PortEntry>> Enumerate() override { return m_target.Enumerate(); }
    std::string DevicePath(int comNumber) override { return m_target.DevicePath(comNumber); }

  private:
    SerialPortList& m_target;
};

}  // namespace plat
