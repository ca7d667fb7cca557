/*
 * Drives the update window's port refresh and checks what it shows. Each parameter case gives the
 * port names the platform reports, a command-line port and a stored port, then checks which of the
 * 22 COM buttons appear, their labels and order, which one is checked, the port numbers behind
 * them, whether Begin Update is enabled and whether the no-ports box appears. Further tests check
 * that the preferred port is applied again on every refresh, that Begin Update needs a firmware
 * file, that vanished ports leave no selection, and the buttons' tooltips.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "UpdateDlgBench.h"
#include "res/Resource.h"

namespace {

// The trailing spaces are part of the text the box must show.
const char* const kNoPorts = "There are no serial ports installed on this computer.     ";

// Both ends are included, so ComNames(1, 22) gives 22 names.
std::vector<std::string> ComNames(int first, int last) {
    std::vector<std::string> names;
    for (int n = first; n <= last; ++n)
        names.push_back("COM" + std::to_string(n));
    return names;
}

struct PortCase {
    const char* name;
    std::optional<std::vector<std::string>> list;  // nullopt: no port list at all
    int cmdLinePort;
    int storedPort;  // -1: nothing stored
    // The labels the visible buttons must show, in order. An empty list means every button is
    // hidden.
    std::vector<std::string> buttons;
    int selected;  // index of the selected button, -1 for none
    // Whether refresh must show the box saying there are no serial ports.
    bool message;
};

// Lets test output name a failing case instead of dumping the struct's bytes.
void PrintTo(const PortCase& c, std::ostream* os) {
    *os << c.name;
}

class PortSelection : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortSelection, ButtonsSelectionAndBeginUpdate) {
    const PortCase& c = GetParam();
    bench::UpdateDlgBench b(c.cmdLinePort);
    b.WriteFirmware();
    if (c.storedPort != -1)
        b.StoreComPort(c.storedPort);
    // Start-up sees ports the case does not want, so that leftovers would show.
    b.SetPortNames(ComNames(1, 22));
    b.Create();
    b.host.Click(IDC_COM22);
    b.host.SetDlgItemText(IDC_RESULT, "stale result");
    b.host.messageBoxes().clear();
    // With a firmware file set, whether Begin Update is enabled depends only on whether a port is
    // selected.
    b.dlg.m_strFirmwareFile = "module.bin";
    if (c.list)
        b.SetPortNames(*c.list);
    else
        b.RemovePortList();

    b.dlg.OnRefreshSerialPorts();

    // Every one of the 22 buttons is checked, including the unused ones, which must be hidden,
    // disabled and unchecked.
    for (int i = 0; i < 22; ++i) {
        SCOPED_TRACE("button " + std::to_string(i));
        const auto& button = b.host.control(IDC_COM1 + i);
        const bool used = i < static_cast<int>(c.buttons.size());
        EXPECT_EQ(button.visible, used);
        EXPECT_EQ(button.enabled, used);
        EXPECT_EQ(button.checked, i == c.selected);
        if (used) {
            EXPECT_EQ(button.text, c.buttons[i]);
        }
        // The number comes from the label after "COM": "COM12" gives 12. Unused buttons must hold
        // -1.
        EXPECT_EQ(b.dlg.m_portNumbers[i], used ? std::stoi(c.buttons[i].substr(3)) : -1);
    }
    EXPECT_EQ(b.host.IsDlgItemEnabled(IDC_BEGIN_UPDATE), c.selected != -1);
    if (c.message) {
        ASSERT_EQ(b.host.messageBoxes().size(), 1u);
        EXPECT_EQ(b.host.messageBoxes()[0].text, kNoPorts);
        EXPECT_EQ(b.host.messageBoxes()[0].caption, "kvrt-update");
        EXPECT_EQ(b.host.messageBoxes()[0].flags, plat::kMbOk | plat::kMbIconExclamation);
    } else {
        EXPECT_TRUE(b.host.messageBoxes().empty());
    }
    // Refresh also clears the result text, rewrites the firmware version line, and leaves the wait
    // cursor balanced.
    EXPECT_EQ(b.Text(IDC_RESULT), "");
    EXPECT_EQ(b.Text(IDC_FIRMWARE_VERSION), "Firmware version  =  " + b.dlg.m_strFirmwareVersion);
    EXPECT_EQ(b.host.waitCursorDepth(), 0);
}

// Worked cases: {7, 3, 12} sorts to 3, 7, 12, and stored 12 is at index 2. Stored 24 is not among
// the lowest 22, so the first button is checked. Of the odd names, only COM100 passes: COM101 is
// out of range, and a leading zero, trailing space, prefix or suffix is rejected. A command-line
// port of 9 that is absent selects the first button even though stored 5 is listed.
INSTANTIATE_TEST_SUITE_P(
    Lists, PortSelection,
    ::testing::Values(
        PortCase{"AscendingWithStoredPort",
                 std::vector<std::string>{"COM7", "COM3", "COM12"},
                 -1,
                 12,
                 {"COM3", "COM7", "COM12"},
                 2,
                 false},
        PortCase{"TheLowestTwentyTwo", ComNames(1, 25), -1, 24, ComNames(1, 22), 0, false},
        PortCase{"StoredPortInRange", ComNames(1, 25), -1, 22, ComNames(1, 22), 21, false},
        PortCase{"AnyLetterCase",
                 std::vector<std::string>{"com5", "Com9"},
                 -1,
                 9,
                 {"COM5", "COM9"},
                 1,
                 false},
        PortCase{"OnlyExactComNames",
                 std::vector<std::string>{"COM101", "/dev/COM5", "COM05", "COM5 ", "COM0", "COM",
                                          "", "COM-1", "COM1x", "COM100"},
                 -1,
                 -1,
                 {"COM100"},
                 0,
                 false},
        PortCase{"DuplicatesOnce",
                 std::vector<std::string>{"COM4", "COM2", "com4", "COM4"},
                 -1,
                 4,
                 {"COM2", "COM4"},
                 1,
                 false},
        PortCase{"CommandLineWinsOverStored",
                 std::vector<std::string>{"COM3", "COM4"},
                 4,
                 3,
                 {"COM3", "COM4"},
                 1,
                 false},
        PortCase{"CommandLinePortAbsentMeansFirst",
                 std::vector<std::string>{"COM2", "COM5"},
                 9,
                 5,
                 {"COM2", "COM5"},
                 0,
                 false},
        PortCase{"NothingStored",
                 std::vector<std::string>{"COM9", "COM2"},
                 -1,
                 -1,
                 {"COM2", "COM9"},
                 0,
                 false},
        PortCase{"NoPortList", std::nullopt, -1, 3, {}, -1, true},
        PortCase{"EmptyPortList", std::vector<std::string>{}, -1, 3, {}, -1, true},
        PortCase{"NoComNames",
                 std::vector<std::string>{"COM0", "COM101", "ttyS0"},
                 -1,
                 3,
                 {},
                 -1,
                 true}),
    [](const ::testing::TestParamInfo<PortCase>& info) { return info.param.name; });

// The command-line or stored port is checked again on each refresh, and it overrides a button the
// operator clicked in between.
TEST(PortSelectionRefresh, ThePreferredPortDecidesAtEveryRefresh) {
    struct Case {
        const char* name;
        int cmdLinePort;
        int storedPort;
        int expected;  // button id
    };
    // With COM3, COM4 and COM5 listed, port 4 is the second button, and with no preference the
    // first button is checked.
    for (const Case& c : {Case{"command line", 4, 3, IDC_COM1 + 1},
                          Case{"stored", -1, 4, IDC_COM1 + 1}, Case{"none", -1, -1, IDC_COM1}}) {
        SCOPED_TRACE(c.name);
        bench::UpdateDlgBench b(c.cmdLinePort);
        b.WriteFirmware();
        b.SetPortNames({"COM3", "COM4", "COM5"});
        if (c.storedPort != -1)
            b.StoreComPort(c.storedPort);
        b.Create();
        b.dlg.OnRefreshSerialPorts();
        EXPECT_EQ(b.host.GetCheckedRadioButton(IDC_COM1, IDC_COM22), c.expected);

        // The operator's choice does not survive a refresh.
        ASSERT_TRUE(b.host.Click(IDC_COM1 + 2));
        b.dlg.OnRefreshSerialPorts();
        EXPECT_EQ(b.host.GetCheckedRadioButton(IDC_COM1, IDC_COM22), c.expected);
    }
}

// Even with a port checked, Begin Update stays disabled while no firmware file is chosen.
TEST(PortSelectionRefresh, APortSelectedButNoFirmwareKeepsBeginUpdateDisabled) {
    bench::UpdateDlgBench b;
    b.SetPortNames({"COM3"});
    b.Create();
    b.dlg.m_strFirmwareFile = "";
    b.dlg.OnRefreshSerialPorts();
    EXPECT_EQ(b.host.GetCheckedRadioButton(IDC_COM1, IDC_COM22), IDC_COM1);
    EXPECT_FALSE(b.host.IsDlgItemEnabled(IDC_BEGIN_UPDATE));
}

TEST(PortSelectionRefresh, PortsThatDisappearLeaveNoSelectionBehind) {
    bench::UpdateDlgBench b(4);
    b.WriteFirmware();
    b.SetPortNames({"COM3", "COM4"});
    b.Create();
    b.dlg.OnRefreshSerialPorts();
    ASSERT_EQ(b.host.GetCheckedRadioButton(IDC_COM1, IDC_COM22), IDC_COM1 + 1);

    for (bool listReadable : {true, false}) {
        SCOPED_TRACE(listReadable ? "empty list" : "no list");
        if (listReadable)
            b.SetPortNames({});
        else
            b.RemovePortList();
        b.dlg.OnRefreshSerialPorts();
        // A result of 0 means no button in the range is checked.
        EXPECT_EQ(b.host.GetCheckedRadioButton(IDC_COM1, IDC_COM22), 0);
        EXPECT_FALSE(b.host.IsDlgItemVisible(IDC_COM1 + 1));
        EXPECT_FALSE(b.host.IsDlgItemEnabled(IDC_BEGIN_UPDATE));
    }
}

// A tooltip shows the device, followed by a newline and the description when one exists. The
// repeated com7 is dropped, so COM7's tooltip shows the first entry's device.
TEST(PortSelectionRefresh, EachButtonNamesItsDeviceInATooltip) {
    bench::UpdateDlgBench b;
    b.WriteFirmware();
    b.p.ports.ports = std::vector<plat::PortEntry>{
        {"COM7", "/dev/ttyUSB0", "FTDI FT232R USB UART"},
        {"COM3", "/dev/ttyS0", ""},
        {"com7", "/dev/ttyUSB9", "listed twice"},
    };
    b.Create();
    b.dlg.OnRefreshSerialPorts();
    EXPECT_EQ(b.host.control(IDC_COM1).toolTip, "/dev/ttyS0");
    EXPECT_EQ(b.host.control(IDC_COM1 + 1).toolTip, "/dev/ttyUSB0\nFTDI FT232R USB UART");

    b.p.ports.ports = std::vector<plat::PortEntry>{{"COM7", "/dev/ttyUSB1", "Base"}};
    b.dlg.OnRefreshSerialPorts();
    EXPECT_EQ(b.host.control(IDC_COM1).toolTip, "/dev/ttyUSB1\nBase");
    // After a refresh with one port, the second button's old tooltip must be cleared.
    EXPECT_EQ(b.host.control(IDC_COM1 + 1).toolTip, "");
}

}  // namespace
