/*
 * Checks SimCommandLine::Parse on argument lists: the defaults, each option reaching its field,
 * the error text for refused values, and how settings are split between the Base and several
 * modules. Parse returns false on a refused list, and error() then holds the message. config()
 * holds modules (one SimOptions per module), imagePaths in module order, and the settings that
 * belong to the Base alone. Each case uses a fresh SimCommandLine, so nothing carries over from
 * one parse to the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/SimCommandLine.h"

using sim::SimCommandLine;
using sim::SimToolConfig;

namespace {

// The settings of a lone module, as one object, for the table below.
struct OneModuleConfig {
    sim::SimOptions options;
    std::string imagePath;
    bool wireTime, exitOnComplete;
    uint32_t lingerMs;
    std::string linkPath;
    bool help;
};

// Gathers module 0 and the Base-wide settings into one object, so a single check can read them;
// at(0) throws if Parse left no module or no image path.
OneModuleConfig OneModule(const SimToolConfig& c) {
    return {c.modules.at(0), c.imagePaths.at(0), c.wireTime, c.exitOnComplete,
            c.lingerMs,      c.linkPath,         c.help};
}

}  // namespace

// An empty list must give one module with the default version, no start delay, no disconnect, no
// resends and no retry, plus one empty image path.
TEST(SimCommandLine, DefaultsGiveACleanModule) {
    SimCommandLine line;
    ASSERT_TRUE(line.Parse({}));
    const auto& c = line.config();
    ASSERT_EQ(c.modules.size(), 1u);
    EXPECT_EQ(c.modules[0].version, "PL-QRT-2.31");
    EXPECT_EQ(c.modules[0].startDelayMs, 0);
    EXPECT_EQ(c.modules[0].disconnectAt, sim::DisconnectAt::Never);
    EXPECT_EQ(c.modules[0].resendPage, 0);
    EXPECT_FALSE(c.modules[0].retry);
    EXPECT_EQ(c.imagePaths, std::vector<std::string>{""});
    EXPECT_FALSE(c.wireTime);
    EXPECT_FALSE(c.exitOnComplete);
}

TEST(SimCommandLine, EachOptionReachesItsSetting) {
    struct Case {
        std::vector<std::string> args;
        std::function<bool(const OneModuleConfig&)> check;
    };
    // Both "--name=value" and "--name value" are taken, as the two start-delay rows show, and a
    // negative start delay is accepted.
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
             // Two hex digits per byte in either case: "00c0FF" gives 0x00, 0xC0, 0xFF.
             return c.options.garbageBeforeStart == std::vector<uint8_t>{0x00, 0xC0, 0xFF};
         }},
        {{"--noise=25", "--noise-seed=7"},
         [](auto& c) { return c.options.noiseIntervalMs == 25u && c.options.noiseSeed == 7u; }},
        {{"--resend=3:4"},
         [](auto& c) { return c.options.resendPage == 3 && c.options.resendCount == 4; }},
        {{"--reply-byte=2:?"},
         [](auto& c) { return c.options.otherReplyPage == 2 && c.options.otherReplyByte == '?'; }},
        {{"--reply-byte=1:0x00"},
         [](auto& c) { return c.options.otherReplyPage == 1 && c.options.otherReplyByte == 0; }},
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
        {{"--silent-page=65535"}, [](auto& c) { return c.options.silentPage == 65535; }},
        {{"--retry"}, [](auto& c) { return c.options.retry; }},
        {{"--image=/tmp/x.bin", "--link=/tmp/ttyKVRT"},
         [](auto& c) { return c.imagePath == "/tmp/x.bin" && c.linkPath == "/tmp/ttyKVRT"; }},
        {{"--help"}, [](auto& c) { return c.help; }},
    };
    // Each case is parsed on its own, so a flag such as --no-announce is checked against defaults
    // and not against earlier cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        SimCommandLine line;
        // On a failed parse the error text is printed, showing which option was refused.
        ASSERT_TRUE(line.Parse(c.args)) << line.error();
        ASSERT_EQ(line.config().modules.size(), 1u);
        EXPECT_TRUE(c.check(OneModule(line.config())));
    }
}

TEST(SimCommandLine, BadValuesAreRefusedByName) {
    struct Case {
        std::vector<std::string> args;
        std::string inError;
    };
    // Only part of each error is checked: the option's name or a phrase from the message. Trailing
    // characters ("12ms"), an odd number of hex digits ("ABC"), a zero resend count and a page of
    // 65536 are refused, while --silent-page=65535 above is accepted. Page 0 is refused by
    // --resend, --silent-page, --reply-byte and --disconnect. --reply-byte takes one character
    // only.
    const std::vector<Case> cases = {
        {{"--reply-delay=fast"}, "--reply-delay"},
        {{"--reply-delay=-5"}, "--reply-delay"},
        {{"--reply-delay=12ms"}, "--reply-delay"},
        {{"--version-end=lf"}, "--version-end"},
        {{"--garbage=ABC"}, "--garbage"},
        {{"--garbage=XY"}, "--garbage"},
        {{"--resend=3"}, "--resend"},
        {{"--resend=3:0"}, "--resend"},
        {{"--resend=65536:1"}, "--resend"},
        {{"--resend=0:1"}, "--resend"},
        {{"--silent-page=0"}, "--silent-page"},
        {{"--reply-byte=0:?"}, "--reply-byte"},
        {{"--disconnect=page:0"}, "--disconnect"},
        {{"--reply-byte=1:??"}, "--reply-byte"},
        {{"--disconnect=page"}, "--disconnect"},
        {{"--disconnect=later"}, "--disconnect"},
        {{"--noise=0"}, "--noise"},
        {{"--image="}, "--image"},
        {{"--modules=0"}, "--modules"},
        {{"--module=0"}, "--module"},
        {{"--modules=2", "--module=3", "--retry"}, "--module=3: there are 2 modules"},
        {{"--module=2", "--retry"}, "--module=2: there is 1 module"},
        {{"--modules=2", "--module=1", "--wire-time"}, "--wire-time is the Base's"},
        {{"--module=1", "--modules=2"}, "--modules is the Base's"},
        {{"--modules=2", "--image=a.bin"}, "give it after each --module=K"},
        {{"--modules=2", "--module=2", "--silent-page=x"}, "bad value for --silent-page: x"},
        {{"--reply-delay"}, "missing value"},
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"stray"}, "unexpected argument stray"},
    };
    // A refused list must return false and name the cause. The module rows show that the count is
    // 1 without --modules, that --wire-time and --modules are refused after a --module=K, and that
    // --image needs a --module=K once there are several modules.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        SimCommandLine line;
        EXPECT_FALSE(line.Parse(c.args));
        EXPECT_NE(line.error().find(c.inError), std::string::npos) << line.error();
    }
}

// Options before any --module=K are every module's; after it, module K's only, over them.
TEST(SimCommandLine, ModuleOptionsGoToTheirModule) {
    SimCommandLine line;
    // --require-setup comes after --modules=3 but before any --module=K, so all three modules get
    // it. --module=3 is given before --module=1, yet imagePaths is ordered by module number.
    ASSERT_TRUE(line.Parse({"--reply-delay=9", "--wire-time", "--modules=3", "--require-setup",
                            "--module=2", "--silent-page=3", "--retry", "--reply-delay=40",
                            "--image=two.bin", "--module=3", "--image=three.bin", "--module=1",
                            "--image=one.bin"}))
        << line.error();
    const SimToolConfig& c = line.config();
    ASSERT_EQ(c.modules.size(), 3u);
    EXPECT_EQ(c.imagePaths, (std::vector<std::string>{"one.bin", "two.bin", "three.bin"}));
    EXPECT_TRUE(c.wireTime);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 1);
        const sim::SimOptions& m = c.modules[i];
        const bool second = i == 1;
        // Only module 2 replaces the shared reply delay of 9 with 40 and sets a silent page and
        // retry; modules 1 and 3 keep the shared values.
        EXPECT_EQ(m.replyDelayMs, second ? 40u : 9u);
        EXPECT_EQ(m.silentPage, second ? 3 : 0);
        EXPECT_EQ(m.retry, second);
        EXPECT_TRUE(m.requireSetup);
    }
}
