/*
 * Drives sim::SimModule, which puts the simulated Base in front of one or more simulated boot
 * loaders, through ModuleRig. The rig moves a clock from deadline to deadline, wraps host bytes in
 * frames, and logs every send with its time through the module's callbacks. The tests cover the
 * start byte, the identification handshake, page transfer, scripted faults, retries and lineups of
 * several modules. They check the bytes sent, their times, the loader's counters and each module's
 * outcomes. ModuleRig::Run plays a whole host program against the module, so the retry and lineup
 * tests can chain runs one after another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FrameBytes.h"
#include "sim/SimModule.h"

using frame_bytes::Bytes;
using frame_bytes::Frames;
using Loader = sim::SimBootLoader;

namespace {

// Every frame and raw command in the rig is sent at this format.
const plat::LineFormat kFrameRate{38400, 'N', 8, 1};
// The identification payload; the handshake tests show that only a byte-for-byte match is
// answered.
const std::string kIdent = "~^!-PL-QRT-417-6.08";

// One send, stamped with the rig's now when onSend fired; operator== and operator<< let gtest
// compare and print lists of them.
struct Sent {
    uint64_t time;
    std::vector<uint8_t> bytes;
    bool operator==(const Sent&) const = default;
};

// Prints each byte as a decimal number, so non-printing bytes stay readable in failure messages.
std::ostream& operator<<(std::ostream& os, const Sent& s) {
    os << "{" << s.time << ": ";
    for (uint8_t b : s.bytes)
        os << static_cast<int>(b) << " ";
    return os << "}";
}

// The module driven directly, with a clock that jumps from deadline to deadline.
struct ModuleRig {
    // A single SimOptions makes a lineup of one module.
    explicit ModuleRig(sim::SimOptions o = {}) : ModuleRig(std::vector<sim::SimOptions>{o}) {}
    explicit ModuleRig(std::vector<sim::SimOptions> modules) : module(std::move(modules)) {
        module.onSend = [this](const std::vector<uint8_t>& b) { sent.push_back({now, b}); };
        // As a transport does: the line goes, and the module hears of it.
        module.onDisconnect = [this] {
            disconnects.push_back(now);
            // LineLost is called inside the disconnect callback, so the module learns of the loss
            // at the same time it reported it.
            module.LineLost();
        };
        module.onReconnect = [this] { ++reconnects; };
        // Powers on at time 0, so start delays and every expected time count from zero on the
        // rig's clock.
        module.PowerOn(0);
    }

    // Fires each deadline up to t in turn, asking again after every OnTime because handling one
    // may set another. max keeps the clock from going back when a deadline is already past, and
    // now ends at t even if no deadline fell there.
    void RunTo(uint64_t t) {
        for (auto d = module.NextDeadline(); d && *d <= t; d = module.NextDeadline()) {
            now = std::max(now, *d);
            module.OnTime(now);
        }
        now = t;
    }
    void Wait(uint64_t ms) { RunTo(now + ms); }

    // Wraps the payload with Frames and hands it in as one write at now, without moving the clock.
    void Payload(const std::vector<uint8_t>& payload) {
        const auto wire = Frames(payload);
        module.OnHostBytes(wire.data(), wire.size(), kFrameRate, now);
    }

    // Buttons pressed, identification answered, ready byte in: ready for the first page.
    void Handshake() {
        // A negative start delay is clamped to 0, because RunTo takes an unsigned time.
        RunTo(std::max<int64_t>(module.options().startDelayMs, 0));
        Payload(Bytes(kIdent));
        Wait(100);
        // Cleared so tests see only what follows the handshake.
        sent.clear();
    }

    // One page message as a host sends it: number, data, checksum, 20 ms after each.
    void Page(int number, const std::vector<uint8_t>& data, int checksum = -1) {
        uint8_t sum = 0;
        for (uint8_t b : data)
            sum = static_cast<uint8_t>(sum + b);
        Payload({static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number & 0xFF)});
        Wait(20);
        Payload(data);
        Wait(20);
        Payload({checksum < 0 ? sum : static_cast<uint8_t>(checksum)});
        Wait(20);
    }

    // Every byte sent, in order, as text.
    std::string Received(size_t from = 0) const {
        std::string out;
        for (size_t i = from; i < sent.size(); ++i)
            out.append(sent[i].bytes.begin(), sent[i].bytes.end());
        return out;
    }

    // A raw command of the Base.
    void Command(const std::string& text) {
        const auto bytes = Bytes(text);
        module.OnHostBytes(bytes.data(), bytes.size(), kFrameRate, now);
    }

    // One run of the program as the module sees it: the Base's set-up, the handshake once
    // the start byte came, the pages (each sent again when asked for, five times at most),
    // the end marker and the closing command. A run that fails closes the Base's link
    // unless the program was killed. True when every page was accepted.
    bool Run(const std::vector<std::vector<uint8_t>>& pages, bool killedOnFailure = false) {
        // Disconnects are counted when the run starts, so lost() tells whether this run lost the
        // line.
        const size_t losses = disconnects.size();
        const auto lost = [&] { return disconnects.size() != losses; };
        // A failed run closes the Base's link with "<W" only if the program was not killed and the
        // line is still there, and it always returns false.
        const auto failed = [&] {
            if (!killedOnFailure && !lost())
                Command("<W");
            return false;
        };
        size_t mark = sent.size();
        Command("<<RS<#C14");
        // Waits the start delay plus 10 ms; the byte 0xD0 must be among what was sent after the
        // set-up.
        Wait(std::max<int64_t>(module.options().startDelayMs, 0) + 10);
        if (Received(mark).find('\xD0') == std::string::npos)
            return failed();
        mark = sent.size();
        Payload(Bytes(kIdent));
        Wait(100);
        // The answer to the identification must end with the ready byte '!'.
        if (Received(mark).empty() || Received(mark).back() != '!')
            return failed();
        for (size_t i = 0; i < pages.size(); ++i) {
            // resends counts '@' replies: a page is sent again after each one until the fifth, so
            // it goes out at most five times before the run fails. Any other reply, or no reply at
            // all, fails the run at once.
            for (int resends = 0;;) {
                mark = sent.size();
                Page(static_cast<int>(i), pages[i]);
                Wait(50);
                const std::string reply = Received(mark);
                // A lost line ends the run without a close, since no link is left to close.
                if (lost())
                    return false;
                if (reply == "!")
                    break;
                if (reply == "@" && ++resends < 5)
                    continue;
                return failed();
            }
        }
        // Two 0xFF bytes after the last page end the transfer (completed() turns true on them),
        // and then the link is closed.
        Payload({0xFF, 0xFF});
        Wait(20);
        Command("<W");
        return true;
    }

    sim::SimModule module;
    uint64_t now = 0;
    std::vector<Sent> sent;
    // Times at which the module reported a lost line; reconnects counts its onReconnect calls.
    std::vector<uint64_t> disconnects;
    int reconnects = 0;
};

// Byte i is seed*31 + i*13 kept to 8 bits, e.g. 31, 44, 57 for seed 1. A page is kPageSize bytes,
// which the summary's image sizes of 256 and 768 put at 256.
std::vector<uint8_t> PageData(int seed) {
    std::vector<uint8_t> data(Loader::kPageSize);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(seed * 31 + i * 13);
    return data;
}

// Three pages, different for every seed.
std::vector<std::vector<uint8_t>> Firmware(int seed) {
    // Uses seeds 3s to 3s+2, so Firmware(1) (pages 3 to 5) and Firmware(2) (pages 6 to 8) share no
    // page.
    return {PageData(seed * 3), PageData(seed * 3 + 1), PageData(seed * 3 + 2)};
}

// The pages back to back, which is what loader().image() must hold once all of them are accepted.
std::vector<uint8_t> Image(const std::vector<std::vector<uint8_t>>& pages) {
    std::vector<uint8_t> image;
    for (const auto& page : pages)
        image.insert(image.end(), page.begin(), page.end());
    return image;
}

// Default SimOptions with one change applied, for tables of cases.
sim::SimOptions Options(const std::function<void(sim::SimOptions&)>& change) {
    sim::SimOptions o;
    change(o);
    return o;
}

}  // namespace

TEST(SimBootLoaderStart, StartByteComesWhenTheButtonsArePressed) {
    // Start delay 1000: the early poll gets no answer, the start byte goes out at 1000, and a poll
    // at 1500 is answered 5 ms later. Both polls are counted, the unanswered one as well.
    ModuleRig rig(Options([](auto& o) { o.startDelayMs = 1000; }));
    rig.Payload({Loader::kPoll});
    rig.RunTo(999);
    EXPECT_TRUE(rig.sent.empty()) << "a module not in update mode stays silent";
    rig.RunTo(1000);
    EXPECT_EQ(rig.sent, (std::vector<Sent>{{1000, {Loader::kStart}}}));
    rig.RunTo(1500);
    rig.Payload({Loader::kPoll});
    rig.Wait(10);
    EXPECT_EQ(rig.sent.back(), (Sent{1505, {Loader::kStart}}));
    EXPECT_EQ(rig.module.loader().polls(), 2);
    EXPECT_EQ(rig.module.loader().protocolErrors(), 0);
}

TEST(SimBootLoaderStart, AnnounceAndPollAnswerOptions) {
    struct Case {
        const char* name;
        sim::SimOptions options;
        std::string expected;  // everything sent by 50 ms, with one poll at 20 ms
    };
    const std::string start(1, static_cast<char>(Loader::kStart));
    // By default there are two start bytes, one announced at power-on and one answering the poll
    // at 20 ms. Each of the first two options removes one of them, garbage goes out ahead of them,
    // and a negative start delay means nothing is ever sent.
    const std::vector<Case> cases = {
        {"default", {}, start + start},
        {"no announce", Options([](auto& o) { o.announceStart = false; }), start},
        {"no poll answer", Options([](auto& o) { o.answerPolls = false; }), start},
        {"garbage first", Options([](auto& o) {
             o.garbageBeforeStart = {0x00, 0xC0, 0x55};
         }),
         std::string("\x00\xC0\x55", 3) + start + start},
        {"never started", Options([](auto& o) { o.startDelayMs = -1; }), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleRig rig(c.options);
        rig.RunTo(20);
        rig.Payload({Loader::kPoll});
        rig.RunTo(50);
        EXPECT_EQ(rig.Received(), c.expected);
    }
}

TEST(SimBootLoaderStart, GarbageAndStartByteLeaveInOneBurst) {
    ModuleRig rig(Options([](auto& o) { o.garbageBeforeStart = {1, 2, 3}; }));
    rig.RunTo(0);
    // Garbage and the start byte must go out in one send, not two.
    ASSERT_EQ(rig.sent.size(), 1u);
    EXPECT_EQ(rig.sent[0].bytes, (std::vector<uint8_t>{1, 2, 3, Loader::kStart}));
}

TEST(SimBootLoaderStart, NoiseUntilTheStartByteNeverContainsIt) {
    // Noise every 2 ms until a start at 2000 gives bytes at 2, 4, ..., 1998: 999 single-byte
    // sends, none of them the start byte. After that only one more send comes by 3000, the start
    // byte, so the noise stops once the loader runs.
    for (uint32_t seed : {1u, 2u, 99u}) {
        ModuleRig rig(Options([seed](auto& o) {
            o.startDelayMs = 2000;
            o.noiseIntervalMs = 2;
            o.noiseSeed = seed;
        }));
        rig.RunTo(1999);
        ASSERT_EQ(rig.sent.size(), 999u);
        for (const auto& s : rig.sent) {
            ASSERT_EQ(s.bytes.size(), 1u);
            ASSERT_NE(s.bytes[0], Loader::kStart) << "at " << s.time;
        }
        rig.RunTo(3000);
        EXPECT_EQ(rig.sent.size(), 1000u) << "noise stops when the boot loader runs";
        EXPECT_EQ(rig.sent.back().bytes, std::vector<uint8_t>{Loader::kStart});
    }
}

TEST(SimBootLoaderHandshake, VersionAndReadyVariants) {
    struct Case {
        const char* name;
        sim::SimOptions options;
        std::vector<Sent> replies;  // times after the identification request
    };
    const auto v = [](const std::string& s) { return Bytes(s); };
    // Times count in ms from the identification at 100. By default the version comes 5 ms after it
    // and '!' 5 ms after the version. "slow" puts '!' at 2990 + 1990 = 4980. In "trickle" each
    // character waits 400 ms and the CR counts as one more character, so the times are 5, 405 and
    // 805, with '!' at 810.
    const std::vector<Case> cases = {
        {"default", {}, {{5, v("PL-QRT-2.31\r")}, {10, v("!")}}},
        {"2.32",
         Options([](auto& o) { o.version = "PL-QRT-2.32"; }),
         {{5, v("PL-QRT-2.32\r")}, {10, v("!")}}},
        {"lower case",
         Options([](auto& o) { o.version = "pl-qrt-2.31"; }),
         {{5, v("pl-qrt-2.31\r")}, {10, v("!")}}},
        {"short",
         Options([](auto& o) { o.version = "PL-QRT-2.3"; }),
         {{5, v("PL-QRT-2.3\r")}, {10, v("!")}}},
        {"long",
         Options([](auto& o) { o.version = "PL-QRT-2.311"; }),
         {{5, v("PL-QRT-2.311\r")}, {10, v("!")}}},
        {"no CR",
         Options([](auto& o) { o.versionEnd = sim::VersionEnd::None; }),
         {{5, v("PL-QRT-2.31")}, {10, v("!")}}},
        {"CR LF",
         Options([](auto& o) { o.versionEnd = sim::VersionEnd::CrLf; }),
         {{5, v("PL-QRT-2.31\r\n")}, {10, v("!")}}},
        {"ready in the same burst",
         Options([](auto& o) { o.readyInSameBurst = true; }),
         {{5, v("PL-QRT-2.31\r!")}}},
        {"no ready", Options([](auto& o) { o.noReady = true; }), {{5, v("PL-QRT-2.31\r")}}},
        {"slow",
         Options([](auto& o) {
             o.replyDelayMs = 2990;
             o.readyDelayMs = 1990;
         }),
         {{2990, v("PL-QRT-2.31\r")}, {4980, v("!")}}},
        {"trickle",
         Options([](auto& o) {
             o.version = "PL";
             o.versionCharGapMs = 400;
         }),
         {{5, v("P")}, {405, v("L")}, {805, v("\r")}, {810, v("!")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleRig rig(c.options);
        // Start bytes from power-on are cleared, so only the answers to the identification are
        // compared.
        rig.RunTo(100);
        rig.sent.clear();
        rig.Payload(Bytes(kIdent));
        rig.Wait(6000);
        std::vector<Sent> expected = c.replies;
        for (auto& e : expected)
            e.time += 100;
        EXPECT_EQ(rig.sent, expected);
        EXPECT_EQ(rig.module.loader().identRequests(), 1);
        EXPECT_EQ(rig.module.loader().state(), Loader::State::Transfer);
    }
}

TEST(SimBootLoaderHandshake, IdentificationMustMatchExactly) {
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> payloads;
        bool answered;
        int protocolErrors;
    };
    // A poll byte between the parts does not break the match, and an identification one byte short
    // gets no error and no answer. A stray byte or a broken attempt before a full match adds one
    // protocol error but is still answered. One wrong digit, or lower case, gets one error and no
    // answer.
    const std::vector<Case> cases = {
        {"one payload", {Bytes(kIdent)}, true, 0},
        {"split, with polls between", {Bytes("~^!-PL-QRT"), {0xC0}, Bytes("-417-6.08")}, true, 0},
        {"after a stray byte", {Bytes("x" + kIdent)}, true, 1},
        {"after a broken attempt", {Bytes("~^!-PL~^!-PL-QRT-417-6.08")}, true, 1},
        {"after junk and a broken attempt", {Bytes("xy~^!-PX"), Bytes(kIdent)}, true, 2},
        {"last digit wrong", {Bytes("~^!-PL-QRT-417-6.09")}, false, 1},
        {"lower case", {Bytes("~^!-pl-qrt-417-6.08")}, false, 1},
        {"one short", {Bytes(kIdent.substr(0, 18))}, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleRig rig;
        rig.RunTo(10);
        rig.sent.clear();
        for (const auto& p : c.payloads)
            rig.Payload(p);
        rig.Wait(100);
        const bool versionSent = rig.Received().find("PL-QRT-2.31") != std::string::npos;
        EXPECT_EQ(versionSent, c.answered);
        EXPECT_EQ(rig.module.loader().protocolErrors(), c.protocolErrors);
    }
}

TEST(SimBootLoaderPages, WholeTransferKeepsTheImage) {
    ModuleRig rig;
    rig.Handshake();
    std::vector<uint8_t> image;
    for (int k = 0; k < 3; ++k) {
        // The checksum goes in 40 ms after the page starts (two 20 ms waits), and '!' is sent 5 ms
        // after that.
        const uint64_t checksumAt = rig.now + 40;
        const auto data = PageData(k);
        rig.Page(k, data);
        EXPECT_EQ(rig.sent.back(), (Sent{checksumAt + 5, {'!'}})) << "page " << k;
        image.insert(image.end(), data.begin(), data.end());
    }
    EXPECT_FALSE(rig.module.loader().completed());
    rig.Payload({0xFF, 0xFF});
    EXPECT_TRUE(rig.module.loader().completed());
    EXPECT_EQ(rig.module.loader().image(), image);
    EXPECT_EQ(rig.module.loader().pagesAccepted(), 3);
    EXPECT_EQ(rig.module.loader().pageLog(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(rig.module.loader().protocolErrors(), 0);
    EXPECT_EQ(rig.module.base().malformed(), 0);

    // Any byte after the end marker is a protocol error.
    rig.Payload({0x00});
    EXPECT_EQ(rig.module.loader().protocolErrors(), 1) << "nothing belongs after the end";
}

TEST(SimBootLoaderPages, EndMarkerBeforeAnyPageCompletesEmpty) {
    ModuleRig rig;
    rig.Handshake();
    // The end marker before any page completes the transfer with an empty image.
    rig.Payload({0xFF, 0xFF});
    EXPECT_TRUE(rig.module.loader().completed());
    EXPECT_TRUE(rig.module.loader().image().empty());
}

TEST(SimBootLoaderPages, NumbersAndChecksums) {
    struct Case {
        const char* name;
        int number;
        std::vector<uint8_t> data;
        int checksum;  // -1: the right one
        char reply;
        int sequenceErrors, checksumErrors;
    };
    std::vector<uint8_t> one(256, 0);
    one[0] = 1;
    // 256 bytes of 0xFF sum to 65280 = 0xFF00, so the 8-bit checksum is 0; 0x01 followed by zeros
    // sums to 1. pageLog keeps the number as received even for a refused page, so 300 and 0x0100
    // (256) appear there, each with one sequence error.
    const std::vector<Case> cases = {
        {"all 0xFF sums to 0", 0, std::vector<uint8_t>(256, 0xFF), 0x00, '!', 0, 0},
        {"0x01 then zeros sums to 1", 0, one, 0x01, '!', 0, 0},
        {"checksum off by one", 0, PageData(1), -2, '@', 0, 1},
        {"high byte first: 0x01 0x2C is page 300", 300, PageData(1), -1, '@', 1, 0},
        {"0x0100 is not page 1", 0x0100, PageData(1), -1, '@', 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleRig rig;
        rig.Handshake();
        int checksum = c.checksum;
        // -2 stands for the right sum plus one, worked out here because it depends on the data.
        if (checksum == -2) {
            uint8_t sum = 0;
            for (uint8_t b : c.data)
                sum = static_cast<uint8_t>(sum + b);
            checksum = static_cast<uint8_t>(sum + 1);
        }
        rig.Page(c.number, c.data, checksum);
        EXPECT_EQ(rig.Received(), std::string(1, c.reply));
        EXPECT_EQ(rig.module.loader().pageLog(), std::vector<int>{c.number});
        EXPECT_EQ(rig.module.loader().sequenceErrors(), c.sequenceErrors);
        EXPECT_EQ(rig.module.loader().checksumErrors(), c.checksumErrors);
        EXPECT_EQ(rig.module.loader().pagesAccepted(), c.reply == '!' ? 1 : 0);
    }
}

TEST(SimBootLoaderPages, SequenceAndResendsOfTheSameNumber) {
    struct Step {
        int number;
        int checksum;  // -1: right
        char reply;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int accepted, sequenceErrors;
    };
    // Only the next number is taken. A page refused for its checksum keeps its number when sent
    // again, while a jump ahead or a repeat of an accepted number gets '@' and one sequence error.
    // The image holds the accepted pages only, in order.
    const std::vector<Case> cases = {
        {"in order", {{0, -1, '!'}, {1, -1, '!'}, {2, -1, '!'}}, 3, 0},
        {"skipped page", {{0, -1, '!'}, {2, -1, '@'}, {1, -1, '!'}}, 2, 1},
        {"page repeated after acceptance", {{0, -1, '!'}, {0, -1, '@'}, {1, -1, '!'}}, 2, 1},
        {"resent after a bad checksum keeps its number",
         {{0, -1, '!'}, {1, 7, '@'}, {1, -1, '!'}, {2, -1, '!'}},
         3,
         0},
        {"resent with the next number instead", {{0, 7, '@'}, {1, -1, '@'}, {0, -1, '!'}}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleRig rig;
        rig.Handshake();
        std::string replies, expected;
        std::vector<uint8_t> image;
        for (const auto& s : c.steps) {
            // Cleared at each step, so replies gathers exactly one reply per page sent.
            rig.sent.clear();
            const auto data = PageData(s.number);
            rig.Page(s.number, data, s.checksum);
            replies += rig.Received();
            expected += s.reply;
            if (s.reply == '!')
                image.insert(image.end(), data.begin(), data.end());
        }
        EXPECT_EQ(replies, expected);
        EXPECT_EQ(rig.module.loader().pagesAccepted(), c.accepted);
        EXPECT_EQ(rig.module.loader().sequenceErrors(), c.sequenceErrors);
        EXPECT_EQ(rig.module.loader().image(), image);
    }
}

TEST(SimBootLoaderFaults, ScriptedPageReplies) {
    struct Case {
        const char* name;
        sim::SimOptions options;
        std::vector<int> pages;  // sent in this order
        std::string replies;
        int accepted, resendRequests;
    };
    // resendPage and otherReplyPage count pages from 1. resendPage 2 with count 4 answers '@' to
    // page number 1 four times and '!' on its fifth send, giving "!@@@@!!". The '?' comes with no
    // otherReplyByte set. With silentPage 3, page number 2 gets no reply even after 5000 ms, and
    // no case drops the line.
    const std::vector<Case> cases = {
        {"resend page 2 four times",
         Options([](auto& o) {
             o.resendPage = 2;
             o.resendCount = 4;
         }),
         {0, 1, 1, 1, 1, 1, 2},
         "!@@@@!!",
         3,
         4},
        {"resend page 1 five times",
         Options([](auto& o) {
             o.resendPage = 1;
             o.resendCount = 5;
         }),
         {0, 0, 0, 0, 0},
         "@@@@@",
         0,
         5},
        {"other byte for page 2",
         Options([](auto& o) { o.otherReplyPage = 2; }),
         {0, 1},
         "!?",
         1,
         0},
        {"zero byte for page 1",
         Options([](auto& o) {
             o.otherReplyPage = 1;
             o.otherReplyByte = 0;
         }),
         {0},
         std::string(1, '\0'),
         0,
         0},
        {"silent page 3", Options([](auto& o) { o.silentPage = 3; }), {0, 1, 2}, "!!", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleRig rig(c.options);
        rig.Handshake();
        for (int k : c.pages)
            rig.Page(k, PageData(k));
        rig.Wait(5000);
        EXPECT_EQ(rig.Received(), c.replies);
        EXPECT_EQ(rig.module.loader().pagesAccepted(), c.accepted);
        EXPECT_EQ(rig.module.loader().resendRequests(), c.resendRequests);
        EXPECT_TRUE(rig.disconnects.empty());
    }
}

TEST(SimBootLoaderFaults, DisconnectInEachPhase) {
    struct Case {
        const char* name;
        sim::DisconnectAt at;
        std::string received;   // by the end
        uint64_t disconnectAt;  // ms
    };
    // Script: buttons at 100, identification at 200, pages 1 and 2 from 300 on (60 ms each).
    const std::vector<Case> cases = {
        {"at start", sim::DisconnectAt::Start, "", 100},
        {"at identification", sim::DisconnectAt::Ident, "\xD0", 205},
        {"instead of ready", sim::DisconnectAt::Ready, "\xD0PL-QRT-2.31\r", 210},
        {"after page 1", sim::DisconnectAt::AfterPage, "\xD0PL-QRT-2.31\r!!", 345 + 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleRig rig(Options([&c](auto& o) {
            o.startDelayMs = 100;
            o.disconnectAt = c.at;
            o.disconnectPage = 1;
        }));
        rig.RunTo(200);
        rig.Payload(Bytes(kIdent));
        rig.RunTo(300);
        rig.Page(0, PageData(0));
        rig.Page(1, PageData(1));
        rig.Wait(5000);
        EXPECT_EQ(rig.Received(), c.received);
        EXPECT_EQ(rig.disconnects, std::vector<uint64_t>{c.disconnectAt});
        EXPECT_EQ(rig.module.loader().state(), Loader::State::Gone);
    }
}

TEST(SimBootLoaderFaults, NothingIsSentOnceTheLineIsLost) {
    ModuleRig rig(Options([](auto& o) { o.replyDelayMs = 50; }));
    rig.Handshake();
    // Page returns 20 ms after the checksum, so the reply is still 30 ms away when the line is
    // lost, and it must never be sent.
    rig.Page(0, PageData(0));  // the reply is due 50 ms after the checksum
    rig.sent.clear();
    rig.module.LineLost();
    rig.Wait(1000);
    EXPECT_TRUE(rig.sent.empty());
}

// Powering on again sends the start byte within 10 ms, and a fresh handshake and page 0 are
// accepted. The image then holds the new page only.
TEST(SimModuleRestart, PowerOnAgainStartsANewTransfer) {
    ModuleRig rig;
    rig.Handshake();
    rig.Page(0, PageData(0));
    rig.Payload({0xFF, 0xFF});
    ASSERT_TRUE(rig.module.loader().completed());
    rig.sent.clear();
    rig.module.PowerOn(rig.now);
    rig.Wait(10);
    EXPECT_EQ(rig.Received(), "\xD0");
    rig.Payload(Bytes(kIdent));
    rig.Wait(50);
    rig.sent.clear();
    rig.Page(0, PageData(5));
    EXPECT_EQ(rig.Received(), "!");
    EXPECT_EQ(rig.module.loader().image(), PageData(5));
}

TEST(SimModuleSummary, NamesTheCountersAndCommands) {
    ModuleRig rig;
    const auto setup = Bytes("<<RS<#C14");
    // The set-up is fed before the handshake, so the summary lists it with its rate. Page 0 first
    // goes in with checksum 0x00, which is refused (one resend request), and is then accepted.
    rig.module.OnHostBytes(setup.data(), setup.size(), kFrameRate, 0);
    rig.Handshake();
    rig.Page(0, PageData(0), 0x00);
    rig.Page(0, PageData(0));
    const std::string summary = rig.module.Summary();
    for (const char* line : {"pages accepted: 1\n", "resend requests: 1\n", "malformed frames: 0\n",
                             "image size: 256\n", "[<<RS<#C14 @38400]"})
        EXPECT_NE(summary.find(line), std::string::npos) << line << " in\n" << summary;
}

// ---- A module put back into update mode, and several modules ------------------------------

using Outcome = sim::SimModule::Outcome;

TEST(SimModuleRetry, AfterEachKindOfFailureTheModuleComesBackAndUpdatesCleanly) {
    struct Case {
        const char* name;
        std::function<void(sim::SimOptions&)> fault;
        bool killed;  // the program ended without closing the Base's link
        Outcome first;
    };
    const Case cases[] = {
        {"no reply to a page", [](auto& o) { o.silentPage = 2; }, false, Outcome::Failed},
        {"resends exhausted",
         [](auto& o) {
             o.resendPage = 2;
             o.resendCount = 5;
         },
         false, Outcome::Failed},
        {"another reply byte", [](auto& o) { o.otherReplyPage = 3; }, false, Outcome::Failed},
        {"no ready byte", [](auto& o) { o.noReady = true; }, false, Outcome::Failed},
        {"line lost after a page",
         [](auto& o) {
             o.disconnectAt = sim::DisconnectAt::AfterPage;
             o.disconnectPage = 1;
         },
         false, Outcome::LineLost},
        {"line lost instead of the start byte",
         [](auto& o) { o.disconnectAt = sim::DisconnectAt::Start; }, false, Outcome::LineLost},
        {"interrupted transfer", [](auto& o) { o.silentPage = 3; }, true, Outcome::Interrupted},
    };
    // Each case makes the first Run fail in one way, with retry on. The module must not be Over,
    // must come back, and must take Firmware(2) in the next run. reconnects and disconnects are 1
    // only where the line was lost. A program ended without closing gives Interrupted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleRig rig(Options([&c](auto& o) {
            o.startDelayMs = 50;
            o.retry = true;
            c.fault(o);
        }));
        EXPECT_FALSE(rig.Run(Firmware(1), c.killed));
        EXPECT_FALSE(rig.module.Over()) << "the module is still to come back";
        EXPECT_EQ(rig.reconnects, c.first == Outcome::LineLost ? 1 : 0);

        EXPECT_TRUE(rig.Run(Firmware(2))) << rig.module.Summary();
        EXPECT_EQ(rig.module.loader().image(), Image(Firmware(2)));
        EXPECT_EQ(rig.module.outcomes(1), (std::vector<Outcome>{c.first, Outcome::Completed}));
        EXPECT_TRUE(rig.module.Over());
        EXPECT_TRUE(rig.module.AllCompleted());
        EXPECT_EQ(rig.disconnects.size(), c.first == Outcome::LineLost ? 1u : 0u);
    }
}

// A Base that is plugged in again starts as at power-on: its link closed until the set-up.
TEST(SimModuleRetry, TheBasePluggedInAgainWaitsForItsSetUp) {
    ModuleRig rig(Options([](auto& o) {
        o.requireSetup = true;
        o.retry = true;
        o.disconnectAt = sim::DisconnectAt::AfterPage;
        o.disconnectPage = 1;
    }));
    // The run loses the line after page 1. After the reconnect, a poll before the set-up is
    // counted as a frame while closed, and the next Run still succeeds.
    EXPECT_FALSE(rig.Run(Firmware(1)));
    ASSERT_EQ(rig.reconnects, 1);
    rig.Payload({Loader::kPoll});
    EXPECT_EQ(rig.module.base().framesWhileClosed(), 1);
    EXPECT_TRUE(rig.Run(Firmware(2)));
}

// Put back once: a second failure of the same module ends it.
TEST(SimModuleRetry, TheModuleComesBackOnceOnly) {
    ModuleRig rig(Options([](auto& o) {
        o.retry = true;
        o.version = "PL-QRT-9.99";  // not a fault: the module has it in every update
    }));
    // Both runs close right after the handshake, so each one ends Failed. With one return allowed,
    // the module is Over, and a later set-up and poll bring no reply within 1000 ms.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        rig.Command("<<RS<#C14");
        rig.Wait(10);
        rig.Payload(Bytes(kIdent));
        rig.Wait(100);
        rig.Command("<W");  // the program refuses the version
    }
    EXPECT_EQ(rig.module.outcomes(1), (std::vector<Outcome>{Outcome::Failed, Outcome::Failed}));
    EXPECT_TRUE(rig.module.Over());
    const size_t mark = rig.sent.size();
    rig.Command("<<RS<#C14");
    rig.Payload({Loader::kPoll});
    rig.Wait(1000);
    EXPECT_EQ(rig.Received(mark), "") << "nobody put it into update mode again";
}

TEST(SimModuleLineup, ThreeModulesOneFailingOnceAndComingBack) {
    sim::SimOptions second;
    second.startDelayMs = 300;
    second.silentPage = 2;
    second.retry = true;
    // Module 2 has a 300 ms start delay, fails at its silent page 2 and may come back; modules 1
    // and 3 use the defaults.
    ModuleRig rig({sim::SimOptions{}, second, sim::SimOptions{}});

    EXPECT_TRUE(rig.Run(Firmware(1)));
    EXPECT_EQ(rig.module.moduleNumber(), 1);
    EXPECT_FALSE(rig.module.Over());
    // The next module is put into update mode once the next run has set the Base up, and
    // its own start delay later.
    size_t mark = rig.sent.size();
    // Nothing is sent in the 2000 ms before the next set-up; module 2's start byte comes 300 ms
    // after that set-up.
    rig.Wait(2000);
    EXPECT_EQ(rig.Received(mark), "");
    rig.Command("<<RS<#C14");
    const uint64_t setUp = rig.now;
    rig.Wait(1000);
    ASSERT_FALSE(rig.sent.empty());
    EXPECT_EQ(rig.sent.back(), (Sent{setUp + 300, {Loader::kStart}}));
    EXPECT_EQ(rig.module.moduleNumber(), 2);

    mark = rig.sent.size();
    rig.Payload(Bytes(kIdent));
    rig.Wait(100);
    rig.Page(0, PageData(40));
    rig.Page(1, PageData(41));
    rig.Wait(3000);
    // "!!" is the ready byte and page 0's '!'; page number 1 gets no reply. Module 2 then reports
    // 4 pages accepted (1 in this run and 3 in its return), and 3 pages of 256 give an image size
    // of 768.
    EXPECT_EQ(rig.Received(mark), "PL-QRT-2.31\r!!") << "silent at page 2";
    rig.Command("<W");

    EXPECT_TRUE(rig.Run(Firmware(2)));
    EXPECT_EQ(rig.module.moduleNumber(), 2) << "module 2 came back";
    EXPECT_TRUE(rig.Run(Firmware(3)));
    EXPECT_EQ(rig.module.moduleNumber(), 3);
    EXPECT_TRUE(rig.module.Over());
    EXPECT_TRUE(rig.module.AllCompleted());

    for (int number = 1; number <= 3; ++number) {
        SCOPED_TRACE(number);
        EXPECT_EQ(rig.module.loader(number).image(), Image(Firmware(number)));
    }
    EXPECT_EQ(rig.module.outcomes(1), std::vector<Outcome>{Outcome::Completed});
    EXPECT_EQ(rig.module.outcomes(2), (std::vector<Outcome>{Outcome::Failed, Outcome::Completed}));
    EXPECT_EQ(rig.module.outcomes(3), std::vector<Outcome>{Outcome::Completed});
    const std::string summary = rig.module.Summary();
    for (const char* part : {"module 1:\n  state: update complete\n  updates: update complete\n",
                             "module 2:\n  state: update complete\n  updates: failed, update "
                             "complete\n  pages accepted: 4\n",
                             "module 3:\n", "  image size: 768\n"})
        EXPECT_NE(summary.find(part), std::string::npos) << part << " in\n" << summary;

    // Nothing more to come: a further run finds no module in update mode.
    mark = rig.sent.size();
    rig.Command("<<RS<#C14");
    rig.Payload({Loader::kPoll});
    rig.Wait(1000);
    EXPECT_EQ(rig.Received(mark), "");
}

TEST(SimModuleLineup, AFailedModuleWithoutRetryIsPutAsideForTheNext) {
    // Without retry, the failed module keeps an empty image and the next run goes to module 2. The
    // lineup is Over after that, but not all of it completed.
    ModuleRig rig({Options([](auto& o) { o.silentPage = 1; }), sim::SimOptions{}});
    EXPECT_FALSE(rig.Run(Firmware(1)));
    EXPECT_FALSE(rig.module.Over());
    EXPECT_TRUE(rig.Run(Firmware(2)));
    EXPECT_EQ(rig.module.moduleNumber(), 2);
    EXPECT_TRUE(rig.module.Over());
    EXPECT_FALSE(rig.module.AllCompleted());
    EXPECT_EQ(rig.module.outcomes(1), std::vector<Outcome>{Outcome::Failed});
    EXPECT_TRUE(rig.module.loader(1).image().empty());
    EXPECT_EQ(rig.module.loader(2).image(), Image(Firmware(2)));
}

// What ends kvrt-sim --exit-on-complete: the end of the last update, however it ended, but
// not a run that was cancelled while the module waited in update mode.
TEST(SimModuleLineup, OverOnceTheLastUpdateHasEnded) {
    struct Case {
        const char* name;
        std::function<void(sim::SimOptions&)> arrange;
        std::function<void(ModuleRig&)> run;
        bool over;
    };
    // Over turns true after a run that completed, failed or lost the line. It stays false while a
    // module waits in update mode or still takes pages, including pages in the run that follows a
    // cancelled wait. With retry off, a lost line brings no reconnect.
    const Case cases[] = {
        {"completed", [](auto&) {}, [](ModuleRig& r) { r.Run(Firmware(1)); }, true},
        {"failed", [](auto& o) { o.silentPage = 2; }, [](ModuleRig& r) { r.Run(Firmware(1)); },
         true},
        {"line lost",
         [](auto& o) {
             o.disconnectAt = sim::DisconnectAt::AfterPage;
             o.disconnectPage = 2;
         },
         [](ModuleRig& r) { r.Run(Firmware(1)); }, true},
        {"cancelled while waiting", [](auto&) {},
         [](ModuleRig& r) {
             r.Command("<<RS<#C14");
             r.Wait(1000);
             r.Command("<W");
         },
         false},
        {"not yet pressed", [](auto& o) { o.startDelayMs = -1; },
         [](ModuleRig& r) { r.Command("<<RS<#C14"); }, false},
        {"cancelled while waiting, then pages going in the next run", [](auto&) {},
         [](ModuleRig& r) {
             r.Command("<<RS<#C14");
             r.Wait(1000);
             r.Command("<W");
             r.Command("<<RS<#C14");
             r.Payload(Bytes(kIdent));
             r.Wait(100);
             r.Page(0, PageData(0));
         },
         false},
        {"pages still going", [](auto&) {},
         [](ModuleRig& r) {
             r.Command("<<RS<#C14");
             r.Wait(10);
             r.Payload(Bytes(kIdent));
             r.Wait(100);
             r.Page(0, PageData(0));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModuleRig rig(Options(c.arrange));
        c.run(rig);
        EXPECT_EQ(rig.module.Over(), c.over);
        EXPECT_EQ(rig.reconnects, 0) << "nothing is to come after a lost line";
    }
}

// A program killed while a slow answer was on its way, then the next module: the answer of
// the module taken away never comes.
TEST(SimModuleLineup, AModuleTakenAwaySaysNothingMore) {
    // Module 1 answers 500 ms after each checksum. A new set-up without a close ends it as
    // Interrupted, and the next 2000 ms bring only module 2's start byte, never module 1's late
    // answer.
    ModuleRig rig({Options([](auto& o) { o.replyDelayMs = 500; }), sim::SimOptions{}});
    rig.Command("<<RS<#C14");
    rig.Wait(10);
    rig.Payload(Bytes(kIdent));
    rig.Wait(1100);
    rig.Page(0, PageData(0));  // answered 500 ms after its checksum
    const size_t mark = rig.sent.size();
    rig.Command("<<RS<#C14");
    rig.Wait(2000);
    EXPECT_EQ(rig.module.moduleNumber(), 2);
    EXPECT_EQ(rig.Received(mark), "\xD0");
    EXPECT_EQ(rig.module.outcomes(1), std::vector<Outcome>{Outcome::Interrupted});
}
