#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/SimCommandLine.h"

using sim::SimCommandLine;
using sim::SimToolConfig;

TEST(SimCommandLine, DefaultsGiveACleanModule) {
    SimCommandLine line;
    ASSERT_TRUE(line.Parse({}));
    const auto& c = line.config();
    EXPECT_EQ(c.options.version, "PL-QRT-2.31");
    EXPECT_EQ(c.options.startDelayMs, 0);
    EXPECT_EQ(c.options.disconnectAt, sim::DisconnectAt::Never);
    EXPECT_EQ(c.options.resendPage, -1);
    EXPECT_FALSE(c.wireTime);
    EXPECT_FALSE(c.exitOnComplete);
}

TEST(SimCommandLine, EachOptionReachesItsSetting) {
    struct Case {
        std::vector<std::string> args;
        std::function<bool(const SimToolConfig&)> check;
    };
    const std::vector<Case> cases = {
        {{"--start-delay=2500"}, [](auto& c) { return c.options.startDelayMs == 2500; }},
        {{"--start-delay", "-1"}, [](auto& c) { return c.options.startDelayMs < 0; }},
        {{"--reply-delay=40"}, [](auto& c) { return c.options.replyDelayMs == 40u; }},
        {{"--ready-delay=2100"}, [](auto& c) { return c.options.readyDelayMs == 2100u; }},
        {{"--version=pl-qrt-2.31"}, [](auto& c) { return c.options.version == "pl-qrt-2.31"; }},
        {{"--version-end=none"},
         [](auto& c) { return c.options.versionEnd == sim::VersionEnd::None; }},
        {{"--version-end=crlf"},
         [](auto& c) { return c.options.versionEnd == sim::VersionEnd::CrLf; }},
        {{"--version-gap=300"}, [](auto& c) { return c.options.versionCharGapMs == 300u; }},
        {{"--ready-with-version"}, [](auto& c) { return c.options.readyInSameBurst; }},
        {{"--no-ready"}, [](auto& c) { return c.options.noReady; }},
        {{"--no-announce"}, [](auto& c) { return !c.options.announceStart; }},
        {{"--no-poll-answer"}, [](auto& c) { return !c.options.answerPolls; }},
        {{"--garbage=00c0FF"},
         [](auto& c) {
             return c.options.garbageBeforeStart == std::vector<uint8_t>{0x00, 0xC0, 0xFF};
         }},
        {{"--noise=25", "--noise-seed=7"},
         [](auto& c) { return c.options.noiseIntervalMs == 25u && c.options.noiseSeed == 7u; }},
        {{"--resend=3:4"},
         [](auto& c) { return c.options.resendPage == 3 && c.options.resendCount == 4; }},
        {{"--reply-byte=2:?"},
         [](auto& c) { return c.options.otherReplyPage == 2 && c.options.otherReplyByte == '?'; }},
        {{"--reply-byte=0:0x00"},
         [](auto& c) { return c.options.otherReplyPage == 0 && c.options.otherReplyByte == 0; }},
        {{"--silent-page=5"}, [](auto& c) { return c.options.silentPage == 5; }},
        {{"--disconnect=ident"},
         [](auto& c) { return c.options.disconnectAt == sim::DisconnectAt::Ident; }},
        {{"--disconnect=page:12", "--disconnect-delay=0"},
         [](auto& c) {
             return c.options.disconnectAt == sim::DisconnectAt::AfterPage &&
                    c.options.disconnectPage == 12 && c.options.disconnectDelayMs == 0u;
         }},
        {{"--require-setup", "--setup-reply=4F4B"},
         [](auto& c) {
             return c.options.requireSetup &&
                    c.options.setupReply == std::vector<uint8_t>{'O', 'K'};
         }},
        {{"--wire-time", "--exit-on-complete", "--linger=0"},
         [](auto& c) { return c.wireTime && c.exitOnComplete && c.lingerMs == 0u; }},
        {{"--image=/tmp/x.bin", "--link=/tmp/ttyKVRT"},
         [](auto& c) { return c.imagePath == "/tmp/x.bin" && c.linkPath == "/tmp/ttyKVRT"; }},
        {{"--help"}, [](auto& c) { return c.help; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        SimCommandLine line;
        ASSERT_TRUE(line.Parse(c.args)) << line.error();
        EXPECT_TRUE(c.check(line.config()));
    }
}

TEST(SimCommandLine, BadValuesAreRefusedByName) {
    struct Case {
        std::vector<std::string> args;
        std::string inError;
    };
    const std::vector<Case> cases = {
        {{"--reply-delay=fast"}, "--reply-delay"},
        {{"--reply-delay=-5"}, "--reply-delay"},
        {{"--reply-delay=12ms"}, "--reply-delay"},
        {{"--version-end=lf"}, "--version-end"},
        {{"--garbage=ABC"}, "--garbage"},
        {{"--garbage=XY"}, "--garbage"},
        {{"--resend=3"}, "--resend"},
        {{"--resend=3:0"}, "--resend"},
        {{"--resend=65535:1"}, "--resend"},
        {{"--reply-byte=1:??"}, "--reply-byte"},
        {{"--disconnect=page"}, "--disconnect"},
        {{"--disconnect=later"}, "--disconnect"},
        {{"--noise=0"}, "--noise"},
        {{"--image="}, "--image"},
        {{"--reply-delay"}, "missing value"},
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"stray"}, "unexpected argument stray"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        SimCommandLine line;
        EXPECT_FALSE(line.Parse(c.args));
        EXPECT_NE(line.error().find(c.inError), std::string::npos) << line.error();
    }
}
