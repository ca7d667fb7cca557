/*
 * Parses the kernel's tty driver table into a major number, a minor range and a type for each
 * line, skipping lines that do not parse. IsSerial looks a device number up in these ranges.
 * ResolveSerialDevice resolves links, checks that the target is a character device and asks
 * IsSerial, writing a reason to *why whenever it refuses.
 */
#include "platform/proc/TtyDriverTable.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace plat {

TtyDriverTable::TtyDriverTable(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // name  device-prefix  major  minor-range  type
        std::istringstream fields(line);
        std::string name, prefix, minors, type;
        unsigned major = 0;
        // A line with fewer than five fields, or with a major that is not a number, is skipped.
        if (!(fields >> name >> prefix >> major >> minors >> type))
            continue;
        Driver driver{major, 0, 0, type};
        // Worked example: "64-111" gives first 64 and last 111, while "4" gives 4 for both.
        const size_t dash = minors.find('-');
        try {
            driver.firstMinor = static_cast<unsigned>(std::stoul(minors.substr(0, dash)));
            driver.lastMinor = dash == std::string::npos
                                   ? driver.firstMinor
                                   : static_cast<unsigned>(std::stoul(minors.substr(dash + 1)));
        } catch (const std::exception&) {
            continue;
        }
        m_drivers.push_back(driver);
    }
    // If no line parsed, the table is unknown and IsSerial accepts every device.
    m_known = !m_drivers.empty();
}

TtyDriverTable TtyDriverTable::System(const std::string& procRoot) {
    std::ifstream in(procRoot + "/tty/drivers");
    return TtyDriverTable(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

bool TtyDriverTable::IsSerial(unsigned major, unsigned minor) const {
    if (!m_known)
        return true;
    for (const Driver& d : m_drivers) {
        if (d.major == major && minor >= d.firstMinor && minor <= d.lastMinor)
            return d.type == "serial" || d.type.rfind("serial:", 0) == 0 || d.type == "pty:slave";
    }
    // A known table with no matching range means the device is not serial.
    return false;
}

std::string TtyDriverTable::ResolveSerialDevice(const std::string& path, std::string* why) const {
    char resolved[PATH_MAX];
    // realpath follows every link; a missing path is reported as not existing, any other failure
    // by its strerror text.
    if (::realpath(path.c_str(), resolved) == nullptr) {
        *why =
            path + (errno == ENOENT ? " does not exist" : std::string(": ") + std::strerror(errno));
        return "";
    }
    struct stat st {};
    if (::stat(resolved, &st) != 0) {
        *why = path + ": " + std::strerror(errno);
        return "";
    }
    // When a link was followed, messages show both the given path and its target.
    const std::string named = path == resolved ? path : path + " (" + resolved + ")";
    if (!S_ISCHR(st.st_mode)) {
        *why = named + " is not a serial device: it is " +
               (S_ISDIR(st.st_mode)   ? "a folder"
                : S_ISREG(st.st_mode) ? "a file"
                                      : "no device");
        return "";
    }
    if (!IsSerial(major(st.st_rdev), minor(st.st_rdev))) {
        *why = named + " is not a serial device";
        return "";
    }
    return resolved;
}

}  // namespace plat
