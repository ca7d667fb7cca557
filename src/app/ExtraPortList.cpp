/*
 * Wraps another port list so that one extra device shows up as a COM port for this run. The
 * constructor enumerates once to choose the number. An installed entry whose resolved device path
 * matches keeps its own number and entry; otherwise the lowest free number is given with the
 * passed device and description. Enumerate and DevicePath then answer for that number before
 * asking the wrapped list.
 */
#include "app/ExtraPortList.h"

#include <filesystem>

namespace {

// A name that ComNumberOf cannot number gives nullopt, which never equals number.
bool NumbersPort(const std::vector<plat::PortEntry>& ports, int number) {
    for (const plat::PortEntry& port : ports) {
        if (plat::ComNumberOf(port.name) == number)
            return true;
    }
    return false;
}

// Links resolved where the path exists, so that /dev/serial/by-id/... meets /dev/ttyUSB0.
std::string Canonical(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    // On error the path is kept as given, so a device that does not exist still compares by its
    // text.
    return ec ? path : resolved.string();
}

}  // namespace

CExtraPortList::CExtraPortList(plat::SerialPortList& inner, std::string device,
                               std::string description)
    : SerialPortListWrapper(inner) {
    const std::vector<plat::PortEntry> installed =
        target().Enumerate().value_or(std::vector<plat::PortEntry>{});
    const std::string canonical = Canonical(device);
    for (const plat::PortEntry& port : installed) {
        const std::optional<int> n = plat::ComNumberOf(port.name);
        if (n && Canonical(port.device) == canonical) {
            m_number = *n;
            m_entry = port;
            return;
        }
    }
    // If every number up to kMaxComNumber is in use, m_number stays 0 and the extra port is left
    // out of Enumerate and DevicePath.
    for (int n = 1; n <= plat::kMaxComNumber; ++n) {
        const std::string name = plat::ComName(n);
        if (!NumbersPort(installed, n)) {
            m_number = n;
            m_entry = {name, std::move(device), std::move(description)};
            break;
        }
    }
}

std::optional<std::vector<plat::PortEntry>> CExtraPortList::Enumerate() {
    std::optional<std::vector<plat::PortEntry>> installed = target().Enumerate();
    if (m_number == 0)
        return installed;
    // First, so that it wins over an installed port that took its number meanwhile.
    std::vector<plat::PortEntry> ports{m_entry};
    if (installed)
        ports.insert(ports.end(), installed->begin(), installed->end());
    return ports;
}

std::string CExtraPortList::DevicePath(int comNumber) {
    if (m_number != 0 && comNumber == m_number)
        return m_entry.device;
    return target().DevicePath(comNumber);
}
