// The real program's window and the signals a desktop or a terminal sends it (Ctrl-C in the
// terminal it was started from, SIGTERM at logout, SIGHUP when that terminal closes): idle it
// closes as with Done, waiting it cancels as Cancel Update does, and a transfer under way is
// never cut short.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "CommandLineRig.h"
#include "RequiredOnCi.h"
#include "SignalDefaults.h"
#include "XvfbServer.h"

namespace {

using namespace command_line_rig;

constexpr char kRefusal[] =
    "kvrt-update: Interrupt ignored: the firmware transfer is under way and is not stopped";

class WindowSignals : public CommandLine {
  protected:
    // The program's private temporary folder has been made: its signal handling is in place.
    bool WaitForTempFolder(int timeoutMs) const {
        const std::string folder = root + "run/kvrt-update";
        const auto start = Clock::now();
        while (MsSince(start) < timeoutMs) {
            std::error_code ec;
            if (fs::exists(folder, ec) && !fs::is_empty(folder, ec))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool TempFolderGone() const {
        std::error_code ec;
        return !fs::exists(root + "run/kvrt-update", ec) ||
               fs::is_empty(root + "run/kvrt-update", ec);
    }
    // Waits until the file holds text; its contents.
    static std::string WaitForInFile(const std::string& path, const std::string& text,
                                     int timeoutMs) {
        std::string contents;
        const auto start = Clock::now();
        while ((contents = ReadFile(path)).find(text) == std::string::npos &&
               MsSince(start) < timeoutMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return contents;
    }
};

TEST_F(WindowSignals, IdleTheWindowClosesAsWithDone) {
    InstallFirmware();
    for (int signal : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        std::vector<std::string> env = Environment();
        env.push_back("QT_QPA_PLATFORM=offscreen");
        Child program(exe, {}, env);
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(WaitForTempFolder(10000));
        program.Signal(signal);
        EXPECT_EQ(program.Finish(10000), 0) << program.err();
        EXPECT_TRUE(TempFolderGone());
    }
}

// On a real X server: Begin Update is clicked as an operator clicks it (xdotool).
class WindowSignalsX11 : public WindowSignals {
  protected:
    void SetUp() override {
        if (m_x.display().empty())
            SKIP_UNLESS_ON_CI("Xvfb is not available");
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
            SKIP_UNLESS_ON_CI("xdotool is not installed");
        InstallFirmware();
        m_trace = root + "trace.log";
    }

    // The window on COM7, its trace in m_trace.
    std::unique_ptr<Child> StartWindow() {
        std::vector<std::string> env = Environment();
        env.push_back("DISPLAY=" + m_x.display());
        return std::make_unique<Child>(exe, std::vector<std::string>{"/C7", "--trace", m_trace},
                                       env);
    }

    // The window's X id once it is shown; empty when it did not appear.
    std::string WindowId() {
        const std::string window =
            m_x.Run("timeout 20 xdotool search --sync --onlyvisible --name 'Firmware Update'");
        return window.substr(0, window.find('\n'));
    }

    // Finds the window and clicks the middle of Begin Update.
    bool ClickBeginUpdate() {
        const std::string id = WindowId();
        if (id.empty())
            return false;
        m_x.Run("xdotool mousemove --window " + id + " 574 615 click 1");
        return true;
    }

    XvfbServer m_x;
    std::string m_trace;
};

TEST_F(WindowSignalsX11, WaitingForTheBootLoaderItCancelsAndCloses) {
    REQUIRE_SIM();
    Sim sim({"--start-delay=-1"});
    MapPort(7, sim.path());
    auto program = StartWindow();
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(ClickBeginUpdate()) << "the window did not appear";
    const std::string armed = WaitForInFile(m_trace, " poll ", 20000);
    ASSERT_NE(armed.find(" poll "), std::string::npos) << armed;

    program->Signal(SIGHUP);
    EXPECT_EQ(program->Finish(10000), 0) << program->err();
    EXPECT_NE(program->err().find("kvrt-update: Interrupted: cancelling the update.\n"),
              std::string::npos)
        << program->err();
    EXPECT_TRUE(TempFolderGone()) << "page file or lock left behind";
    int simStatus = 0;
    EXPECT_NE(sim.Finish(&simStatus).find("[<W @38400]\n"), std::string::npos);
}

// The whole list of signals that would end or suspend it, each refused with one line.
TEST_F(WindowSignalsX11, DuringTheTransferItIsRefusedTheUpdateFinishesAndTheWindowStays) {
    REQUIRE_SIM();
    const std::vector<int> signals = testing_support::SignalsThatWouldEndIt();
    const std::string image = root + "received.bin";
    // Slow answers: the transfer lasts long enough to be signalled.
    Sim sim({"--exit-on-complete", "--linger=200", "--reply-delay=250", "--no-poll-answer",
             "--start-delay=4000", "--image=" + image});
    MapPort(7, sim.path());
    auto program = StartWindow();
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(ClickBeginUpdate()) << "the window did not appear";
    const std::string begun = WaitForInFile(m_trace, "page 1 of 16: number", 30000);
    ASSERT_NE(begun.find("page 1 of 16: number"), std::string::npos) << begun;

    for (int sig : signals)
        program->Signal(sig);
    // Ctrl-Z in the terminal it was started from, once the window has seen the transfer.
    ASSERT_NE(WaitForInFile(m_trace, "page 3 of 16: number", 30000).find("page 3 of 16: number"),
              std::string::npos);
    for (int sig : {SIGTSTP, SIGTTIN, SIGTTOU})
        program->Signal(sig);
    const std::string done = WaitForInFile(m_trace, " summary: ", 30000);
    EXPECT_NE(done.find(" summary: update complete"), std::string::npos) << done;
    int simStatus = -1;
    sim.Finish(&simStatus, false);
    EXPECT_TRUE(ReadFile(image) == Firmware()) << "the module did not get the firmware";
    // The window stays with its result for the operator to see.
    EXPECT_TRUE(program->RunningAfter(1000)) << "the window closed";
    const std::string& err = program->err();
    EXPECT_NE(err.find(kRefusal), std::string::npos) << err;
    EXPECT_NE(err.find("kvrt-update: Suspend ignored: the firmware transfer is under way"),
              std::string::npos)
        << err;
    for (int sig : signals) {
        if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP || sig == SIGPIPE || sig == SIGXFSZ)
            continue;  // interrupts, said above; write errors, never a threat
        const std::string said = "kvrt-update: Signal " + testing_support::SignalName(sig) + " ";
        const size_t at = err.find(said);
        EXPECT_NE(at, std::string::npos) << said << "is not said\n" << err;
        EXPECT_EQ(err.find(said, at + 1), std::string::npos) << said << "is said twice";
    }
}

// ---- A display that goes away ------------------------------------------------------------

// The X server ends (a logout) while the pages go out: the transfer finishes without the
// window, its result goes to standard error, and nothing of the run is left behind.
TEST_F(WindowSignalsX11, TheDisplayGoingAwayMidTransferLetsTheTransferFinish) {
    REQUIRE_SIM();
    const std::string image = root + "received.bin";
    Sim sim({"--exit-on-complete", "--linger=200", "--reply-delay=100", "--image=" + image});
    MapPort(7, sim.path());
    auto program = StartWindow();
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(ClickBeginUpdate()) << "the window did not appear";
    const std::string begun = WaitForInFile(m_trace, "page 3 of 16: number", 30000);
    ASSERT_NE(begun.find("page 3 of 16: number"), std::string::npos) << begun;

    m_x.Stop();
    EXPECT_EQ(program->Finish(30000), 0) << program->err();
    int simStatus = -1;
    sim.Finish(&simStatus, false);
    EXPECT_TRUE(ReadFile(image) == Firmware()) << "the module did not get the whole firmware";
    EXPECT_NE(ReadFile(m_trace).find(" summary: update complete"), std::string::npos);
    EXPECT_NE(program->err().find("[Firmware Update Complete]\nThe Pellicon ATZB Mobile Module "
                                  "firmware has been successfully updated.     \n"),
              std::string::npos)
        << program->err();
    EXPECT_TRUE(TempFolderGone()) << "page file or lock left behind";
}

// Idle, or waiting for the boot loader (cancelled as Cancel Update does): the port, its lock
// and the temporary folder are given back, and the status says what became of the update.
TEST_F(WindowSignalsX11, TheDisplayGoingAwayOtherwiseReleasesEverything) {
    REQUIRE_SIM();
    struct Case {
        const char* name;
        bool waiting;     // Begin Update pressed, the module silent
        bool killClient;  // xdotool windowkill; else the server ends
        int status;
    };
    const Case cases[] = {
        {"idle, the server ends", false, false, 1},
        {"waiting, the connection is closed", true, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XvfbServer x;
        ASSERT_FALSE(x.display().empty());
        m_x.Stop();
        Sim sim({"--start-delay=-1"});
        MapPort(7, sim.path());
        std::vector<std::string> env = Environment();
        env.push_back("DISPLAY=" + x.display());
        Child program(exe, {"/C7", "--trace", m_trace}, env);
        const std::string window =
            x.Run("timeout 20 xdotool search --sync --onlyvisible --name 'Firmware Update'");
        const std::string id = window.substr(0, window.find('\n'));
        ASSERT_FALSE(id.empty()) << "the window did not appear";
        if (c.waiting) {
            x.Run("xdotool mousemove --window " + id + " 574 615 click 1");
            const std::string armed = WaitForInFile(m_trace, " poll ", 20000);
            ASSERT_NE(armed.find(" poll "), std::string::npos) << armed;
        } else {
            ASSERT_TRUE(WaitForTempFolder(10000));
        }
        if (c.killClient)
            x.Run("xdotool windowkill " + id);
        else
            x.Stop();
        EXPECT_EQ(program.Finish(30000), c.status) << program.err();
        EXPECT_TRUE(TempFolderGone()) << "page file or lock left behind";
        int simStatus = 0;
        const std::string base = sim.Finish(&simStatus);
        if (c.waiting) {
            EXPECT_NE(program.err().find("kvrt-update: The display has gone away: cancelling the "
                                         "update.\n"),
                      std::string::npos)
                << program.err();
            EXPECT_NE(base.find("[<W @38400]\n"), std::string::npos) << base;
        }
    }
}

}  // namespace
