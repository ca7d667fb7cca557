#include "headless/RunPort.h"

#include <map>

#include "platform/settings/SettingsStore.h"

namespace {

// The ports of the list that the window can offer (named COM1 to COM100), in ascending
// number; of a number listed twice, the first entry, as the window keeps it.
std::vector<plat::PortEntry> ComPorts(const std::optional<std::vector<plat::PortEntry>>& ports) {
    std::map<int, plat::PortEntry> byNumber;
    for (const plat::PortEntry& port : ports.value_or(std::vector<plat::PortEntry>{})) {
        if (const int n = plat::ComNumberOf(port.name).value_or(0); n != 0)
            byNumber.emplace(n, port);
    }
    std::vector<plat::PortEntry> found;
    for (const auto& [n, port] : byNumber)
        found.push_back(port);
    return found;
}

const plat::PortEntry* Find(const std::vector<plat::PortEntry>& ports, int number) {
    for (const plat::PortEntry& port : ports) {
        if (plat::ComNumberOf(port.name).value_or(0) == number)
            return &port;
    }
    return nullptr;
}

std::string PortsThereAre(const std::vector<plat::PortEntry>& ports) {
    if (ports.empty())
        return "There are no serial ports on this machine (see --list-ports): connect the Base "
               "and try again.";
    std::string list;
    for (const plat::PortEntry& port : ports) {
        list += list.empty() ? "" : ", ";
        list += plat::ComName(plat::ComNumberOf(port.name).value_or(0)) + " (" + port.device + ")";
    }
    return "The serial ports are " + list +
           " (--list-ports describes them); choose the Base's with /C<n> or --port DEVICE.";
}

bool IsPortNumber(int n) {
    return n >= 1 && n <= plat::kMaxComNumber;
}

}  // namespace

CRunPort CRunPort::ForWindow(const std::optional<std::vector<plat::PortEntry>>& ports) {
    CRunPort run;
    run.m_usable = ComPorts(ports);
    return run;
}

CRunPort CRunPort::ForHeadless(int cmdLinePort, int savedPort,
                               const std::optional<std::vector<plat::PortEntry>>& ports) {
    CRunPort run;
    const std::vector<plat::PortEntry> there = ComPorts(ports);
    // The command line's choice stands alone: a saved port never replaces it.
    const int chosen = IsPortNumber(cmdLinePort) ? cmdLinePort : savedPort;
    if (const plat::PortEntry* port = IsPortNumber(chosen) ? Find(there, chosen) : nullptr) {
        run.m_usable = {*port};
        run.m_number = chosen;
        return run;
    }
    std::string why;
    // A port that was named and is gone may come back (plugged in again); one nobody named
    // needs the command changed.
    run.m_reason = IsPortNumber(cmdLinePort) ? RunReason::kPortMissing : RunReason::kPortNotNamed;
    if (IsPortNumber(cmdLinePort))
        why = plat::ComName(cmdLinePort) +
              ", chosen on the command line, is not among the serial ports of this machine";
    else if (IsPortNumber(savedPort))
        why = plat::ComName(savedPort) +
              ", the port of the last successful update, is not among the serial ports of this "
              "machine, and without a window no other is taken unasked";
    else
        why = "no serial port was chosen, and without a window none is taken unasked";
    run.m_refusal =
        "The update cannot begin: " + why + ". Nothing was sent. " + PortsThereAre(there);
    return run;
}

CRunPort CRunPort::ForHeadless(int cmdLinePort, plat::SettingsStore& settings,
                               plat::SerialPortList& ports) {
    return ForHeadless(cmdLinePort, settings.GetProfileInt("Settings", "ComPort", -1),
                       ports.Enumerate());
}
