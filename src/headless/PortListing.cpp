/*
 * Lists serial ports by building the main update window on a headless dialog host and running only
 * its port enumeration. The host writes any message box to err and answers it with OK. The port
 * numbers the window then holds become either one JSON event per port or a text table whose
 * columns fit their widest cell.
 */
#include "headless/PortListing.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "headless/JsonEventWriter.h"
#include "headless/VisibleText.h"
#include "platform/dialog/HeadlessDialogHost.h"
#include "ui/KVRT_UpdateDlg.h"

namespace {

// Pads each cell except the last to its column width plus two blanks, then trims trailing blanks
// so an empty last cell leaves no padding. Example: widths {4,6} and cells {"COM3","x"} give "COM3
// x\n".
std::string Row(const std::vector<std::string>& cells, const std::vector<size_t>& widths) {
    std::string row;
    for (size_t i = 0; i < cells.size(); ++i) {
        row += cells[i];
        if (i + 1 < cells.size())
            row.resize(row.size() + widths[i] - cells[i].size() + 2, ' ');
    }
    row.erase(row.find_last_not_of(' ') + 1);
    return row + "\n";
}

}  // namespace

void ListSerialPorts(plat::Platform& platform, plat::OutputSink& out, plat::OutputSink& err,
                     const std::string& appName, bool json,
                     std::function<uint32_t()> msSinceStart) {
    CKVRT_UpdateDlg window(platform, -1);
    plat::HeadlessDialogHost host(window, platform.clock, appName);
    // Answering OK lets the enumeration carry on past any message box it raises.
    host.onMessageBox = [&err](const plat::HeadlessDialogHost::MessageBoxRecord& box) {
        err.Write("[" + VisibleText(box.caption) + "]\n" + VisibleText(box.text) + "\n");
        return plat::kIdOk;
    };
    // Only the enumeration runs: no window start-up, no description file, no timer.
    window.AttachHost(&host);
    window.EnumerateSerialPorts();
    // The host lives only in this function, so the window is detached from it as soon as
    // enumeration returns.
    window.AttachHost(nullptr);

    std::vector<std::vector<std::string>> rows;
    CJsonEventWriter events(out, std::move(msSinceStart));
    // Entries of -1 hold no port and are skipped.
    for (int n : window.m_portNumbers) {
        if (n == -1)
            continue;
        const plat::PortEntry& entry = window.PortEntryOf(n);
        if (json)
            events.ListedPort(n, entry.device, entry.description, entry.usbId);
        rows.push_back({"COM" + std::to_string(n), VisibleText(entry.device), entry.usbId,
                        VisibleText(entry.description)});
    }
    // With no port, err gets the notice and out stays empty, in both modes.
    if (rows.empty()) {
        err.Write("no serial ports found\n");
        return;
    }
    // In JSON mode the events already written are the whole output.
    if (json)
        return;
    const std::vector<std::string> header = {"Port", "Device", "USB id", "Description"};
    std::vector<size_t> widths(header.size());
    // Each width is the longest of the header and every cell in that column, so the padding in Row
    // never goes negative.
    for (size_t i = 0; i < header.size(); ++i) {
        widths[i] = header[i].size();
        for (const auto& row : rows)
            widths[i] = std::max(widths[i], row[i].size());
    }
    std::string text = Row(header, widths);
    for (const auto& row : rows)
        text += Row(row, widths);
    out.Write(text);
}
