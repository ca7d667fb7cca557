/*
 * Lists the serial ports the update window would offer by running only its enumeration under a
 * headless host, then prints one aligned line per port.
 */
#include "app/PortListing.h"

#include <algorithm>
#include <ostream>
#include <vector>

#include "platform/HeadlessDialogHost.h"
#include "ui/KVRT_UpdateDlg.h"

void ListSerialPorts(plat::Platform& platform, std::ostream& out, const std::string& appName) {
    CKVRT_UpdateDlg window(platform, -1);
    plat::HeadlessDialogHost host(window, platform.clock, appName);
    // A message box raised during enumeration is written to out and answered OK, so the listing
    // never waits on input.
    host.onMessageBox = [&out](const plat::HeadlessDialogHost::MessageBoxRecord& box) {
        out << "[" << box.caption << "]\n" << box.text << std::endl;
        return plat::kIdOk;
    };
    // Only the enumeration runs: no window start-up, no description file, no timer.
    window.AttachHost(&host);
    window.EnumerateSerialPorts();
    window.AttachHost(nullptr);

    std::vector<int> numbers;
    // Entries of -1 are not ports and are skipped, both for the widths and for the lines.
    for (int n : window.m_portNumbers) {
        if (n != -1)
            numbers.push_back(n);
    }
    size_t nameWidth = 0, deviceWidth = 0;
    for (int n : numbers) {
        nameWidth = std::max(nameWidth, ("COM" + std::to_string(n)).size());
        deviceWidth = std::max(deviceWidth, window.PortEntryOf(n).device.size());
    }
    for (int n : numbers) {
        const plat::PortEntry& entry = window.PortEntryOf(n);
        std::string line = "COM" + std::to_string(n);
        // Columns are padded to the widest name and device plus two spaces. For example, COM3 and
        // COM12 give a name width of 5, so COM3 is followed by three spaces; a port with no
        // description gets no padding after its device.
        line.resize(nameWidth + 2, ' ');
        line += entry.device;
        if (!entry.description.empty()) {
            line.resize(nameWidth + 2 + deviceWidth + 2, ' ');
            line += entry.description;
        }
        out << line << '\n';
    }
    out.flush();
}
