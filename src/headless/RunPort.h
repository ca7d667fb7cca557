#pragma once

#include <optional>
#include <string>
#include <vector>

#include "headless/RunReason.h"
#include "platform/serial/SerialPortList.h"

namespace plat {
class SettingsStore;
}

// Which serial port a run may use, decided once, before any port is opened.
//
// With a window the operator sees the pre-selected port and chooses: every port listed may
// be used. Without a window nobody sees a pre-selection, so a port nobody named is never
// taken: the port is the one chosen on the command line (/C<n>, and --port and the
// simulated module, which choose theirs the same way), else the port of the last successful
// update ("ComPort") while it is there. Any other start has no port, and says why and how to
// choose one.
class CRunPort {
  public:
    // ports: the list as enumerated; nullopt when there is none at all.
    static CRunPort ForWindow(const std::optional<std::vector<plat::PortEntry>>& ports);
    // cmdLinePort and savedPort: COM numbers, -1 (or any number outside 1 to 100) for none.
    static CRunPort ForHeadless(int cmdLinePort, int savedPort,
                                const std::optional<std::vector<plat::PortEntry>>& ports);
    // The same with "ComPort" read from settings and the ports enumerated now.
    static CRunPort ForHeadless(int cmdLinePort, plat::SettingsStore& settings,
                                plat::SerialPortList& ports);

    // The ports this run may open: those listed with a window; without one the chosen port,
    // or none.
    const std::vector<plat::PortEntry>& Usable() const { return m_usable; }
    // Without a window: the chosen port's COM number, -1 when the run has none. With a
    // window: -1, the operator chooses.
    int Number() const { return m_number; }
    // Without a window and without a port: what the operator reads, in full. Else empty.
    const std::string& Refusal() const { return m_refusal; }
    // Without a port: why, as the run's result names it.
    RunReason Reason() const { return m_reason; }

  private:
    CRunPort() = default;

    std::vector<plat::PortEntry> m_usable;
    int m_number = -1;
    std::string m_refusal;
    RunReason m_reason = RunReason::kNone;
};
