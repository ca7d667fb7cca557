// After an update that failed, the operator puts the module back into update mode with its
// two buttons and runs the program again: the real executable against kvrt-sim.

#include <thread>

#include "CommandLineRig.h"

namespace {

using namespace command_line_rig;

class UpdateAgain : public CommandLine {
  protected:
    struct Case {
        const char* name;
        const char* fault;    // the module's, in its first update only
        const char* failure;  // what the first run says; where it is killed, with kill
        bool kill;
        const char* outcome;  // of the first update, as kvrt-sim tells it
    };

    // One module: the first run fails, the second updates it. `index` keeps the files apart.
    void FailThenUpdate(const Case& c, int index, const std::string& firmware) {
        SCOPED_TRACE(c.name);
        const std::string base = root + "base" + std::to_string(index);  // a stable name
        const std::string image = root + "received" + std::to_string(index) + ".bin";
        Sim sim({"--retry", c.fault, "--exit-on-complete", "--linger=200", "--link=" + base,
                 "--image=" + image});
        auto first = Start({"--headless", "--port", base});
        if (c.kill) {
            EXPECT_TRUE(first->WaitForOutput(c.failure, 15000)) << first->out();
            first->Signal(SIGKILL);
            EXPECT_EQ(first->Finish(kRunTimeoutMs), -1);
        } else {
            EXPECT_EQ(first->Finish(kRunTimeoutMs), 1) << first->out() << first->err();
            EXPECT_NE(first->out().find(c.failure), std::string::npos) << first->out();
        }

        auto second = Start({"--headless", "--port", base});
        EXPECT_EQ(second->Finish(kRunTimeoutMs), 0) << second->out() << second->err();
        const std::string& out = second->out();
        EXPECT_TRUE(EndsWith(BeforeSummary(out), kSuccessBox)) << out;

        int simStatus = -1;
        const std::string summary = sim.Finish(&simStatus, false);  // ends by itself
        EXPECT_EQ(simStatus, 0) << summary;
        EXPECT_NE(summary.find(std::string("updates: ") + c.outcome + ", update complete\n"),
                  std::string::npos)
            << summary;
        EXPECT_EQ(ReadFile(image), firmware);
    }
};

TEST_F(UpdateAgain, AfterEachKindOfFailureASecondRunCompletesTheModule) {
    REQUIRE_SIM();
    InstallFirmware();
    const std::string firmware = Firmware().substr(0, 3 * 256);  // three pages: short runs
    std::ofstream(root + "program/module.bin", std::ios::binary | std::ios::trunc) << firmware;
    const Case cases[] = {
        {"no reply to a page", "--silent-page=2",
         "No response from the Pellicon ATZB Mobile Module.", false, "failed"},
        {"resends exhausted", "--resend=2:5",
         "Invalid ready response from the Pellicon ATZB Mobile Module.", false, "failed"},
        {"line lost", "--disconnect=page:1", " was lost.", false, "line lost"},
        // Silent at the last page, so the program is surely still sending when it is killed.
        {"interrupted transfer", "--silent-page=3", "Page 3 of 3", true, "interrupted"},
    };
    // Side by side, each module on a simulated Base of its own: the time of the slowest.
    std::vector<std::thread> runs;
    for (size_t i = 0; i < std::size(cases); ++i) {
        runs.emplace_back([this, &cases, i, &firmware] {
            FailThenUpdate(cases[i], static_cast<int>(i), firmware);
        });
    }
    for (auto& run : runs)
        run.join();
}

}  // namespace
