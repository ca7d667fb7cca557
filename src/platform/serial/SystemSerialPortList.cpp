/*
 * Builds the COMn port list from two sources: the tty devices in sysfs that have hardware behind
 * them, and the "Ports" settings entries. SysfsDevices filters and describes the devices;
 * Enumerate then gives numbers first to "Ports" entries, then to stored "PortNumbers", then to new
 * devices. A new device takes the lowest free number, which is written to settings at once.
 * DevicePath runs a full enumeration on each call, so it can store numbers too.
 */
#include "platform/serial/SystemSerialPortList.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>

#include "platform/files/FileCalls.h"
#include "platform/settings/SettingsStore.h"

namespace plat {

namespace {

const char kPortsGroup[] = "Ports";
const char kNumbersGroup[] = "PortNumbers";

// The readable flag tells a folder that cannot be opened apart from one that is empty; both return
// no names.
std::vector<std::string> ListFolder(const std::string& path, bool* readable = nullptr) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (readable)
        *readable = dir != nullptr;
    if (!dir)
        return names;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// First line of a sysfs attribute, without the line end; empty when unreadable.
std::string ReadAttribute(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    // Trims all trailing whitespace, including a carriage return, not only the newline getline
    // already dropped.
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
        line.pop_back();
    return line;
}

// Gives the last component of the resolved "driver" link. A link that does not resolve yields no
// slash and so an empty name.
std::string DriverOf(const std::string& devicePath) {
    std::string driver = RealPath(devicePath + "/driver");
    auto slash = driver.rfind('/');
    return slash == std::string::npos ? std::string() : driver.substr(slash + 1);
}

// ttyUSB2 before ttyUSB10: the order in which new devices are numbered.
bool NaturalLess(const std::string& a, const std::string& b) {
    // Splits each name into its text and its trailing number. "ttyUSB2" gives ("ttyUSB",2) and
    // "ttyUSB10" gives ("ttyUSB",10), so 2 sorts first. A name with no trailing digits gets -1, so
    // "ttyS" comes before "ttyS0". Equal pairs such as "ttyS01" and "ttyS1" fall back to plain
    // string order, which keeps the ordering strict.
    auto split = [](const std::string& s) {
        size_t digits = s.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1])))
            --digits;
        long n = digits < s.size() ? std::strtol(s.c_str() + digits, nullptr, 10) : -1;
        return std::make_pair(s.substr(0, digits), n);
    };
    auto sa = split(a), sb = split(b);
    return sa != sb ? sa < sb : a < b;
}

}  // namespace

SystemSerialPortList::SystemSerialPortList(SettingsStore& settings, std::string sysRoot,
                                           std::string devRoot)
    : m_settings(settings), m_sys(std::move(sysRoot)), m_dev(std::move(devRoot)) {}

bool SystemSerialPortList::HasHardware(const std::string& name) const {
    const std::string tty = m_sys + "/class/tty/" + name;
    // UART ports report their chip type; 0 is a port slot with no UART behind it, as the
    // 8250 driver registers by the dozen.
    const std::string type = ReadAttribute(tty + "/type");
    // Any readable type settles it; only the text "0" counts as no hardware.
    if (!type.empty())
        return type != "0";
    // An 8250 port that cannot say which UART it has is no better.
    const std::string device = RealPath(tty + "/device");
    if (device.empty())
        return false;
    // Drops the last path component, giving the parent node; a port is refused when either the
    // node or its parent is bound to serial8250.
    const std::string parent = device.substr(0, device.rfind('/'));
    return DriverOf(device) != "serial8250" && DriverOf(parent) != "serial8250";
}

std::string SystemSerialPortList::UsbId(const std::string& name) const {
    // The USB device is a few levels above the tty's device (interface, then device).
    std::string dir = RealPath(m_sys + "/class/tty/" + name + "/device");
    // Climbs at most four levels, dropping one path component each time. It stops once the path is
    // no longer than the sysfs root, so it never leaves that tree.
    for (int level = 0; level < 4 && !dir.empty() && dir.size() > m_sys.size(); ++level) {
        const std::string vendor = ReadAttribute(dir + "/idVendor");
        if (!vendor.empty())
            return vendor + ":" + ReadAttribute(dir + "/idProduct");
        dir = dir.substr(0, dir.rfind('/'));
    }
    return "";
}

std::string SystemSerialPortList::Describe(const std::string& name) const {
    const std::string device = RealPath(m_sys + "/class/tty/" + name + "/device");
    if (device.empty())
        return "Serial port";
    // The USB device is a few levels above the tty's device (interface, then device).
    std::string dir = device;
    for (int level = 0; level < 4 && dir.size() > m_sys.size(); ++level) {
        const std::string vendor = ReadAttribute(dir + "/idVendor");
        if (!vendor.empty()) {
            std::string maker = ReadAttribute(dir + "/manufacturer");
            std::string product = ReadAttribute(dir + "/product");
            if (maker.empty() && product.empty())
                return "USB device " + vendor + ":" + ReadAttribute(dir + "/idProduct");
            // When only one of maker and product is known, that one stands alone, with no stray
            // space.
            return maker.empty() || product.empty() ? maker + product : maker + " " + product;
        }
        dir = dir.substr(0, dir.rfind('/'));
    }
    // The serial core puts its own "port" and "ctrl" nodes between the tty and the chip.
    std::string driver;
    dir = device;
    // Takes the first driver within three levels that is not a serial-core "port" or "ctrl" node.
    // If none qualifies, driver is cleared and the plain description is used.
    for (int level = 0; level < 3 && dir.size() > m_sys.size(); ++level) {
        driver = DriverOf(dir);
        if (!driver.empty() && driver != "port" && driver != "ctrl")
            break;
        driver.clear();
        dir = dir.substr(0, dir.rfind('/'));
    }
    return driver.empty() ? "Serial port" : "Serial port (" + driver + ")";
}

