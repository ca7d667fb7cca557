// The real program's window on a real X server, clicked as an operator clicks it (xdotool):
// a double-click on Begin Update starts one update and does not cancel it.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "CommandLineRig.h"
#include "RequiredOnCi.h"
#include "XvfbServer.h"

namespace {

using namespace command_line_rig;

class DoubleClick : public CommandLine {};

TEST_F(DoubleClick, OnBeginUpdateStartsOneUpdateAndDoesNotCancelIt) {
    XvfbServer x;
    if (x.display().empty())
        SKIP_UNLESS_ON_CI("Xvfb is not available");
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        SKIP_UNLESS_ON_CI("xdotool is not installed");

    InstallFirmware();
    const std::string trace = root + "trace.log";
    std::vector<std::string> env = Environment();
    env.push_back("DISPLAY=" + x.display());
    Child program(exe, {"--simulate", "--trace", trace}, env);
    ASSERT_TRUE(program.started());

    const std::string window =
        x.Run("timeout 20 xdotool search --sync --onlyvisible --name 'Firmware Update'");
    ASSERT_FALSE(window.empty()) << "the window did not appear";
    const std::string id = window.substr(0, window.find('\n'));
    // The middle of Begin Update (window pixels 499..649 x 604..627); the second click comes
    // while the Base is being set up.
    x.Run("xdotool mousemove --window " + id + " 574 615 click --repeat 2 --delay 150 1");

    std::string log;
    const auto start = std::chrono::steady_clock::now();
    while (log.find(" summary: ") == std::string::npos &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        log = ReadFile(trace);
    }
    EXPECT_NE(log.find(" summary: update complete; 16 pages sent"), std::string::npos) << log;
    size_t setUps = 0;
    for (size_t at = log.find("Base set-up: radio mode"); at != std::string::npos;
         at = log.find("Base set-up: radio mode", at + 1))
        ++setUps;
    EXPECT_EQ(setUps, 1u) << log;
    program.Signal(SIGTERM);
}

}  // namespace
