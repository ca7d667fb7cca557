#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/serial/VirtualSerialLine.h"
#include "sim/SimBase.h"
#include "sim/SimOptions.h"
#include "sim/SimScheduler.h"

namespace fuzz {

// A device that answers from a script instead of a protocol: every Base command and every
// frame the host writes takes the next step of the script, which sends some bytes back after
// some delay. A step is a delay byte (below 128: that many ms; from 128 on: (d - 128) * 32 ms,
// up to 4 s, past every time-out), a length byte (its low 5 bits) and that many bytes.
// Once the script is used up the device is silent.
class ScriptedDevice {
  public:
    ScriptedDevice(plat::VirtualSerialLine& line, const uint8_t* data, size_t size);
    ~ScriptedDevice();
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    bool exhausted() const { return m_pos >= m_size; }
    // The most virtual time the script can keep the exchange going.
    uint64_t LongestScriptMs() const;

  private:
    void Step();

    plat::VirtualSerialLine& m_line;
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
    sim::SimOptions m_options;
    sim::SimScheduler m_scheduler;
    sim::SimBase m_base;
    size_t m_commands = 0;
    // Replies already scheduled on the clock do nothing once the device is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace fuzz
