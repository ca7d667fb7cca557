/*
 * Drives sim::SimBase through a small rig that feeds it wire bytes with a line format and a clock,
 * then checks what it passes on, what it records and which faults it counts. Each BaseRig collects
 * the payloads delivered through onPayload and the bytes the Base sends back. A test only feeds
 * bytes, moves now or the scheduler, and reads the counters. Frames are built with
 * frame_bytes::Frame and broken one byte at a time with With, so each case trips a single check,
 * while commands are fed as raw text and read back from commands() with their rate and time.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "FrameBytes.h"
#include "sim/SimBase.h"

using frame_bytes::Bytes;
using frame_bytes::Frame;
using sim::BaseCommand;
using sim::FrameFault;

namespace {

// The only line format the frame cases accept: in the table below, changing the baud, parity or
// stop bits alone gives a Rate fault.
const plat::LineFormat kFrameRate{38400, 'N', 8, 1};

struct BaseRig {
    // base is built from options and scheduler, so both are declared above it: members are
    // constructed in declaration order, whatever order the initializer list shows.
    explicit BaseRig(sim::SimOptions o = {}) : options(std::move(o)), base(options, scheduler) {
        // Copies each payload into the rig, since only the pointer and length are handed over; the
        // third argument is ignored here.
        base.onPayload = [this](const uint8_t* d, size_t n, uint64_t) {
            payloads.emplace_back(d, d + n);
        };
        base.send = [this](const std::vector<uint8_t>& b) { sent.push_back(b); };
    }
    // Every write happens at the rig's current now, so tests move now between writes to space them
    // in time.
    void Feed(const std::vector<uint8_t>& bytes, plat::LineFormat f = kFrameRate) {
        base.Feed(bytes.data(), bytes.size(), f, now);
    }
    sim::SimOptions options;
    sim::SimScheduler scheduler;
    sim::SimBase base;
    uint64_t now = 0;
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<std::vector<uint8_t>> sent;
};

// Takes the vector by value and returns the changed copy, so one good frame can be broken in many
// ways; at() throws on an index past the end instead of writing out of range.
std::vector<uint8_t> With(std::vector<uint8_t> bytes, size_t at, uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A payload whose bytes are not all alike: byte i is i*7+1 kept to 8 bits, e.g. 1, 8, 15 for i =
// 0, 1, 2, and 4 for i = 37 because 260 wraps.
std::vector<uint8_t> Range(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(i * 7 + 1);
    return v;
}

// One row of the frame table: the bytes written, the format they arrive at, the payloads that must
// come out and, for a broken frame, the single fault expected.
struct FrameCase {
    const char* name;
    std::vector<uint8_t> wire;
    plat::LineFormat format;
    std::vector<std::vector<uint8_t>> payloads;
    std::optional<FrameFault> fault;
};

const std::vector<uint8_t> kPoll = {0xC0};
// Built once and copied by With for each broken case below.
const std::vector<uint8_t> kPollFrame = Frame(kPoll);

}  // namespace

TEST(SimBaseFrames, EachFieldIsChecked) {
    // The offsets broken below follow the one-byte frame: prefix letter at 3, count digits at 4 to
    // 6, header bytes 7 to 18, length at 19, payload at 20, trailer at 21 and 22. In the "length
    // zero" row the count is broken as well, and the expected Digits fault shows that the count is
    // judged before the length byte.
    const std::vector<FrameCase> cases = {
        {"one byte", kPollFrame, kFrameRate, {kPoll}, std::nullopt},
        {"largest payload", Frame(Range(86)), kFrameRate, {Range(86)}, std::nullopt},
        {"payload that looks like commands",
         Frame(Bytes("<W<<RS<#C14\x1b")),
         kFrameRate,
         {Bytes("<W<<RS<#C14\x1b")},
         std::nullopt},
        {"zero bytes in the payload", Frame({0, 0, 0}), kFrameRate, {{0, 0, 0}}, std::nullopt},
        {"two frames in one write",
         Concat(Frame({1, 2}), Frame({3})),
         kFrameRate,
         {{1, 2}, {3}},
         std::nullopt},
        {"wrong prefix letter", With(kPollFrame, 3, 'Q'), kFrameRate, {}, FrameFault::Prefix},
        {"lower-case prefix", With(kPollFrame, 3, 'p'), kFrameRate, {}, FrameFault::Prefix},
        {"letter in the count", With(kPollFrame, 5, 'A'), kFrameRate, {}, FrameFault::Digits},
        {"blank in the count", With(kPollFrame, 4, ' '), kFrameRate, {}, FrameFault::Digits},
        {"count below 016", With(kPollFrame, 6, '5'), kFrameRate, {}, FrameFault::Digits},
        {"count above 101",
         Concat(Bytes("<$:P102"), frame_bytes::kHeader),
         kFrameRate,
         {},
         FrameFault::Digits},
        {"first header byte", With(kPollFrame, 7, 0x40), kFrameRate, {}, FrameFault::Header},
        {"last header byte", With(kPollFrame, 18, 0x00), kFrameRate, {}, FrameFault::Header},
        {"length not matching the count",
         With(kPollFrame, 19, 2),
         kFrameRate,
         {},
         FrameFault::Length},
        {"length zero", With(With(kPollFrame, 6, '5'), 19, 0), kFrameRate, {}, FrameFault::Digits},
        {"first trailer byte", With(kPollFrame, 21, 1), kFrameRate, {}, FrameFault::Trailer},
        {"second trailer byte", With(kPollFrame, 22, 0xFF), kFrameRate, {}, FrameFault::Trailer},
        {"frame at 19200", kPollFrame, {19200, 'N', 8, 1}, {}, FrameFault::Rate},
        {"frame at 9600", kPollFrame, {9600, 'N', 8, 1}, {}, FrameFault::Rate},
        {"frame with even parity", kPollFrame, {38400, 'E', 8, 1}, {}, FrameFault::Rate},
        {"frame with two stop bits", kPollFrame, {38400, 'N', 8, 2}, {}, FrameFault::Rate},
        {"stray bytes", {0x55, 0xAA}, kFrameRate, {}, FrameFault::Stray},
    };
    // Each case gets a fresh rig, so counters from one case cannot leak into the next, and
    // SCOPED_TRACE names the case in any failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BaseRig rig;
        rig.Feed(c.wire, c.format);
        EXPECT_EQ(rig.payloads, c.payloads);
        // A broken frame must count its own fault exactly once and pass nothing on. A good write
        // must leave malformed() at zero and count one good frame per payload, which makes two for
        // the two-frames row.
        if (c.fault) {
            EXPECT_EQ(rig.base.faults(*c.fault), 1);
            EXPECT_EQ(rig.base.goodFrames(), 0);
        } else {
            EXPECT_EQ(rig.base.malformed(), 0);
            EXPECT_EQ(rig.base.goodFrames(), static_cast<int>(c.payloads.size()));
        }
    }
}

TEST(SimBaseFrames, GoodFrameAfterABadOneStillPasses) {
    // Each bad start is followed in the same write by a good frame that must still come out. The
    // Base has to get back in step after a header or length fault, after a '<' inside the trailer,
    // and after a frame cut short by the next frame's '<'.
    const std::vector<std::vector<uint8_t>> bad = {
        With(kPollFrame, 9, 0x00),  // header: the rest of the frame is stray
        With(kPollFrame, 19, 5),    // length
        With(kPollFrame, 21, '<'),  // trailer byte that starts a new command
        Bytes("<$:P01"),            // cut by the next frame's "<"
    };
    for (const auto& b : bad) {
        BaseRig rig;
        rig.Feed(Concat(b, Frame({0x42})));
        EXPECT_EQ(rig.payloads, (std::vector<std::vector<uint8_t>>{{0x42}}));
        // GE rather than EQ, since one broken start may be counted as more than one fault.
        EXPECT_GE(rig.base.malformed(), 1);
    }
}

TEST(SimBaseFrames, SplitAcrossWrites) {
    const auto wire = Frame(Range(40));
    // Byte by byte, 1 ms apart: well inside the cut time-out.
    BaseRig slow;
    // One byte per call, with the clock moved 1 ms after each byte, so the frame spans about as
    // many ms as it has bytes and each gap stays far below the time-out.
    for (uint8_t b : wire) {
        slow.Feed({b});
        slow.now += 1;
    }
    EXPECT_EQ(slow.payloads, (std::vector<std::vector<uint8_t>>{Range(40)}));

    // A pause longer than the time-out in the middle drops the frame.
    BaseRig stalled;
    stalled.Feed(std::vector<uint8_t>(wire.begin(), wire.begin() + 25));
    // With 25 bytes fed at time 0, the deadline is 0 + tokenTimeoutMs. Reaching it in OnTime
    // counts one Cut fault and clears the deadline.
    ASSERT_TRUE(stalled.base.Deadline().has_value());
    EXPECT_EQ(*stalled.base.Deadline(), stalled.options.tokenTimeoutMs);
    stalled.now = *stalled.base.Deadline();
    stalled.base.OnTime(stalled.now);
    EXPECT_EQ(stalled.base.faults(FrameFault::Cut), 1);
    EXPECT_FALSE(stalled.base.Deadline().has_value());
    // The rest of the frame no longer starts a frame, so no payload comes out of it.
    stalled.Feed(std::vector<uint8_t>(wire.begin() + 25, wire.end()));
    EXPECT_TRUE(stalled.payloads.empty());
}

TEST(SimBaseCommands, RecordedWithTheirRateInOrder) {
    struct Step {
        std::string bytes;
        uint32_t baud;
        BaseCommand command;
    };
    // The escaped wake is taken at 38400 and 19200, and the doubled one at 9600 and 19200, so
    // commands are accepted at more than one rate and each record keeps the rate it came at.
    const std::vector<Step> steps = {
        {"\x1b$:U9", 38400, BaseCommand::WakeEsc}, {"\x1b$:U9", 19200, BaseCommand::WakeEsc},
        {"<<$:U9", 9600, BaseCommand::Wake},       {"<<$:U9", 19200, BaseCommand::Wake},
        {"<\r", 38400, BaseCommand::Return},       {"<<RS<#C14", 38400, BaseCommand::RadioSetup},
        {"<W", 38400, BaseCommand::Close},
    };
    BaseRig rig;
    for (const auto& s : steps) {
        rig.Feed(Bytes(s.bytes), {s.baud, 'N', 8, 1});
        // Writes are 30 ms apart, so command i must be stamped at 30*i ms: the radio set-up, sixth
        // in the list, at 150.
        rig.now += 30;
    }
    ASSERT_EQ(rig.base.commands().size(), steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(rig.base.commands()[i].command, steps[i].command) << i;
        EXPECT_EQ(rig.base.commands()[i].format.baud, steps[i].baud) << i;
        EXPECT_EQ(rig.base.commands()[i].timeMs, 30 * i) << i;
    }
    EXPECT_EQ(rig.base.malformed(), 0);
}

TEST(SimBaseCommands, CommandsRunTogetherInOneWrite) {
    BaseRig rig;
    // Three commands with no gap between them in one write must come out as three records, the
    // last being the radio set-up, with no fault counted.
    rig.Feed(Bytes("<<$:U9<\r<<RS<#C14"));
    ASSERT_EQ(rig.base.commands().size(), 3u);
    EXPECT_EQ(rig.base.commands()[2].command, BaseCommand::RadioSetup);
    EXPECT_EQ(rig.base.malformed(), 0);
}

// A command whose bytes arrive at two different rates is dropped and counted as a Rate fault
// instead of being recorded.
TEST(SimBaseCommands, RateChangeInsideACommandIsCaught) {
    BaseRig rig;
    rig.Feed(Bytes("<<$"), {9600, 'N', 8, 1});
    rig.Feed(Bytes(":U9"), {19200, 'N', 8, 1});
    EXPECT_TRUE(rig.base.commands().empty());
    EXPECT_EQ(rig.base.faults(FrameFault::Rate), 1);
}

TEST(SimBaseCommands, UnknownCommandIsMalformed) {
    BaseRig rig;
    // An unknown letter and a wake command with a different last character are each counted as a
    // Prefix fault, and neither is recorded.
    rig.Feed(Bytes("<X"));
    rig.Feed(Bytes("<<$:U8"));
    EXPECT_TRUE(rig.base.commands().empty());
    EXPECT_EQ(rig.base.faults(FrameFault::Prefix), 2);
}

// Close stops frames from being passed on and counts them in framesWhileClosed, and the radio
// set-up opens the link again. Of the three polls, the first and the third come through.
TEST(SimBaseLink, CloseStopsFramesAndRadioSetupReopens) {
    BaseRig rig;
    rig.Feed(kPollFrame);
    rig.Feed(Bytes("<W"));
    rig.Feed(kPollFrame);
    EXPECT_FALSE(rig.base.linkOpen());
    rig.Feed(Bytes("<<RS<#C14"));
    rig.Feed(kPollFrame);
    EXPECT_EQ(rig.payloads.size(), 2u);
    EXPECT_EQ(rig.base.framesWhileClosed(), 1);
    EXPECT_EQ(rig.base.malformed(), 0);
}

// With requireSetup the link starts closed, so the frame before the radio set-up is not passed on;
// only the frame after it is.
TEST(SimBaseLink, RequireSetupHoldsFramesUntilRadioSetup) {
    sim::SimOptions o;
    o.requireSetup = true;
    BaseRig rig(o);
    rig.Feed(kPollFrame);
    EXPECT_TRUE(rig.payloads.empty());
    rig.Feed(Bytes("<<RS<#C14"));
    rig.Feed(kPollFrame);
    EXPECT_EQ(rig.payloads.size(), 1u);
}

// The Return command ("<\r") makes setupReply go out replyDelayMs later through the scheduler:
// nothing at 6 ms, the bytes at 7 ms. A later poll frame adds no second send.
TEST(SimBaseLink, SetupReplyComesAfterTheProcessingDelay) {
    sim::SimOptions o;
    o.setupReply = Bytes("OK\r");
    o.replyDelayMs = 7;
    BaseRig rig(o);
    rig.Feed(Bytes("<\r"));
    rig.scheduler.RunDue(6);
    EXPECT_TRUE(rig.sent.empty());
    rig.scheduler.RunDue(7);
    EXPECT_EQ(rig.sent, (std::vector<std::vector<uint8_t>>{Bytes("OK\r")}));
    rig.Feed(kPollFrame);
    rig.scheduler.RunDue(100);
    EXPECT_EQ(rig.sent.size(), 1u);
}
