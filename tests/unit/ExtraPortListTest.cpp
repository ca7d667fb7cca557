#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MainWindowTestPlatform.h"
#include "app/ExtraPortList.h"

namespace {

std::vector<plat::PortEntry> Named(const std::vector<std::string>& names) {
    std::vector<plat::PortEntry> ports;
    for (const std::string& name : names)
        ports.push_back({name, "/dev/" + name, ""});
    return ports;
}

TEST(ExtraPortList, TakesTheLowestNumberNoInstalledPortUses) {
    struct Case {
        std::optional<std::vector<plat::PortEntry>> installed;
        int number;
    };
    std::vector<std::string> hundred;
    for (int n = 1; n <= 100; ++n)
        hundred.push_back("COM" + std::to_string(n));
    const std::vector<std::string> ninetyNine(hundred.begin(), hundred.end() - 1);
    const Case cases[] = {
        {std::nullopt, 1},
        {Named({}), 1},
        {Named({"COM1", "COM2", "COM4"}), 3},
        {Named({"com1", "Com2"}), 3},             // names match in any letter case
        {Named({"COM01", "ttyUSB0", "COM"}), 1},  // not the name of COM1
        {Named(ninetyNine), 100},
        {Named(hundred), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        testing_support::FixedPortList inner;
        inner.ports = c.installed;
        CExtraPortList list(inner, "/dev/pts/7", "Simulated");
        EXPECT_EQ(list.Number(), c.number);
    }
}

TEST(ExtraPortList, AnInstalledDeviceKeepsItsNumberWhateverPathNamesIt) {
    const std::string folder = ::testing::TempDir() + "kvrt-extra-ports/";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "by-id");
    std::ofstream(folder + "ttyUSB0") << "";
    std::filesystem::create_symlink(folder + "ttyUSB0", folder + "by-id/usb-Base-if00");

    // Installed under the device's own name, or under its link (a [Ports] entry naming the
    // by-id link), and under COM100, the last number.
    for (const std::string& installed : {folder + "ttyUSB0", folder + "by-id/usb-Base-if00"}) {
        for (const int number : {4, 100}) {
            testing_support::FixedPortList inner;
            inner.ports = std::vector<plat::PortEntry>{
                {"COM1", "/dev/ttyS0", ""}, {"COM" + std::to_string(number), installed, "FT232R"}};
            for (const std::string& path : {folder + "ttyUSB0", folder + "by-id/usb-Base-if00",
                                            folder + "by-id/../ttyUSB0"}) {
                SCOPED_TRACE(installed + " as COM" + std::to_string(number) + ", given " + path);
                CExtraPortList list(inner, path, "given");
                EXPECT_EQ(list.Number(), number);
                EXPECT_EQ(list.DevicePath(number), installed);
            }
            // Another device takes the lowest free number.
            EXPECT_EQ(CExtraPortList(inner, folder + "by-id", "given").Number(), 2);
        }
    }
    // A name that only starts like a port's is no number to keep.
    std::ofstream(folder + "ttyUSB1") << "";
    for (const char* name : {"COM07", "COM7x", "COM+7", "COM 7", "COM107"}) {
        SCOPED_TRACE(name);
        testing_support::FixedPortList odd;
        odd.ports = std::vector<plat::PortEntry>{{name, folder + "ttyUSB1", ""}};
        EXPECT_EQ(CExtraPortList(odd, folder + "ttyUSB1", "given").Number(), 1);
    }
    std::filesystem::remove_all(folder);
}

TEST(ExtraPortList, ListsTheExtraPortFirstAndOpensItByItsNumber) {
    testing_support::FixedPortList inner;
    inner.ports = Named({"COM1", "COM3"});
    CExtraPortList list(inner, "/dev/pts/7", "Simulated");
    ASSERT_EQ(list.Number(), 2);

    // A port plugged in later that took number 2 comes after the extra one, which keeps it.
    inner.ports->push_back({"COM2", "/dev/ttyUSB9", ""});
    const auto ports = list.Enumerate();
    ASSERT_TRUE(ports.has_value());
    ASSERT_EQ(ports->size(), 4u);
    EXPECT_EQ((*ports)[0].name, "COM2");
    EXPECT_EQ((*ports)[0].device, "/dev/pts/7");
    EXPECT_EQ((*ports)[0].description, "Simulated");
    EXPECT_EQ(list.DevicePath(2), "/dev/pts/7");
    EXPECT_EQ(list.DevicePath(3), "/dev/ttyFAKE3");

    // With no list of installed ports the extra one is still there.
    inner.ports = std::nullopt;
    ASSERT_TRUE(list.Enumerate().has_value());
    EXPECT_EQ(list.Enumerate()->size(), 1u);
}

}  // namespace
