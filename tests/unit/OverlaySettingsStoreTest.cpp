/*
 * Checks that an overlay store reads through to the memory store beneath it, returns its own
 * writes in place of the base's values, falls back to the default for keys neither layer holds,
 * and merges a group's keys from both layers. Throughout, the base's values stay exactly as they
 * were.
 */
#include <gtest/gtest.h>

#include "platform/settings/MemorySettingsStore.h"
#include "platform/settings/OverlaySettingsStore.h"

namespace {

TEST(OverlaySettingsStore, WritesAreReadBackButNeverReachTheStoreBelow) {
    plat::MemorySettingsStore base;
    base.WriteProfileInt("Settings", "ComPort", 3);
    base.WriteProfileString("PortNumbers", "dev:ttyS0", "1");
    // A copy of the base's values taken before the overlay exists; the final comparison with it
    // shows that no overlay write reached the base.
    const auto before = base.values;

    plat::OverlaySettingsStore overlay(base);
    EXPECT_EQ(overlay.GetProfileInt("Settings", "ComPort", -1), 3);
    EXPECT_TRUE(overlay.WriteProfileInt("Settings", "ComPort", 7));
    EXPECT_TRUE(overlay.WriteProfileString("PortNumbers", "dev:ttyUSB0", "2"));
    EXPECT_EQ(overlay.GetProfileInt("Settings", "ComPort", -1), 7);
    EXPECT_EQ(overlay.GetProfileInt("Settings", "Other", -5), -5);
    // The group merges the base's key with the key written through the overlay.
    EXPECT_EQ(overlay.GetGroup("PortNumbers"),
              (std::map<std::string, std::string>{{"dev:ttyS0", "1"}, {"dev:ttyUSB0", "2"}}));
    EXPECT_EQ(base.values, before);
}

}  // namespace
