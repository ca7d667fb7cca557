#include <gtest/gtest.h>

#include <string>

#include "platform/clock/VirtualClock.h"
#include "platform/serial/HoldingSerialPortOpener.h"
#include "platform/serial/VirtualSerialLine.h"

namespace {

class HoldingOpener : public ::testing::Test {
  protected:
    HoldingOpener() : line(clock) {
        line.AddPort(3, "/dev/ttyV3");
        line.AddPort(4);
    }

    size_t Opens() const {
        size_t n = 0;
        for (const auto& e : line.events())
            n += e.kind == plat::VirtualSerialLine::Event::Open;
        return n;
    }

    plat::VirtualClock clock;
    plat::VirtualSerialLine line;
    plat::HoldingSerialPortOpener opener{line};
};

// Between two uses nobody else can take the port: the device stays open, and the next use
// gets it back as a fresh open would leave it.
TEST_F(HoldingOpener, KeepsThePortBetweenUsesAndHandsItBackFresh) {
    plat::OpenReport why;
    auto first = opener.Open(3, &why);
    ASSERT_TRUE(first) << why.why;
    ASSERT_TRUE(first->SetDtr(true));
    first.reset();
    EXPECT_TRUE(line.isOpen());
    EXPECT_EQ(opener.HeldPort(), 3);
    // Another program (another opener of the same line) finds it taken.
    EXPECT_FALSE(line.Open(3, &why));

    line.DeviceSend({0x11, 0x22});
    why = {};
    auto second = opener.Open(3, &why);
    ASSERT_TRUE(second) << why.why;
    EXPECT_EQ(why.device, "/dev/ttyV3") << "the device held is the one reached";
    EXPECT_EQ(second->BytesAvailable(), 0) << "input from before the open is thrown away";
    EXPECT_EQ(Opens(), 1u);
    ASSERT_TRUE(second->Write("x", 1));
    EXPECT_EQ(line.writtenBytes(), std::vector<uint8_t>{'x'});
    // Closing a handle does what the logic asked before it, nothing more.
    ASSERT_TRUE(second->SetDtr(false));
    second.reset();
    EXPECT_FALSE(line.dtr());
    EXPECT_TRUE(line.isOpen());

    opener.Release();
    EXPECT_FALSE(line.isOpen());
    EXPECT_EQ(opener.HeldPort(), -1);
}

TEST_F(HoldingOpener, AnotherPortOrAGoneDeviceIsOpenedAfresh) {
    plat::OpenReport why;
    ASSERT_TRUE(opener.Open(3, &why));
    // Another port: the held one is given up first (the line has one host handle).
    auto other = opener.Open(4, &why);
    ASSERT_TRUE(other) << why.why;
    EXPECT_EQ(line.openPort(), 4);
    other.reset();

    line.Disconnect();
    EXPECT_FALSE(opener.Open(4, &why)) << "a device that has gone is not handed out again";
    EXPECT_EQ(opener.HeldPort(), -1);
    line.Reconnect();
    auto again = opener.Open(4, &why);
    ASSERT_TRUE(again) << why.why;
    EXPECT_FALSE(again->IsGone());
    EXPECT_EQ(Opens(), 3u);
}

TEST_F(HoldingOpener, AFailedOpenHoldsNothing) {
    plat::OpenReport why;
    EXPECT_FALSE(opener.Open(9, &why));
    EXPECT_FALSE(why.why.empty());
    EXPECT_EQ(opener.HeldPort(), -1);
    EXPECT_FALSE(line.isOpen());
}

}  // namespace
