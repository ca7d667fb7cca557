#include <gtest/gtest.h>

#include "platform/settings/MemorySettingsStore.h"
#include "platform/settings/OverlaySettingsStore.h"

namespace {

TEST(OverlaySettingsStore, WritesAreReadBackButNeverReachTheStoreBelow) {
    plat::MemorySettingsStore base;
    base.WriteProfileInt("Settings", "ComPort", 3);
    base.WriteProfileString("PortNumbers", "dev:ttyS0", "1");
    const auto before = base.values;

    plat::OverlaySettingsStore overlay(base);
    EXPECT_EQ(overlay.GetProfileInt("Settings", "ComPort", -1), 3);
    EXPECT_TRUE(overlay.WriteProfileInt("Settings", "ComPort", 7));
    EXPECT_TRUE(overlay.WriteProfileString("PortNumbers", "dev:ttyUSB0", "2"));
    EXPECT_EQ(overlay.GetProfileInt("Settings", "ComPort", -1), 7);
    EXPECT_EQ(overlay.GetProfileInt("Settings", "Other", -5), -5);
    EXPECT_EQ(overlay.GetGroup("PortNumbers"),
              (std::map<std::string, std::string>{{"dev:ttyS0", "1"}, {"dev:ttyUSB0", "2"}}));
    EXPECT_EQ(base.values, before);
}

// A run that saves only once it knows it may: what it wrote meanwhile is read back, and
// reaches the store below when passed on, as does every later write.
TEST(OverlaySettingsStore, HeldWritesArePassedOnWhenAskedAndLaterOnesGoStraightThrough) {
    plat::MemorySettingsStore base;
    base.WriteProfileString("PortNumbers", "dev:ttyS0", "1");
    plat::OverlaySettingsStore overlay(base);
    EXPECT_TRUE(overlay.WriteProfileString("PortNumbers", "dev:ttyUSB0", "2"));
    EXPECT_EQ(overlay.GetGroup("PortNumbers").size(), 2u);
    EXPECT_EQ(base.GetGroup("PortNumbers").size(), 1u);

    EXPECT_TRUE(overlay.PassWritesOn());
    EXPECT_EQ(base.GetGroup("PortNumbers"),
              (std::map<std::string, std::string>{{"dev:ttyS0", "1"}, {"dev:ttyUSB0", "2"}}));
    EXPECT_TRUE(overlay.WriteProfileInt("Settings", "ComPort", 5));
    EXPECT_EQ(base.GetProfileInt("Settings", "ComPort", -1), 5);
    EXPECT_EQ(overlay.GetProfileInt("Settings", "ComPort", -1), 5);
}

}  // namespace
