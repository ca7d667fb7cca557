#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "sim/SimModule.h"
#include "sim/SimPty.h"

namespace sim {

// A Base with a Mobile Module behind it on a pseudo-terminal, for showing a whole update
// without hardware. Like an operator who follows the window's instructions, the module's
// buttons are pressed a few seconds after each radio set-up of the Base, that is after
// every "Begin Update"; bytes take their real time on the wire.
class DemoDevice {
  public:
    static constexpr uint32_t kDefaultPressDelayMs = 4000;

    explicit DemoDevice(uint32_t pressDelayMs = kDefaultPressDelayMs);
    ~DemoDevice();
    DemoDevice(const DemoDevice&) = delete;
    DemoDevice& operator=(const DemoDevice&) = delete;

    // Creates the pseudo-terminal and starts the device. False with *why on failure.
    bool Start(std::string* why);
    // The terminal the host opens as its serial port.
    std::string DevicePath() const { return m_pty.SlavePath(); }

  private:
    static SimOptions DemoOptions(uint32_t pressDelayMs);
    void Watch();

    SimModule m_module;
    SimPty m_pty;
    std::thread m_watcher;
    std::atomic<bool> m_stop{false};
};

}  // namespace sim
