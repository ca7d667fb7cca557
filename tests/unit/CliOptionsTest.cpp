/*
 * Checks CCliOptions::Parse, which takes the long options it knows out of the argument list, sets
 * its public fields from them, and leaves everything else in m_classicArgs for CCommandLine to
 * pick the port from. Each test prefixes the program name "kvrt-update", parses, and compares
 * fields, the Error() text or the port CCommandLine derives. Rows are table-driven, and
 * SCOPED_TRACE prints the whole argument list so a failing row can be found. Refusals must name
 * the offending option, suggest the nearest known one for a misspelling, and report only the first
 * mistake while later options are still read.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/CliOptions.h"
#include "app/CommandLine.h"

namespace {

TEST(CliOptions, LongOptionsAreTakenOutAndTheRestIsLeftForThePortSwitch) {
    // One row per command line: expected flags, trace file, timeout in milliseconds (nullopt when
    // not given), what is left for the port switch, and the port CCommandLine then picks, -1 when
    // none.
    struct Case {
        std::vector<std::string> args;
        bool headless, simulate, listPorts;
        std::string trace;
        std::optional<uint32_t> waitMs;
        std::vector<std::string> classic;  // after the program name
        int port;
    };
    // Timeouts are seconds turned into milliseconds and rounded up: 2.5 gives 2500, 0.0015 gives
    // 1.5 and so 2, 86400 gives 86400000. Leading zeros are read as decimal, so "0007" gives 7000.
    const Case cases[] = {
        {{}, false, false, false, "", std::nullopt, {}, -1},
        {{"--headless", "/C5"}, true, false, false, "", std::nullopt, {"/C5"}, 5},
        {{"-C3", "--simulate", "x"}, false, true, false, "", std::nullopt, {"-C3", "x"}, 3},
        {{"--list-ports"}, false, false, true, "", std::nullopt, {}, -1},
        {{"--trace", "/tmp/t.log", "/C9"},
         false,
         false,
         false,
         "/tmp/t.log",
         std::nullopt,
         {"/C9"},
         9},
        {{"--trace=a b.log"}, false, false, false, "a b.log", std::nullopt, {}, -1},
        // The value is taken whole, even when it looks like a switch.
        {{"--trace", "-C4"}, false, false, false, "-C4", std::nullopt, {}, -1},
        {{"--headless", "--wait-timeout", "30"}, true, false, false, "", 30000, {}, -1},
        {{"--headless", "--wait-timeout=2.5"}, true, false, false, "", 2500, {}, -1},
        // Exactly the range the refusal names, rounded up to whole milliseconds.
        {{"--headless", "--wait-timeout=0.001"}, true, false, false, "", 1, {}, -1},
        {{"--headless", "--wait-timeout=0.0015"}, true, false, false, "", 2, {}, -1},
        {{"--headless", "--wait-timeout=0.007"}, true, false, false, "", 7, {}, -1},
        {{"--headless", "--wait-timeout=86400"}, true, false, false, "", 86400000, {}, -1},
        {{"--headless", "--wait-timeout=86400.000"}, true, false, false, "", 86400000, {}, -1},
        {{"--headless", "--wait-timeout=.5"}, true, false, false, "", 500, {}, -1},
        {{"--headless", "--wait-timeout=0007"}, true, false, false, "", 7000, {}, -1},
        // Switches with one dash stay switches: ignored by the port switch as before.
        {{"-headless", "/traces", "/C7"},
         false,
         false,
         false,
         "",
         std::nullopt,
         {"-headless", "/traces", "/C7"},
         7},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"kvrt-update"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        CCliOptions options;
        // ASSERT ends the whole test, not just this row, since the fields of a refused line mean
        // nothing.
        ASSERT_TRUE(options.Parse(args)) << options.Error();
        EXPECT_EQ(options.m_bHeadless, c.headless);
        EXPECT_EQ(options.m_bSimulate, c.simulate);
        EXPECT_EQ(options.m_bListPorts, c.listPorts);
        EXPECT_EQ(options.m_strTraceFile, c.trace);
        EXPECT_EQ(options.m_waitTimeoutMs, c.waitMs);
        std::vector<std::string> classic{"kvrt-update"};
        classic.insert(classic.end(), c.classic.begin(), c.classic.end());
        EXPECT_EQ(options.m_classicArgs, classic);
        // Starts at -1 so a row with no port switch leaves it there; the result is read back from
        // the variable given to the constructor.
        int8_t port = -1;
        // Feeding the leftovers to CCommandLine shows they still choose the port:
        // {"-C3","--simulate","x"} leaves {"-C3","x"}, which gives 3.
        CCommandLine(port).ParseCommandLine(options.m_classicArgs);
        EXPECT_EQ(port, c.port);
    }
}

TEST(CliOptions, MalformedValuesAreRefusedWithTheOptionNamed) {
    // Every row must be refused: missing or empty values, timeouts that are zero, negative, not
    // plain decimal, or outside 0.001 to 86400 seconds, counts outside 1 to 1000000, and options
    // used without the mode they belong to.
    const std::vector<std::string> cases[] = {
        {"--trace"},
        {"--trace="},
        {"--firmware-dir"},
        {"--firmware-dir="},
        {"--headless", "--wait-timeout"},
        {"--headless", "--wait-timeout", "0"},
        {"--headless", "--wait-timeout", "-3"},
        {"--headless", "--wait-timeout", "ten"},
        {"--headless", "--wait-timeout", "1e3"},
        {"--headless", "--wait-timeout", "5s"},
        {"--headless", "--wait-timeout", "86401"},
        {"--headless", "--wait-timeout", "86400.0001"},
        {"--headless", "--wait-timeout", "0.0005"},
        {"--headless", "--wait-timeout", "0.0009999"},
        {"--headless", "--wait-timeout", "0.000"},
        {"--headless", "--wait-timeout", "."},
        {"--headless", "--wait-timeout", "+5"},
        {"--headless", "--wait-timeout", "1.2.3"},
        {"--headless", "--wait-timeout", "99999999999999999999"},
        {"--port"},
        {"--port="},
        {"--json"},  // the window has no event stream
        {"--headless", "--wait-timeout", "nan"},
        {"--wait-timeout", "5"},  // only the headless mode waits on its own
        {"--expect-sha256"},
        {"--expect-sha256="},
        {"--expect-sha256", "ab12"},  // too short
        // One digit too many, and a letter that is no hexadecimal digit.
        {"--expect-sha256", std::string(65, 'a')},
        {"--expect-sha256", std::string(63, 'a') + "g"},
        {"--quiet"},    // the window has no summary line
        {"--station"},  // the window has its own Begin Update
        {"--station", "--simulate"},
        {"--headless", "--station", "--count"},
        {"--headless", "--station", "--count", "0"},
        {"--headless", "--station", "--count", "-1"},
        {"--headless", "--station", "--count", "2.5"},
        {"--headless", "--station", "--count", "1000001"},
        {"--headless", "--station", "--count", "99999999999"},
        {"--headless", "--count", "3"},  // only a station updates several modules
        {"--headless", "--stop-on-failure"},
        // The listing ends the program before any module is waited for.
        {"--headless", "--list-ports", "--station"},
    };
    for (const auto& extra : cases) {
        std::vector<std::string> args{"kvrt-update"};
        args.insert(args.end(), extra.begin(), extra.end());
        SCOPED_TRACE(testing::PrintToString(args));
        CCliOptions options;
        EXPECT_FALSE(options.Parse(args));
        // The option that is wrong: the last, else the first that is not --headless.
        std::string named = extra[0] == "--headless" ? extra[1] : extra[0];
        // Station rows with more after --station name that extra option:
        // {"--headless","--station","--count","0"} gives "--count", while
        // {"--station","--simulate"} keeps "--station".
        if (named == "--station" && extra.size() > 2)
            named = extra[2];
        // A listing with --station is blamed on --station.
        if (named == "--list-ports")
            named = "--station";
        // Only the part before '=' must appear, so "--trace=" is matched as "--trace"; without '='
        // find returns npos and substr keeps the whole name.
        EXPECT_NE(options.Error().find(named.substr(0, named.find('='))), std::string::npos)
            << options.Error();
    }
}

// The expected text is matched as a substring, so a row may check only the suggestion. Any value
// after '=' is dropped from the message, and "--headless=yes" is refused because --headless takes
// no value.
TEST(CliOptions, UnknownLongOptionsAreRefusedWithTheNearestKnownOne) {
    struct Case {
        std::string arg;
        std::string error;
    };
    const Case cases[] = {
        {"--wait-timout", "unknown option --wait-timout; did you mean --wait-timeout?"},
        {"--wait-timout=5", "unknown option --wait-timout; did you mean --wait-timeout?"},
        {"--headles", "unknown option --headles; did you mean --headless?"},
        {"--HEADLESS", "did you mean --headless?"},
        {"--list-port", "did you mean --list-ports?"},
        {"--firmware", "did you mean --firmware-dir?"},
        {"--simulated", "did you mean --simulate?"},
        {"--traces", "did you mean --trace?"},
        {"--headless=yes", "unknown option --headless; did you mean --headless?"},
        {"--", "unknown option --;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        CCliOptions options;
        // --headless comes first so the only mistake on the line is the argument under test.
        EXPECT_FALSE(options.Parse({"kvrt-update", "--headless", c.arg}));
        EXPECT_NE(options.Error().find(c.error), std::string::npos) << options.Error();
    }
}

// A 64-digit hash is kept as given, letter case included, and is accepted in the window too. -q is
// the short form of --quiet, and --json is accepted with --headless. Every row consumes all its
// arguments, leaving only the program name.
TEST(CliOptions, TheImageToExpectAndQuiet) {
    const std::string hash = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
    struct Case {
        std::vector<std::string> args;
        std::string expected;
        bool quiet;
    };
    const Case cases[] = {
        {{"--headless"}, "", false},
        {{"--headless", "--expect-sha256", hash}, hash, false},
        {{"--expect-sha256=" + hash}, hash, false},  // the window checks it too
        {{"--headless", "-q"}, "", true},
        {{"--headless", "--quiet", "--json"}, "", true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"kvrt-update"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        CCliOptions options;
        ASSERT_TRUE(options.Parse(args)) << options.Error();
        EXPECT_EQ(options.m_strExpectedSha256, c.expected);
        EXPECT_EQ(options.m_bQuiet, c.quiet);
        EXPECT_EQ(options.m_classicArgs, std::vector<std::string>{"kvrt-update"});
    }
}

// m_count stays nullopt without --count; options come in any order, "007" gives 7, 1000000 is the
// largest count, and a port switch such as "/C5" passes through untouched.
TEST(CliOptions, StationWithItsCountAndItsEnd) {
    struct Case {
        std::vector<std::string> args;
        std::optional<int> count;
        bool stopOnFailure;
    };
    const Case cases[] = {
        {{"--headless", "--station"}, std::nullopt, false},
        {{"--headless", "--station", "--count", "3", "/C5"}, 3, false},
        {{"--station", "--count=1", "--headless", "--stop-on-failure"}, 1, true},
        {{"--headless", "--station", "--count", "1000000"}, 1000000, false},
        {{"--headless", "--station", "--simulate", "--count=007"}, 7, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"kvrt-update"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        CCliOptions options;
        ASSERT_TRUE(options.Parse(args)) << options.Error();
        EXPECT_TRUE(options.m_bStation);
        EXPECT_EQ(options.m_count, c.count);
        EXPECT_EQ(options.m_bStopOnFailure, c.stopOnFailure);
    }
}

TEST(CliOptions, ShortHelpAndVersion) {
    // One object is parsed three times, so each Parse must reset what the previous one set.
    CCliOptions options;
    ASSERT_TRUE(options.Parse({"kvrt-update", "-h"}));
    EXPECT_TRUE(options.m_bHelp);
    ASSERT_TRUE(options.Parse({"kvrt-update", "-V"}));
    EXPECT_TRUE(options.m_bVersion);
    // Other single-dash letters keep the old rule: ignored switches.
    ASSERT_TRUE(options.Parse({"kvrt-update", "-v", "-H"}));
    // m_bVersion was true from the previous parse; it must be false now.
    EXPECT_FALSE(options.m_bVersion || options.m_bHelp);
}

// Arguments that look like a port choice but select none are returned in their order: 0 and 101
// out of range, lowercase c, no digits, or no number at all. "C5" and "/D5" do not count as port
// choices at all.
TEST(CommandLine, PortChoicesThatChooseNothingAreNamed) {
    EXPECT_EQ(CCommandLine::IgnoredPortChoices({"kvrt-update", "/C0", "/C101", "/c5", "-c5", "/C7",
                                                "-C12", "/Cx", "C5", "/D5", "--headless", "/C"}),
              (std::vector<std::string>{"/C0", "/C101", "/c5", "-c5", "/Cx", "/C"}));
}

}  // namespace

// The first mistake is reported, and the rest of the line still counts: a script that asked
// for --json gets its result line however the line went wrong.
TEST(CliOptions, WhatFollowsARefusedOptionIsStillRead) {
    // Each row holds a mistake with --json before or after it; m_bJson must still be set after the
    // refusal.
    const std::vector<std::string> cases[] = {
        {"--wait-timout", "--json"},
        {"--headless", "--wait-timeout", "ten", "--json", "--bogus"},
        {"--port=", "--json"},
        {"--json", "--trace"},
    };
    for (const auto& extra : cases) {
        std::vector<std::string> args{"kvrt-update"};
        args.insert(args.end(), extra.begin(), extra.end());
        SCOPED_TRACE(testing::PrintToString(args));
        CCliOptions options;
        EXPECT_FALSE(options.Parse(args));
        EXPECT_TRUE(options.m_bJson);
        // The first mistake, not a later one.
        EXPECT_EQ(options.Error().find("--bogus"), std::string::npos) << options.Error();
    }
}