std::string SystemSerialPortList::Identity(const std::string& name) const {
    const std::string target = RealPath(m_dev + "/" + name);
    // A by-id link wins over by-path. The sorting makes the choice the same on every run when
    // several links point to one device. An unresolved device node matches nothing and falls back
    // to "dev:" plus its name.
    for (const char* kind : {"by-id", "by-path"}) {
        const std::string folder = m_dev + "/serial/" + kind;
        auto links = ListFolder(folder);
        std::sort(links.begin(), links.end());
        for (const auto& link : links)
            if (!target.empty() && RealPath(folder + "/" + link) == target)
                return std::string(kind) + ":" + link;
    }
    return "dev:" + name;
}

std::optional<std::vector<SystemSerialPortList::Device>> SystemSerialPortList::SysfsDevices()
    const {
    bool readable = false;
    auto names = ListFolder(m_sys + "/class/tty", &readable);
    if (!readable)
        return std::nullopt;
    // Natural order means that when several new devices appear together, ttyUSB2 takes a lower
    // number than ttyUSB10.
    std::sort(names.begin(), names.end(), NaturalLess);
    std::vector<Device> devices;
    for (const auto& name : names) {
        struct stat st {};
        // Consoles and ptys have no device behind them.
        if (::lstat((m_sys + "/class/tty/" + name + "/device").c_str(), &st) != 0)
            continue;
        // Skips port slots without hardware and ttys with no node under the dev root.
        if (!HasHardware(name) || !Exists(m_dev + "/" + name))
            continue;
        devices.push_back({name, Identity(name), Describe(name), UsbId(name)});
    }
    return devices;
}

std::map<std::string, int> SystemSerialPortList::StoredNumbers() {
    std::map<std::string, int> numbers;
    for (const auto& [identity, value] : m_settings.GetGroup(kNumbersGroup))
        if (auto n = ParseComNumber(value))
            numbers[identity] = *n;
    return numbers;
}

std::optional<std::vector<PortEntry>> SystemSerialPortList::Enumerate() {
    const auto devices = SysfsDevices();
    const auto mapGroup = m_settings.GetGroup(kPortsGroup);
    // A non-empty "Ports" group still yields a list when sysfs cannot be read.
    if (!devices && mapGroup.empty())
        return std::nullopt;

    std::vector<PortEntry> ports;
    std::set<int> used;
    std::set<std::string> mappedDevices;
    for (const auto& [key, path] : mapGroup) {
        auto n = ComNumberOf(key);
        if (!n)
            continue;
        // The number belongs to the entry even while its device is away.
        bool first = used.insert(*n).second;
        if (!first || path.empty() || !Exists(path))
            continue;
        mappedDevices.insert(RealPath(path));
        ports.push_back({ComName(*n), path, {}});
    }

    // A number a "Ports" entry holds, or one stored twice (a hand-edited file: the first
    // identity keeps it), is no longer the device's: it is numbered anew.
    auto stored = StoredNumbers();
    // Suppose "Ports" holds COM3 and "PortNumbers" stores identity X as 3: X is dropped here,
    // takes a new number below and overwrites its stored one. The map walks identities in key
    // order, so when two identities store the same number, the lower key keeps it.
    for (auto it = stored.begin(); it != stored.end();) {
        if (used.insert(it->second).second)
            ++it;
        else
            it = stored.erase(it);
    }

    for (const auto& device : devices.value_or(std::vector<Device>{})) {
        const std::string path = m_dev + "/" + device.name;
        // Devices are compared by real path, so a "Ports" entry that names the device through a
        // link still matches. The entry takes this device's description and USB id.
        if (mappedDevices.count(RealPath(path))) {
            // Listed through its "Ports" entry; that entry keeps the description.
            for (auto& port : ports)
                if (RealPath(port.device) == RealPath(path)) {
                    port.description = device.description;
                    port.usbId = device.usbId;
                }
            continue;
        }
        int number = 0;
        if (auto known = stored.find(device.identity); known != stored.end()) {
            number = known->second;
        } else {
            // Takes the lowest number not yet used. When all 100 are taken, the device is left out
            // and nothing is stored for it.
            for (int n = 1; n <= kMaxComNumber && number == 0; ++n)
                if (!used.count(n))
                    number = n;
            if (number == 0)
                continue;  // every number is taken
            used.insert(number);
            stored[device.identity] = number;
            // Stored at once, so the next enumeration, even one made by DevicePath, gives the
            // device the same number.
            m_settings.WriteProfileString(kNumbersGroup, device.identity, std::to_string(number));
        }
        ports.push_back({ComName(number), path, device.description, device.usbId});
    }

    std::sort(ports.begin(), ports.end(), [](const PortEntry& a, const PortEntry& b) {
        // Every name here came from ComName with a number from 1 to 100, so dereferencing
        // ComNumberOf is sound.
        return *ComNumberOf(a.name) < *ComNumberOf(b.name);
    });
    return ports;
}

std::string SystemSerialPortList::DevicePath(int comNumber) {
    const std::string name = ComName(comNumber);
    // Each lookup re-reads sysfs and settings, and it can store numbers for newly seen devices.
    for (const auto& port : Enumerate().value_or(std::vector<PortEntry>{}))
        if (port.name == name)
            return port.device;
    return {};
}

std::unique_ptr<SerialPortList> CreateSystemSerialPortList(SettingsStore& settings) {
    return std::make_unique<SystemSerialPortList>(settings);
}

}  // namespace plat
