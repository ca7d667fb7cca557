/*
 * Exercises the virtual serial line that tests use instead of real ports. It covers opening and
 * refusals, the event log of host actions, reads and waits driven by the virtual clock, and
 * optional wire timing. The fixture adds COM3, opens it and logs every byte the device side
 * receives with its time and rate through onHostBytes. With wire time on, each byte takes ten bit
 * times and is handed over on the first whole millisecond at or after it finishes. Disconnect
 * kills existing handles for good, and destroying the line ends delivery of bytes still pending.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/serial/VirtualSerialLine.h"

namespace {

using plat::LineFormat;
using plat::OpenReport;
using plat::SerialDevice;
using plat::VirtualClock;
using plat::VirtualSerialLine;
using Kind = VirtualSerialLine::Event::Kind;

// One byte as the device side saw it, with the clock's elapsed milliseconds and the baud rate at
// delivery.
struct Arrival {
    uint8_t byte;
    uint64_t time;
    uint32_t baud;
    bool operator==(const Arrival&) const = default;
};

// A line with COM3 open; the device side logs each byte with its arrival time and rate.
class LineFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        line.AddPort(3);
        line.onHostBytes = [this](const uint8_t* data, size_t len, const LineFormat& format) {
            for (size_t i = 0; i < len; ++i)
                arrivals.push_back({data[i], clock.Elapsed(), format.baud});
        };
        // Passing nullptr skips the refusal report, which open calls in these tests treat as
        // optional.
        port = line.Open(3, nullptr);
        ASSERT_NE(port, nullptr);
    }

    bool Write(const std::string& text) {
        return port->Write(text.data(), static_cast<int>(text.size()));
    }
    std::vector<uint64_t> ArrivalTimes() const {
        std::vector<uint64_t> t;
        for (const Arrival& a : arrivals)
            t.push_back(a.time);
        return t;
    }

    VirtualClock clock;
    VirtualSerialLine line{clock};
    std::unique_ptr<SerialDevice> port;
    std::vector<Arrival> arrivals;
};

// Held and already-open ports both read as in use; missing and unplugged ports both read as
// missing.
TEST(VirtualSerialLineOpen, FailsForMissingHeldBusyOrUnpluggedPorts) {
    enum Setup { Missing, Held, AlreadyOpen, Unplugged };
    const struct {
        Setup setup;
        const char* why;
    } cases[] = {
        {Missing, "COM4 does not exist."},
        {Held, "COM4 is in use by another program."},
        {AlreadyOpen, "COM4 is in use by another program."},
        {Unplugged, "COM4 does not exist."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        VirtualClock clock;
        VirtualSerialLine line(clock);
        std::unique_ptr<SerialDevice> first;
        if (c.setup != Missing)
            line.AddPort(4);
        if (c.setup == Held)
            line.SetHeld(4, true);
        if (c.setup == AlreadyOpen)
            first = line.Open(4, nullptr);
        if (c.setup == Unplugged)
            line.Disconnect();
        // Clears the Open logged by the AlreadyOpen set-up, so the check below sees only what the
        // failed open recorded, which must be nothing.
        line.ClearEvents();
        OpenReport report;
        EXPECT_EQ(line.Open(4, &report), nullptr);
        EXPECT_EQ(report.why, c.why);
        EXPECT_EQ(report.refusal, c.setup == Held || c.setup == AlreadyOpen
                                      ? OpenReport::Refusal::kInUse
                                      : OpenReport::Refusal::kMissing);
        EXPECT_TRUE(line.events().empty());
    }
}

TEST(VirtualSerialLineOpen, ReleasedAndReconnectedPortsOpenAgain) {
    VirtualClock clock;
    VirtualSerialLine line(clock);
    line.AddPort(4);
    line.SetHeld(4, true);
    line.SetHeld(4, false);
    // The report starts filled with stale values, so a successful open must reset both fields.
    OpenReport report{OpenReport::Refusal::kInUse, "stale", "stale"};
    auto port = line.Open(4, &report);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(report.why, "");
    EXPECT_EQ(report.refusal, OpenReport::Refusal::kNone);
    line.Disconnect();
    port.reset();
    // The handle was dropped after Disconnect, yet the port still cannot open until Reconnect.
    EXPECT_EQ(line.Open(4, nullptr), nullptr);
    line.Reconnect();
    EXPECT_NE(line.Open(4, nullptr), nullptr);
}

TEST_F(LineFixture, RecordsHostActionsWithTimeFormatAndPort) {
    clock.Advance(5);
    ASSERT_TRUE(port->SetDtr(true));
    ASSERT_TRUE(port->SetFormat({38400, 'E', 7, 2}));
    clock.Advance(5);
    ASSERT_TRUE(Write("AB"));
    ASSERT_TRUE(port->PurgeOutput());
    ASSERT_TRUE(port->PurgeInput());
    port.reset();

    const auto& ev = line.events();
    const std::vector<Kind> expected = {Kind::Open,  Kind::Dtr,         Kind::Format,
                                        Kind::Write, Kind::PurgeOutput, Kind::PurgeInput,
                                        Kind::Close};
    ASSERT_EQ(ev.size(), expected.size());
    for (size_t i = 0; i < ev.size(); ++i) {
        EXPECT_EQ(ev[i].kind, expected[i]) << i;
        EXPECT_EQ(ev[i].port, 3) << i;
    }
    // The Dtr event carries the time of the action (5 ms) and the default format, since SetFormat
    // came after it.
    EXPECT_EQ(ev[1].time, 5u);
    EXPECT_TRUE(ev[1].level);
    EXPECT_EQ(ev[1].format, LineFormat{});
    EXPECT_EQ(ev[2].format, (LineFormat{38400, 'E', 7, 2}));
    EXPECT_EQ(ev[3].time, 10u);
    EXPECT_EQ(ev[3].bytes, (std::vector<uint8_t>{'A', 'B'}));
    EXPECT_EQ(ev[3].format.baud, 38400u);
    // Without wire time, both bytes reach the device at the write's own time, 10 ms, at the format
    // then in force.
    EXPECT_EQ(arrivals, (std::vector<Arrival>{{'A', 10, 38400}, {'B', 10, 38400}}));
    EXPECT_FALSE(line.isOpen());
    // Closing the handle drops DTR, as the message says.
    EXPECT_FALSE(line.dtr()) << "closing drops the modem lines";
}

TEST_F(LineFixture, RejectsFormatsNoDriverAccepts) {
    // Each format breaks one rule: zero baud, parity X, 9 or 4 data bits, 0 or 3 stop bits. Each
    // refusal must leave the default format in place.
    const LineFormat bad[] = {{0, 'N', 8, 1},    {9600, 'X', 8, 1}, {9600, 'N', 9, 1},
                              {9600, 'N', 4, 1}, {9600, 'N', 8, 0}, {9600, 'N', 8, 3}};
    for (const LineFormat& f : bad) {
        EXPECT_FALSE(port->SetFormat(f)) << f.baud << f.parity << f.dataBits << f.stopBits;
        EXPECT_EQ(line.format(), LineFormat{});
    }
}

// With modem control refused, SetDtr and SetRts fail and log nothing. Status reads still work and
// return the bits set on the line.
TEST_F(LineFixture, RefusedModemControlIsNotRecordedAndStatusIsReported) {
    line.SetModemControl(false);
    line.ClearEvents();
    EXPECT_FALSE(port->SetDtr(true));
    EXPECT_FALSE(port->SetRts(true));
    EXPECT_TRUE(line.events().empty());
    line.SetModemStatus(plat::kModemCts | plat::kModemDsr);
    uint32_t status = 0;
    ASSERT_TRUE(port->GetModemStatus(&status));
    EXPECT_EQ(status, plat::kModemCts | plat::kModemDsr);
}

TEST_F(LineFixture, ReadTakesWhatIsWaitingWithoutWaiting) {
    line.DeviceSend({'x', 'y', 'z'});
    uint8_t buf[8] = {};
    EXPECT_EQ(port->BytesAvailable(), 3);
    EXPECT_EQ(port->Read(buf, 2), 2);
    EXPECT_EQ(port->Read(buf + 2, 8), 1);
    EXPECT_EQ(port->Read(buf, 8), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "xyz");
    // Reads take only what is already waiting and never move the clock.
    EXPECT_EQ(clock.Elapsed(), 0u);
}

// The wait advances virtual time only as far as the scheduled reply at 30 ms. With input waiting
// it returns at once. After a purge it runs the full 100 ms, to 130.
TEST_F(LineFixture, WaitReadableAdvancesToTheReplyOrTheTimeOut) {
    clock.Schedule(30, [this] { line.DeviceSend({'!'}); });
    EXPECT_TRUE(port->WaitReadable(100));
    EXPECT_EQ(clock.Elapsed(), 30u);
    EXPECT_TRUE(port->WaitReadable(100)) << "input already waiting";
    EXPECT_EQ(clock.Elapsed(), 30u);
    ASSERT_TRUE(port->PurgeInput());
    EXPECT_FALSE(port->WaitReadable(100));
    EXPECT_EQ(clock.Elapsed(), 130u);
}

// Ten bits a byte at 9600 baud is 1.0417 ms, so bytes finish at 1.04, 2.08 and 3.13 ms and arrive
// at 2, 3 and 4. At 1000 baud they finish exactly at 10, 20 and 30 and are not pushed later. At
// 115200, eleven bytes finish by 0.955 ms and the twelfth at 1.042, hence 1 then 2.
TEST(VirtualSerialLineWire, HostBytesReachTheDeviceAfterTenBitTimes) {
    const struct {
        uint32_t baud;
        size_t count;
        std::vector<uint64_t> times;
    } cases[] = {
        {9600, 3, {2, 3, 4}},                  // 1.0417 ms a byte
        {38400, 8, {1, 1, 1, 2, 2, 2, 2, 3}},  // 0.2604 ms a byte
        {1000, 3, {10, 20, 30}},               // whole milliseconds stay exact
        {115200, 12, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.baud);
        VirtualClock clock;
        VirtualSerialLine line(clock);
        line.AddPort(1);
        line.SetWireTime(true);
        std::vector<uint64_t> times;
        line.onHostBytes = [&](const uint8_t*, size_t len, const LineFormat& f) {
            // The device side is handed one byte per call when wire time is on.
            EXPECT_EQ(len, 1u);
            EXPECT_EQ(f.baud, c.baud);
            times.push_back(clock.Elapsed());
        };
        auto port = line.Open(1, nullptr);
        ASSERT_TRUE(port->SetFormat({c.baud, 'N', 8, 1}));
        const std::vector<uint8_t> bytes(c.count, 0x55);
        ASSERT_TRUE(port->Write(bytes.data(), static_cast<int>(bytes.size())));
        EXPECT_EQ(clock.Elapsed(), 0u) << "the write returns at once";
        EXPECT_TRUE(times.empty());
        clock.Advance(100);
        EXPECT_EQ(times, c.times);
    }
}

// AB finishes at 2.08 ms. C, written at 1 ms, waits behind it and finishes at 3.125. The arrivals
// are therefore 2, 3 and 4.
TEST_F(LineFixture, WritesQueueBehindBytesStillOnTheWire) {
    line.SetWireTime(true);
    ASSERT_TRUE(Write("AB"));  // 9600 baud: done at 2.08 ms
    clock.Advance(1);
    ASSERT_TRUE(Write("C"));  // starts at 2.08, done at 3.125
    clock.Advance(10);
    EXPECT_EQ(ArrivalTimes(), (std::vector<uint64_t>{2, 3, 4}));
}

// Ten bytes at 9600 take 10.42 ms. SetFormat waits for them to leave, returning at 11, so all ten
// keep the old rate. X then takes 0.26 ms at 38400 from 11 and arrives at 12.
TEST_F(LineFixture, FormatChangeWaitsForTheLineAndLaterBytesUseTheNewRate) {
    line.SetWireTime(true);
    ASSERT_TRUE(Write("0123456789"));  // 10.42 ms at 9600
    ASSERT_TRUE(port->SetFormat({38400, 'N', 8, 1}));
    EXPECT_EQ(clock.Elapsed(), 11u);
    ASSERT_EQ(arrivals.size(), 10u);
    for (const Arrival& a : arrivals)
        EXPECT_EQ(a.baud, 9600u);
    EXPECT_EQ(line.events().back().kind, Kind::Format);
    EXPECT_EQ(line.events().back().time, 11u);

    ASSERT_TRUE(Write("X"));
    clock.Advance(5);
    EXPECT_EQ(arrivals.back(), (Arrival{'X', 12, 38400}));
}

// By 3 ms two bytes are in (at 2 and 3), and the third would land at 4. Purging drops the
// remaining eight, so Z starts at 3, finishes at 4.04 and arrives at 5.
TEST_F(LineFixture, PurgeOutputDropsBytesStillOnTheWire) {
    line.SetWireTime(true);
    ASSERT_TRUE(Write("0123456789"));
    clock.Advance(3);
    ASSERT_EQ(arrivals.size(), 2u);
    ASSERT_TRUE(port->PurgeOutput());
    ASSERT_TRUE(Write("Z"));  // the line is free at once
    clock.Advance(50);
    ASSERT_EQ(arrivals.size(), 3u);
    EXPECT_EQ(arrivals.back(), (Arrival{'Z', 5, 9600}));
}

// Device replies are timed the same way: a, b and c finish at 1.04, 2.08 and 3.13 ms, so one more
// becomes readable at each of 2, 3 and 4, and none at 1.
TEST_F(LineFixture, RepliesCrossTheWireInOrder) {
    line.SetWireTime(true);
    line.DeviceSend({'a', 'b'});
    line.DeviceSend({'c'});
    EXPECT_EQ(port->BytesAvailable(), 0);
    const struct {
        uint64_t at;
        int available;
    } steps[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}};
    for (const auto& s : steps) {
        clock.Advance(s.at - clock.Elapsed());
        EXPECT_EQ(port->BytesAvailable(), s.available) << "at " << s.at;
    }
    char buf[4] = {};
    EXPECT_EQ(port->Read(buf, 4), 3);
    EXPECT_STREQ(buf, "abc");
}

// Bytes still crossing when the handle closes are lost in both directions; reopening at once does
// not bring them back.
TEST_F(LineFixture, ClosingDiscardsBytesInFlightBothWays) {
    line.SetWireTime(true);
    ASSERT_TRUE(Write("0123456789"));
    line.DeviceSend({'a', 'b', 'c'});
    clock.Advance(1);
    port.reset();
    port = line.Open(3, nullptr);
    clock.Advance(50);
    EXPECT_TRUE(arrivals.empty());
    EXPECT_EQ(port->BytesAvailable(), 0);
}

// After Disconnect, counts and reads return -1, every other call fails, and the wait returns
// without advancing the clock.
TEST_F(LineFixture, DisconnectedHandleFailsEverythingAndNeverWaits) {
    line.DeviceSend({'a'});
    line.Disconnect();
    uint8_t b = 0;
    uint32_t status = 0;
    EXPECT_TRUE(port->IsGone());
    EXPECT_EQ(port->BytesAvailable(), -1);
    EXPECT_EQ(port->Read(&b, 1), -1);
    EXPECT_FALSE(port->Write(&b, 1));
    EXPECT_FALSE(port->SetFormat({}));
    EXPECT_FALSE(port->PurgeInput());
    EXPECT_FALSE(port->PurgeOutput());
    EXPECT_FALSE(port->SetDtr(false));
    EXPECT_FALSE(port->GetModemStatus(&status));
    EXPECT_FALSE(port->WaitReadable(1000));
    EXPECT_EQ(clock.Elapsed(), 0u);
    line.Reconnect();
    EXPECT_TRUE(port->IsGone()) << "an unplugged handle stays dead";
}

// A 1000 ms wait ends at 30 ms, when the scheduled Disconnect fires.
TEST_F(LineFixture, DisconnectEndsAWaitInProgress) {
    clock.Schedule(30, [this] { line.Disconnect(); });
    EXPECT_FALSE(port->WaitReadable(1000));
    EXPECT_EQ(clock.Elapsed(), 30u);
}

// Bytes queued both ways when the line is destroyed are never delivered. The surviving handle
// reports gone and fails its wait.
TEST(VirtualSerialLineLifetime, HandleAndPendingBytesOutliveTheLineSafely) {
    VirtualClock clock;
    auto line = std::make_unique<VirtualSerialLine>(clock);
    line->AddPort(1);
    line->SetWireTime(true);
    int delivered = 0;
    line->onHostBytes = [&](const uint8_t*, size_t, const LineFormat&) { ++delivered; };
    auto port = line->Open(1, nullptr);
    ASSERT_TRUE(port->Write("abc", 3));
    line->DeviceSend({'x'});
    line.reset();
    clock.Advance(100);
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(port->IsGone());
    EXPECT_FALSE(port->WaitReadable(10));
}

}  // namespace
