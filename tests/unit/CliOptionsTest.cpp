#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/CliOptions.h"
#include "app/CommandLine.h"

namespace {

TEST(CliOptions, LongOptionsAreTakenOutAndTheRestIsLeftForThePortSwitch) {
    struct Case {
        std::vector<std::string> args;
        bool headless, simulate, listPorts;
        std::string trace;
        std::optional<uint32_t> waitMs;
        std::vector<std::string> classic;  // after the program name
        int port;
    };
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
        {{"--headless", "--wait-timeout=0.0004"}, true, false, false, "", 1, {}, -1},
        // Unknown switches stay unknown switches: ignored by the port switch as before.
        {{"--traces", "--headles", "-headless", "/C7"},
         false,
         false,
         false,
         "",
         std::nullopt,
         {"--traces", "--headles", "-headless", "/C7"},
         7},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"kvrt-update"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        CCliOptions options;
        ASSERT_TRUE(options.Parse(args)) << options.Error();
        EXPECT_EQ(options.m_bHeadless, c.headless);
        EXPECT_EQ(options.m_bSimulate, c.simulate);
        EXPECT_EQ(options.m_bListPorts, c.listPorts);
        EXPECT_EQ(options.m_strTraceFile, c.trace);
        EXPECT_EQ(options.m_waitTimeoutMs, c.waitMs);
        std::vector<std::string> classic{"kvrt-update"};
        classic.insert(classic.end(), c.classic.begin(), c.classic.end());
        EXPECT_EQ(options.m_classicArgs, classic);
        int8_t port = -1;
        CCommandLine(port).ParseCommandLine(options.m_classicArgs);
        EXPECT_EQ(port, c.port);
    }
}

TEST(CliOptions, MalformedValuesAreRefusedWithTheOptionNamed) {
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
        {"--headless", "--wait-timeout", "nan"},
        {"--wait-timeout", "5"},  // only the headless mode waits on its own
    };
    for (const auto& extra : cases) {
        std::vector<std::string> args{"kvrt-update"};
        args.insert(args.end(), extra.begin(), extra.end());
        SCOPED_TRACE(testing::PrintToString(args));
        CCliOptions options;
        EXPECT_FALSE(options.Parse(args));
        const std::string named = extra[0] == "--headless" ? extra[1] : extra[0];
        EXPECT_NE(options.Error().find(named.substr(0, named.find('='))), std::string::npos)
            << options.Error();
    }
}

}  // namespace
