/*
 * Checks how CRunPort decides which serial port a run may use. ForHeadless takes a command-line
 * port, a saved port and an optional port list, either directly or read from a settings file and a
 * port list. It yields exactly one usable port, or none with a refusal text and a reason.
 * ForWindow offers every valid listed port and chooses none. Refusals are compared by prefix, so
 * each case pins down only the opening it cares about.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "MainWindowTestPlatform.h"
#include "headless/RunPort.h"
#include "platform/settings/FileSettingsStore.h"

namespace {

namespace fs = std::filesystem;

// COM7 maps to /dev/ttyUSB0, the one device the success cases expect.
const std::vector<plat::PortEntry> kPorts = {
    {"COM1", "/dev/ttyS0", "the machine's own serial port"},
    {"COM7", "/dev/ttyUSB0", "FTDI FT232R USB UART"},
};
// The tail added to a refusal when ports exist: each listed name with its device, then how to pick
// one.
const std::string kList =
    "The serial ports are COM1 (/dev/ttyS0), COM7 (/dev/ttyUSB0) (--list-ports describes them); "
    "choose the Base's with /C<n> or --port DEVICE.";

// Without a window, a port nobody named is never taken, whatever else the run knows.
TEST(RunPort, WithoutAWindowOnlyAPortSomeoneNamedIsUsed) {
    struct Case {
        const char* name;
        int cmdLinePort;  // -1: none
        int savedPort;    // "ComPort"; -1: none
        std::optional<std::vector<plat::PortEntry>> ports;
        int expected;         // -1: no port
        std::string refusal;  // its start, when there is no port
    };
    const std::string noneChosen =
        "The update cannot begin: no serial port was chosen, and without a window none is taken "
        "unasked. Nothing was sent. ";
    // A saved port is taken only when it is listed. Saved numbers outside the port range, such as
    // 0 and 101, count as nothing saved. A lone listed port is never chosen unasked. Names match
    // without regard to case, as "com7" shows. COM101 is not a port, so that list counts as empty,
    // and the refusal ends with the no-ports sentence instead of kList. A missing list behaves the
    // same, even for a port named on the command line.
    const Case cases[] = {
        {"chosen on the command line", 7, -1, kPorts, 7, ""},
        {"the command line wins over the saved port", 7, 1, kPorts, 7, ""},
        {"the saved port, which is there", -1, 7, kPorts, 7, ""},
        {"named in small letters by the port list", -1, 7,
         std::vector<plat::PortEntry>{{"com7", "/dev/ttyUSB0", ""}}, 7, ""},
        {"chosen on the command line, not there", 9, -1, kPorts, -1,
         "The update cannot begin: COM9, chosen on the command line, is not among the serial "
         "ports of this machine. Nothing was sent. " +
             kList},
        {"chosen on the command line, not there, the saved port there", 9, 7, kPorts, -1,
         "The update cannot begin: COM9, chosen on the command line"},
        {"the saved port, gone", -1, 3, kPorts, -1,
         "The update cannot begin: COM3, the port of the last successful update, is not among "
         "the serial ports of this machine, and without a window no other is taken unasked. "
         "Nothing was sent. " +
             kList},
        {"nothing chosen, nothing saved", -1, -1, kPorts, -1, noneChosen + kList},
        {"a saved number that is no port", -1, 0, kPorts, -1, noneChosen},
        {"a saved number above 100", -1, 101, kPorts, -1, noneChosen},
        {"only one port there, nothing chosen", -1, -1,
         std::vector<plat::PortEntry>{{"COM7", "/dev/ttyUSB0", ""}}, -1, noneChosen},
        {"a port list entry that is no COM port", -1, -1,
         std::vector<plat::PortEntry>{{"COM101", "/dev/ttyUSB9", ""}}, -1,
         noneChosen + "There are no serial ports on this machine (see --list-ports): connect the "
                      "Base and try again."},
        {"no port list at all", 7, 7, std::nullopt, -1,
         "The update cannot begin: COM7, chosen on the command line, is not among the serial "
         "ports of this machine. Nothing was sent. There are no serial ports"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CRunPort run = CRunPort::ForHeadless(c.cmdLinePort, c.savedPort, c.ports);
        EXPECT_EQ(run.Number(), c.expected);
        // With no port, Usable must be empty and the refusal must start with the case's text.
        // rfind at position 0 returns 0 only for a prefix.
        if (c.expected == -1) {
            EXPECT_TRUE(run.Usable().empty());
            EXPECT_EQ(run.Refusal().rfind(c.refusal, 0), 0u) << run.Refusal();
            // A port that was named may come back; a run that named none needs its command
            // changed.
            EXPECT_STREQ(RunReasonName(run.Reason()),
                         c.cmdLinePort == -1 ? "port-not-named" : "port-missing");
        } else {
            // A chosen port gives exactly one usable entry and an empty refusal.
            ASSERT_EQ(run.Usable().size(), 1u);
            EXPECT_EQ(run.Usable().front().device, "/dev/ttyUSB0");
            EXPECT_EQ(run.Refusal(), "");
        }
    }
}

// The saved port as the settings file gives it: only a value that reads as a port number,
// from a file that is read at all, names a port.
TEST(RunPort, TheSavedPortComesFromASettingsFileThatIsRead) {
    // mkdtemp replaces the X's in place, so the pattern must be a writable array. Each run gets
    // its own folder.
    char pattern[] = "/tmp/kvrt-runport-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string path = folder + "/kvrt-update.conf";
    struct Case {
        const char* name;
        std::optional<std::string> text;  // nullopt: a FIFO, which is never read
        int expected;
    };
    const Case cases[] = {
        {"ComPort of a port that is there", "[Settings]\nComPort=7\n", 7},
        {"no settings file", "", -1},
        {"no ComPort", "[Ports]\nCOM7=/dev/ttyUSB0\n", -1},
        {"ComPort that is no number", "[Settings]\nComPort=seven\n", -1},
        {"ComPort with trailing text", "[Settings]\nComPort=7x\n", -1},
        {"ComPort in another section", "[Other]\nComPort=7\n", -1},
        {"a settings file that is not read", std::nullopt, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's file or FIFO first, so the case with empty text really has
        // no settings file.
        fs::remove(path);
        // A FIFO exists as a file, yet the case expects it to name no port, the same as a missing
        // file.
        if (!c.text)
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        else if (!c.text->empty())
            std::ofstream(path) << *c.text;
        plat::FileSettingsStore settings(path);
        testing_support::FixedPortList ports;
        ports.ports = kPorts;
        // Only an exact number under [Settings] counts, and only when COM7 is listed. For example,
        // ComPort=7x and a ComPort under [Other] both give -1.
        EXPECT_EQ(CRunPort::ForHeadless(-1, settings, ports).Number(), c.expected);
    }
    fs::remove_all(folder);
}

// With a window the operator chooses: every port listed may be used, and none is chosen here.
TEST(RunPort, WithAWindowEveryPortListedMayBeUsed) {
    // COM101 is out of range, and the second COM1 points elsewhere. Only the first COM1
    // (/dev/ttyS0) and COM7 remain, in list order.
    std::vector<plat::PortEntry> listed = kPorts;
    listed.push_back({"COM101", "/dev/ttyUSB9", ""});  // never offered
    listed.push_back({"COM1", "/dev/ttyS1", ""});      // a number listed twice: the first counts
    const CRunPort run = CRunPort::ForWindow(listed);
    EXPECT_EQ(run.Number(), -1);
    EXPECT_EQ(run.Refusal(), "");
    std::vector<std::string> devices;
    for (const plat::PortEntry& port : run.Usable())
        devices.push_back(port.device);
    EXPECT_EQ(devices, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB0"}));
    // Without a port list, a window run has nothing to offer.
    EXPECT_TRUE(CRunPort::ForWindow(std::nullopt).Usable().empty());
}

}  // namespace
