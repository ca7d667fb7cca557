#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "ScopedEnv.h"
#include "platform/FileSettingsStore.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class SettingsFileTest : public ::testing::Test {
  protected:
    SettingsFileTest() {
        char pattern[] = "/tmp/kvrt-settings-XXXXXX";
        folder = mkdtemp(pattern);
        path = folder + "/Vornholt Systems/kvrt-update.conf";
    }
    ~SettingsFileTest() override { fs::remove_all(folder); }

    void WriteFile(const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string folder;
    std::string path;
};

TEST_F(SettingsFileTest, ValuesReadBackFromTheFile) {
    {
        plat::FileSettingsStore store(path);  // the folder does not exist yet
        EXPECT_TRUE(store.WriteProfileInt("Settings", "ComPort", 12));
        EXPECT_TRUE(
            store.WriteProfileString("PortNumbers", "by-path:pci-0000:00:14.0-usb-0:4:1.0", "3"));
        EXPECT_TRUE(store.WriteProfileString("PortNumbers", "by-id:usb-FTDI_A5.0-if00", "4"));
    }
    plat::FileSettingsStore store(path);
    EXPECT_EQ(store.GetProfileInt("Settings", "ComPort", -1), 12);
    EXPECT_EQ(store.GetGroup("PortNumbers"),
              (std::map<std::string, std::string>{{"by-id:usb-FTDI_A5.0-if00", "4"},
                                                  {"by-path:pci-0000:00:14.0-usb-0:4:1.0", "3"}}));
    EXPECT_TRUE(store.GetGroup("Ports").empty());
}

TEST_F(SettingsFileTest, AnythingButAWholeNumberGivesTheDefault) {
    struct Case {
        std::string file;
        int expected;
    };
    const Case cases[] = {
        {"[Settings]\nComPort=7\n", 7},
        {"[Settings]\r\nComPort=-5\r\n", -5},
        {"[Settings]\nComPort=seven\n", -1},
        {"[Settings]\nComPort=\n", -1},
        {"[Settings]\nComPort=7x\n", -1},
        {"[Settings]\nComPort=3, 4\n", -1},
        {"[Settings]\nComPort=99999999999\n", -1},
        {"[Other]\nComPort=7\n", -1},
        {"[Settings\nComPort=7\n", -1},
        {"", -1},
        {"\x7f"
         "ELF\x02\x01\x01\0\0\0[Settings\n\xff\xfe=\nComPort=7\n"s,
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        WriteFile(c.file);
        plat::FileSettingsStore store(path);
        EXPECT_EQ(store.GetProfileInt("Settings", "ComPort", -1), c.expected);
    }
}

TEST_F(SettingsFileTest, AnUnusableFileGivesDefaultsAndWritesFail) {
    // A folder where the file should be cannot be read or replaced.
    fs::create_directories(path);
    plat::FileSettingsStore unreadable(path);
    EXPECT_EQ(unreadable.GetProfileInt("Settings", "ComPort", -1), -1);
    EXPECT_TRUE(unreadable.GetGroup("Ports").empty());
    EXPECT_FALSE(unreadable.WriteProfileInt("Settings", "ComPort", 3));

    // A corrupt file is left as it is for the operator to mend, not rewritten without the
    // lines the parser did not understand.
    fs::remove(path);
    const std::string corrupt = "[Settings\nComPort=7\n[Ports]\nCOM5=/dev/ttyUSB0\n";
    WriteFile(corrupt);
    plat::FileSettingsStore damaged(path);
    EXPECT_FALSE(damaged.WriteProfileInt("Settings", "ComPort", 3));
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), corrupt);

    // A file where the folder should be: the settings folder cannot be made.
    const std::string blocked = folder + "/file";
    std::ofstream{blocked};
    plat::FileSettingsStore unwritable(blocked + "/sub/kvrt-update.conf");
    EXPECT_FALSE(unwritable.WriteProfileInt("Settings", "ComPort", 3));
}

using testing_support::ScopedEnv;

TEST(DefaultSettingsPath, FollowsTheXdgConfigFolder) {
    struct Case {
        std::optional<std::string> xdg;
        std::string expected;
    };
    const Case cases[] = {
        {"/cfg", "/cfg/Vornholt Systems/kvrt-update.conf"},
        {std::nullopt, "/home/op/.config/Vornholt Systems/kvrt-update.conf"},
        {"", "/home/op/.config/Vornholt Systems/kvrt-update.conf"},
        {"relative/cfg", "/home/op/.config/Vornholt Systems/kvrt-update.conf"},
    };
    ScopedEnv home("HOME", "/home/op");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg.value_or("(unset)"));
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        EXPECT_EQ(plat::DefaultSettingsPath("kvrt-update"), c.expected);
    }
}

}  // namespace
