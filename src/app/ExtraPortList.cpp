#include "app/ExtraPortList.h"

#include <strings.h>

#include <cstdlib>
#include <filesystem>

namespace {

constexpr int kMaxComNumber = 100;

bool NamesPort(const std::vector<plat::PortEntry>& ports, const std::string& name) {
    for (const plat::PortEntry& port : ports) {
        if (::strcasecmp(port.name.c_str(), name.c_str()) == 0)
            return true;
    }
    return false;
}

// Links resolved where the path exists, so that /dev/serial/by-id/... meets /dev/ttyUSB0.
std::string Canonical(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : resolved.string();
}

}  // namespace

CExtraPortList::CExtraPortList(plat::SerialPortList& inner, std::string device,
                               std::string description)
    : m_inner(inner) {
    const std::vector<plat::PortEntry> installed =
        m_inner.Enumerate().value_or(std::vector<plat::PortEntry>{});
    const std::string canonical = Canonical(device);
    for (const plat::PortEntry& port : installed) {
        if (port.name.size() > 3 && ::strncasecmp(port.name.c_str(), "COM", 3) == 0 &&
            Canonical(port.device) == canonical) {
            const int n = std::atoi(port.name.c_str() + 3);
            if (n >= 1 && n <= kMaxComNumber) {
                m_number = n;
                m_entry = port;
                return;
            }
        }
    }
    for (int n = 1; n <= kMaxComNumber; ++n) {
        const std::string name = "COM" + std::to_string(n);
        if (!NamesPort(installed, name)) {
            m_number = n;
            m_entry = {name, std::move(device), std::move(description)};
            break;
        }
    }
}

std::optional<std::vector<plat::PortEntry>> CExtraPortList::Enumerate() {
    std::optional<std::vector<plat::PortEntry>> installed = m_inner.Enumerate();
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
    return m_inner.DevicePath(comNumber);
}
