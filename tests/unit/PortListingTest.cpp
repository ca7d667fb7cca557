#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "MainWindowTestPlatform.h"
#include "app/PortListing.h"

namespace {

TEST(PortListing, ShowsThePortsTheWindowOffersInItsOrder) {
    testing_support::TestPlatform p;
    std::vector<plat::PortEntry> ports = {
        {"COM12", "/dev/ttyUSB1", "FTDI FT232R USB UART"},
        {"ttyS9", "/dev/ttyS9", "not a COM name"},
        {"COM3", "/dev/ttyS0", "Serial port (serial)"},
        {"com3", "/dev/ttyS7", "same number again"},
        {"COM101", "/dev/ttyUSB5", "out of range"},
        {"COM5", "/dev/pts/4", ""},
    };
    for (int n = 30; n < 60; ++n)
        ports.push_back({"COM" + std::to_string(n), "/dev/ttyX" + std::to_string(n), ""});
    p.ports.ports = ports;

    std::ostringstream out;
    ListSerialPorts(p.platform, out, "kvrt-update");
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);

    // 22 ports at most, the lowest numbers, ascending; the first entry for a number counts.
    ASSERT_EQ(lines.size(), 22u) << out.str();
    EXPECT_EQ(lines[0], "COM3   /dev/ttyS0    Serial port (serial)");
    EXPECT_EQ(lines[1], "COM5   /dev/pts/4");
    EXPECT_EQ(lines[2], "COM12  /dev/ttyUSB1  FTDI FT232R USB UART");
    EXPECT_EQ(lines[3], "COM30  /dev/ttyX30");
    EXPECT_EQ(lines[21], "COM48  /dev/ttyX48");
}

TEST(PortListing, NoPortListShowsTheWindowsMessage) {
    testing_support::TestPlatform p;
    p.ports.ports = std::nullopt;
    std::ostringstream out;
    ListSerialPorts(p.platform, out, "kvrt-update");
    EXPECT_EQ(out.str(),
              "[kvrt-update]\nThere are no serial ports installed on this computer.     \n");
}

}  // namespace
