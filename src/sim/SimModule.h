#pragma once

// sim/: a simulated Pellicon Base with Mobile Modules, on a virtual line or a real pty.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial/SerialDevice.h"
#include "sim/SimBase.h"
#include "sim/SimBootLoader.h"
#include "sim/SimOptions.h"
#include "sim/SimScheduler.h"

namespace sim {

// The Base with the Mobile Module behind it, as one device on the serial line, apart from
// any transport. A transport feeds it the host's bytes with the line format they were sent
// at and the time, wakes it at NextDeadline(), and carries what it sends back. Times are
// milliseconds on any clock that does not go backwards. Nothing is sent from inside
// OnHostBytes: every answer goes out from OnTime.
class SimModule {
  public:
    explicit SimModule(SimOptions options = {});
    SimModule(const SimModule&) = delete;
    SimModule& operator=(const SimModule&) = delete;

    // Bytes for the host.
    std::function<void(const std::vector<uint8_t>& bytes)> onSend;
    // The device drops the line (a scripted disconnect); the transport closes it.
    std::function<void()> onDisconnect;

    // Starts the module's clock: the buttons are pressed startDelayMs later. Calling it
    // again is the operator starting the boot loader anew.
    void PowerOn(uint64_t nowMs);
    void OnHostBytes(const uint8_t* data, size_t len, const plat::LineFormat& format,
                     uint64_t nowMs);
    // Runs everything due at nowMs.
    void OnTime(uint64_t nowMs);
    std::optional<uint64_t> NextDeadline() const;
    // The transport lost the line on its own.
    void LineLost();

    const SimOptions& options() const { return m_options; }
    const SimBase& base() const { return m_base; }
    const SimBootLoader& loader() const { return m_loader; }

    // A few lines for an operator: counters, commands seen, outcome.
    std::string Summary() const;

  private:
    const SimOptions m_options;
    SimScheduler m_scheduler;
    SimBase m_base;
    SimBootLoader m_loader;
};

}  // namespace sim
