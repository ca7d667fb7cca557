#pragma once

// sim/: a simulated Pellicon Base with Mobile Modules, on a virtual line or a real pty.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial/SerialDevice.h"
#include "sim/SimBase.h"
#include "sim/SimBootLoader.h"
#include "sim/SimOptions.h"
#include "sim/SimScheduler.h"

namespace sim {

// The Base with a Mobile Module behind it, as one device on the serial line, apart from
// any transport. A transport feeds it the host's bytes with the line format they were sent
// at and the time, wakes it at NextDeadline(), and carries what it sends back. Times are
// milliseconds on any clock that does not go backwards. Nothing is sent from inside
// OnHostBytes: every answer goes out from OnTime.
//
// Several modules may come one after another, each a boot loader of its own with its own
// options, as an operator takes them from a crate. Each radio set-up of the Base is a new
// run of the program: once the update of the module in play is over (complete, failed,
// line lost, or cut short by that new run), the run gets the same module back in update
// mode when it failed and may be retried, or else the next module; the buttons are pressed
// startDelayMs after the set-up. A lost line comes back at once (onReconnect) while a
// module is still to come, as a Base that is plugged in again.
class SimModule {
  public:
    // How one update of a module ended.
    enum class Outcome {
        Completed,    // the end marker came
        Failed,       // the host closed the Base's link in the middle
        LineLost,     // the line went
        Interrupted,  // the host began a new run in the middle (it had been stopped)
    };
    static const char* OutcomeName(Outcome outcome);

    explicit SimModule(SimOptions options = {});
    // Module 1, 2, ... in this order; the Base takes the settings of the first.
    explicit SimModule(std::vector<SimOptions> modules);
    SimModule(const SimModule&) = delete;
    SimModule& operator=(const SimModule&) = delete;

    // Bytes for the host.
    std::function<void(const std::vector<uint8_t>& bytes)> onSend;
    // The device drops the line (a scripted disconnect); the transport closes it and then
    // calls LineLost.
    std::function<void()> onDisconnect;
    // The Base is plugged in again after a lost line: the transport gives the host a line
    // again (a new one is fine).
    std::function<void()> onReconnect;

    // Starts the clock of the module in play: its buttons are pressed startDelayMs later.
    // Calling it again is the operator starting its boot loader anew.
    void PowerOn(uint64_t nowMs);
    void OnHostBytes(const uint8_t* data, size_t len, const plat::LineFormat& format,
                     uint64_t nowMs);
    // Runs everything due at nowMs.
    void OnTime(uint64_t nowMs);
    std::optional<uint64_t> NextDeadline() const;
    // The line is gone, lost by the transport on its own or dropped after onDisconnect.
    void LineLost();

    // The module in play.
    const SimOptions& options() const { return m_modules[m_current]; }
    const SimBootLoader& loader() const { return *m_loaders[m_current]; }
    int moduleNumber() const { return static_cast<int>(m_current) + 1; }
    int moduleCount() const { return static_cast<int>(m_modules.size()); }
    // Module `number`, from 1.
    const SimBootLoader& loader(int number) const { return *m_loaders.at(number - 1); }
    // How its updates ended so far, the one in play included once it is over.
    std::vector<Outcome> outcomes(int number) const;

    const SimBase& base() const { return m_base; }

    // Nothing more is to come: the last module's update is over and it is not put back.
    bool Over() const;
    // Every module's last update completed.
    bool AllCompleted() const;

    // A few lines for an operator: counters, commands seen, outcome.
    std::string Summary() const;

  private:
    void OnBaseCommand(BaseCommand command, uint64_t nowMs);
    void NextRun(uint64_t nowMs);
    // How the update of the module in play ended; nothing while it runs or has not begun.
    std::optional<Outcome> UpdateOver() const;
    bool MayRetry(Outcome outcome) const;
    // A new update of the module in play may begin.
    void ForgetUpdate();

    const std::vector<SimOptions> m_modules;
    SimScheduler m_scheduler;
    SimBase m_base;
    std::vector<std::unique_ptr<SimBootLoader>> m_loaders;
    std::vector<std::vector<Outcome>> m_outcomes;  // updates concluded by a new run
    std::vector<bool> m_putBack;                   // put back into update mode once already
    size_t m_current = 0;
    bool m_closedMidUpdate = false;  // the update in play was ended by the closing command
    bool m_concluded = false;        // its outcome is in m_outcomes
};

}  // namespace sim
