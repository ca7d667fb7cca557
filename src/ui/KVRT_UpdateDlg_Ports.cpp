// Serial port discovery and selection: the port buttons, the preferred port and whether
// Begin Update may be pressed.
#include <optional>
#include <string>
#include <vector>

#include "res/Resource.h"
#include "ui/KVRT_UpdateDlg.h"

namespace {

constexpr int kPortButtons = 22;

// n for a port named "COMn" with n from 1 to 100, else 0.
int ComNumberOf(const std::string& name) {
    return plat::ComNumberOf(name).value_or(0);
}

std::string ToolTipOf(const plat::PortEntry& entry) {
    std::string tip = entry.device;
    if (!entry.description.empty())
        tip += (tip.empty() ? "" : "\n") + entry.description;
    return tip;
}

}  // namespace

void CKVRT_UpdateDlg::OnRefreshSerialPorts() {
    host().BeginWaitCursor();
    host().EnableDlgItem(IDC_BEGIN_UPDATE, false);

    const int preferred = m_cmdLinePort != -1
                              ? m_cmdLinePort
                              : m_platform.settings.GetProfileInt("Settings", "ComPort", -1);

    EnumerateSerialPorts();
    EnableComRadioButtons();

    for (int i = 0; i < kPortButtons; ++i) {
        const int id = IDC_COM1 + i;
        const int n = m_portNumbers[i];
        if (n == -1) {
            host().ShowDlgItem(id, false);
            host().EnableDlgItem(id, false);
            host().SetDlgItemToolTip(id, "");
        } else {
            host().ShowDlgItem(id, true);
            host().EnableDlgItem(id, true);
            host().SetDlgItemText(id, plat::ComName(n));
            host().SetDlgItemToolTip(id, ToolTipOf(m_portEntries[n - 1]));
        }
    }

    // The preferred port decides, not the button the operator had chosen before the refresh.
    int selected = 0;
    if (preferred != -1) {
        for (int i = 0; i < kPortButtons; ++i) {
            if (m_portNumbers[i] == preferred) {
                selected = IDC_COM1 + i;
                break;
            }
        }
    }
    if (selected == 0 && m_portNumbers[0] != -1)
        selected = IDC_COM1;
    if (selected != 0) {
        host().CheckRadioButton(IDC_COM1, IDC_COM22, selected);
        if (!m_strFirmwareFile.empty())
            host().EnableDlgItem(IDC_BEGIN_UPDATE, true);
    } else {
        // Also clears a check left on a button that has just been hidden.
        host().CheckRadioButton(IDC_COM1, IDC_COM22, IDC_COM22 + 1);
    }

    host().SetDlgItemText(IDC_FIRMWARE_VERSION, "Firmware version  =  " + m_strFirmwareVersion);
    host().SetDlgItemText(IDC_BOOTLOADER_VERSION, "");
    host().SetDlgItemText(IDC_PROGRESS, "");
    host().SetDlgItemText(IDC_RESULT, "");
    host().EndWaitCursor();
}

void CKVRT_UpdateDlg::EnumerateSerialPorts() {
    for (int& present : m_portPresent)
        present = 0;
    for (int& n : m_portNumbers)
        n = -1;
    for (plat::PortEntry& entry : m_portEntries)
        entry = {};
    int found = 0;

    m_hSerialCommKey = true;
    const std::optional<std::vector<plat::PortEntry>> list = m_platform.portList.Enumerate();
    // No list at all and a list without one COM port mean the same here: nothing to offer.
    for (const plat::PortEntry& entry : list.value_or(std::vector<plat::PortEntry>{})) {
        const int n = ComNumberOf(entry.name);
        if (n == 0)
            continue;
        if (!m_portPresent[n - 1])
            m_portEntries[n - 1] = entry;
        m_portPresent[n - 1] = 1;
        ++found;
    }
    m_hSerialCommKey = false;
    if (found == 0) {
        // An empty caption: the host shows the application's name.
        host().MessageBox("There are no serial ports installed on this computer.     ", "",
                          plat::kMbOk | plat::kMbIconExclamation);
        return;
    }

    int slot = 0;
    for (int n = 1; n <= plat::kMaxComNumber && slot < kPortButtons; ++n) {
        if (m_portPresent[n - 1])
            m_portNumbers[slot++] = n;
    }
}
