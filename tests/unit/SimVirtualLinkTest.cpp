/*
 * Runs a simulated device module behind a virtual serial line and checks it from the host side
 * under a virtual clock, so timings are exact milliseconds rather than real waits. VirtualRig
 * builds clock, line, module and link, powers the link and opens the host port. Tests check reply
 * bytes and their arrival times, the loader image and the Base command log after a full exchange,
 * wire-time delays at two baud rates, a scripted disconnect, that a destroyed link leaves no
 * pending clock event, and that frames sent through CRS232 are all accepted by the Base.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FrameBytes.h"
#include "platform/clock/VirtualClock.h"
#include "platform/serial/VirtualSerialLine.h"
#include "serial/CRS232.h"
#include "sim/SimModule.h"
#include "sim/SimVirtualLink.h"

using frame_bytes::Bytes;
using frame_bytes::Frames;

namespace {

const plat::LineFormat k38400{38400, 'N', 8, 1};

// A host on the virtual line that talks to the device with plain device calls.
struct VirtualRig {
    // The initializer list relies on member declaration order: the clock exists before the line
    // that takes it, and the line and module exist before the link.
    explicit VirtualRig(sim::SimOptions o = {})
        : line(clock), module(std::move(o)), link(line, module) {
        line.AddPort(1);
        link.PowerOn();
        port = line.Open(1, nullptr);
        port->SetFormat(k38400);
    }

    void Write(const std::vector<uint8_t>& bytes) {
        // Because ASSERT_TRUE sits in a void helper, a failed write ends only this helper, not the
        // calling test.
        ASSERT_TRUE(port->Write(bytes.data(), static_cast<int>(bytes.size())));
    }
    void Send(const std::vector<uint8_t>& payload) { Write(Frames(payload)); }

    // Waits (in virtual time) for n bytes or the time-out; returns what came.
    std::string ReadSome(size_t n, uint32_t timeoutMs) {
        std::string out;
        // The deadline is in virtual time, and WaitReadable gets only the time remaining, so the
        // loop can never wait past it.
        const uint64_t end = clock.Elapsed() + timeoutMs;
        while (out.size() < n && clock.Elapsed() < end) {
            // A false result means a time-out or a vanished line, and both end the read early with
            // whatever has arrived.
            if (!port->WaitReadable(static_cast<uint32_t>(end - clock.Elapsed())))
                break;
            char buffer[512];
            // Each read asks only for the missing count, so callers must keep n at most 512, the
            // size of buffer.
            const int got = port->Read(buffer, static_cast<int>(n - out.size()));
            if (got <= 0)
                break;
            out.append(buffer, static_cast<size_t>(got));
        }
        return out;
    }

    plat::VirtualClock clock;
    plat::VirtualSerialLine line;
    sim::SimModule module;
    sim::SimVirtualLink link;
    std::unique_ptr<plat::SerialDevice> port;
};

// Page(1, 0x31) gives byte 0x01 followed by 255 bytes of 0x31.
std::vector<uint8_t> Page(int k, uint8_t fill) {
    std::vector<uint8_t> page(256, fill);
    page[0] = static_cast<uint8_t>(k);
    return page;
}

// The sum wraps modulo 256, so 0xFF plus 0x02 gives 0x01.
uint8_t Sum(const std::vector<uint8_t>& bytes) {
    uint8_t s = 0;
    for (uint8_t b : bytes)
        s = static_cast<uint8_t>(s + b);
    return s;
}

}  // namespace

TEST(SimVirtualLink, WholeExchangeUnderVirtualTime) {
    sim::SimOptions o;
    o.startDelayMs = 1000;
    VirtualRig rig(o);

    // The first command goes at 9600 and later ones at 38400; commands[0] is checked below to have
    // recorded 9600.
    rig.port->SetFormat({9600, 'N', 8, 1});
    rig.Write(Bytes("<<$:U9"));
    rig.port->SetFormat(k38400);
    rig.Write(Bytes("<<RS<#C14"));

    EXPECT_EQ(rig.ReadSome(1, 5000), "\xD0");
    // With startDelayMs at 1000, the first reply byte cannot arrive before virtual time 1000.
    EXPECT_EQ(rig.clock.Elapsed(), 1000u) << "the start byte comes with the buttons";

    rig.Send(Bytes("~^!-PL-QRT-417-6.08"));
    const uint64_t asked = rig.clock.Elapsed();
    EXPECT_EQ(rig.ReadSome(13, 1000), "PL-QRT-2.31\r!");
    // The ident reply is expected exactly 10 ms after the request was sent.
    EXPECT_EQ(rig.clock.Elapsed(), asked + 10);

    std::vector<uint8_t> image;
    // Each page goes as a header {0, k}, the 256 bytes, then their one-byte sum, with 20 ms
    // between parts, and is acknowledged 5 ms after the sum.
    for (int k = 0; k < 2; ++k) {
        const auto page = Page(k, static_cast<uint8_t>(0x30 + k));
        rig.Send({0, static_cast<uint8_t>(k)});
        rig.clock.Sleep(20);
        rig.Send(page);
        rig.clock.Sleep(20);
        rig.Send({Sum(page)});
        const uint64_t sent = rig.clock.Elapsed();
        EXPECT_EQ(rig.ReadSome(1, 3000), "!");
        EXPECT_EQ(rig.clock.Elapsed(), sent + 5);
        image.insert(image.end(), page.begin(), page.end());
    }
    rig.Send({0xFF, 0xFF});
    rig.clock.Sleep(20);
    rig.Write(Bytes("<W"));

    EXPECT_TRUE(rig.module.loader().completed());
    EXPECT_EQ(rig.module.loader().image(), image);
    EXPECT_EQ(rig.module.base().malformed(), 0);
    const auto& commands = rig.module.base().commands();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].format.baud, 9600u);
    EXPECT_EQ(commands[2].command, sim::BaseCommand::Close);
}

TEST(SimVirtualLink, WireTimeDelaysBothDirections) {
    struct Case {
        uint32_t baud;
        uint64_t replyAt;  // poll frame (23 bytes) over, 5 ms processing, one byte back
    };
    // 23 bytes at 38400: 5.99 ms, handed over at 6; the reply leaves at 11 and lands at
    // 11.26, seen at 12. At 19200: 11.98 -> 12, then 17 -> 17.52 -> 18.
    const std::vector<Case> cases = {{38400, 12}, {19200, 18}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        sim::SimOptions o;
        // No start byte is announced, so the only byte read is the reply to the poll, and its time
        // measures wire delay alone.
        o.announceStart = false;
        o.frameFormat = {c.baud, 'N', 8, 1};
        VirtualRig rig(o);
        rig.line.SetWireTime(true);
        rig.port->SetFormat({c.baud, 'N', 8, 1});
        rig.Send({0xC0});
        EXPECT_EQ(rig.ReadSome(1, 100), "\xD0");
        EXPECT_EQ(rig.clock.Elapsed(), c.replyAt);
    }
}

TEST(SimVirtualLink, ScriptedDisconnectIsSeenByTheHost) {
    sim::SimOptions o;
    o.disconnectAt = sim::DisconnectAt::Ident;
    VirtualRig rig(o);
    EXPECT_EQ(rig.ReadSome(1, 100), "\xD0");
    rig.Send(Bytes("~^!-PL-QRT-417-6.08"));
    const uint64_t asked = rig.clock.Elapsed();
    // The read returns empty because the line goes away, and the port then reports itself gone and
    // cannot be reopened.
    EXPECT_EQ(rig.ReadSome(1, 3000), "");
    EXPECT_TRUE(rig.port->IsGone());
    EXPECT_LT(rig.clock.Elapsed(), asked + 3000) << "the wait ends when the line goes";
    EXPECT_EQ(rig.line.Open(1, nullptr), nullptr);
}

TEST(SimVirtualLink, LinkGoneBeforeTheClockLeavesNoWakeBehind) {
    plat::VirtualClock clock;
    plat::VirtualSerialLine line(clock);
    sim::SimOptions o;
    o.startDelayMs = 500;
    sim::SimModule module(o);
    {
        sim::SimVirtualLink link(line, module);
        link.PowerOn();
        EXPECT_TRUE(clock.HasPendingEvents());
    }
    // Destroying the link before its start delay ran must cancel its wake event and drop its
    // handler on the line.
    EXPECT_FALSE(clock.HasPendingEvents());
    clock.Sleep(1000);
    EXPECT_FALSE(line.onHostBytes);
}

// The serial port object and the simulated Base are written separately from the same frame
// layout; they must agree on every frame, the largest and smallest included.
TEST(SimVirtualLink, FramesOfTheSerialPortObjectPassTheBase) {
    plat::VirtualClock clock;
    plat::VirtualSerialLine line(clock);
    line.AddPort(3);
    sim::SimOptions o;
    o.startDelayMs = -1;
    sim::SimModule module(o);
    sim::SimVirtualLink link(line, module);
    link.PowerOn();
    CRS232 serial(line, clock);
    ASSERT_EQ(serial.Open(3, 38400, 'N', 8, 1), 1);
    serial.WriteString("<<RS<#C14");
    serial.SendPayload("\xC0", 1);
    std::vector<uint8_t> page(256);
    for (size_t i = 0; i < page.size(); ++i)
        page[i] = static_cast<uint8_t>(i);
    serial.SendPayload(page.data(), static_cast<int>(page.size()));
    serial.SendPayloadString("~^!-PL-QRT-417-6.08");
    // The Base counts are read only after virtual time moves on.
    clock.Sleep(10);
    EXPECT_EQ(module.base().goodFrames(), 5);
    EXPECT_EQ(module.base().malformed(), 0);
}
