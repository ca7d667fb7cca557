#pragma once

#include <cstdint>
#include <optional>

#include "platform/serial/VirtualSerialLine.h"
#include "sim/SimModule.h"

namespace sim {

// Puts a SimModule on the device side of a VirtualSerialLine, under the line's virtual
// clock: host bytes reach the module as the line delivers them (byte by byte when the line
// emulates wire time), answers go back through DeviceSend, and the clock wakes the module
// at its deadlines. Both the line and the module must outlive the link.
class SimVirtualLink {
  public:
    SimVirtualLink(plat::VirtualSerialLine& line, SimModule& module);
    ~SimVirtualLink();
    SimVirtualLink(const SimVirtualLink&) = delete;
    SimVirtualLink& operator=(const SimVirtualLink&) = delete;

    // Powers the module on at the clock's present time.
    void PowerOn();
    // The device vanishes, as if unplugged.
    void Disconnect();

  private:
    void Reschedule();
    void Wake();

    plat::VirtualSerialLine& m_line;
    SimModule& m_module;
    uint64_t m_wakeId = 0;
    std::optional<uint64_t> m_wakeAt;
};

}  // namespace sim
