// The real executable refuses, before it waits for the module, an update that cannot
// succeed; and what it prints from files never acts on the terminal.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "CommandLineRig.h"

namespace {

using namespace command_line_rig;

// Each case runs the real executable headless on COM7 against a simulator and passes only if it
// exits with 2, prints the case's message and never prints "Waiting for", so the refusal comes
// before any wait.
TEST_F(CommandLine, FailedBeginUpdatesExitTwoWithoutWaiting) {
    REQUIRE_SIM();
    struct Case {
        const char* name;
        long long firmwareBytes;
        bool tempFolder;
        const char* shown;
    };
    // 65536 pages of 256 bytes makes 16,777,216 bytes; the second case keeps the normal size so
    // that only the missing folder can fail.
    const Case cases[] = {
        {"firmware too large (65536 pages)", 65536LL * 256, true,
         "[Firmware Update Error]\nThe firmware file is too large"},
        {"no temporary folder", kFirmwareBytes, false,
         "Unable to create the temporary firmware file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallFirmware();
        // truncate sets module.bin to the case's size without rewriting its content.
        ASSERT_EQ(::truncate((root + "program/module.bin").c_str(), c.firmwareBytes), 0);
        Sim sim({});
        MapPort(7, sim.path());
        std::vector<std::string> env = Environment();
        if (!c.tempFolder) {
            // Where the private folder would go, files stand: none can be made.
            std::ofstream(root + "not-a-folder") << "x";
            // Existing entries are renamed rather than erased, so the two pushed below are the
            // only XDG_RUNTIME_DIR and TMPDIR the child sees.
            for (auto& e : env) {
                if (e.rfind("XDG_RUNTIME_DIR=", 0) == 0 || e.rfind("TMPDIR=", 0) == 0)
                    e = "UNUSED=";
            }
            env.push_back("XDG_RUNTIME_DIR=" + root + "not-a-folder");
            env.push_back("TMPDIR=" + root + "not-a-folder");
        }
        Child child(exe, {"--headless", "/C7"}, env);
        EXPECT_EQ(child.Finish(kRunTimeoutMs), 2) << child.out() << child.err();
        EXPECT_NE(child.out().find(c.shown), std::string::npos) << child.out();
        EXPECT_EQ(child.out().find("Waiting for"), std::string::npos) << child.out();
    }
}

TEST_F(CommandLine, ABaseThatVanishesDuringItsSetUpEndsTheRunBeforeAnyWait) {
    REQUIRE_SIM();
    InstallFirmware();
    auto sim = std::make_unique<Sim>(std::vector<std::string>{});
    const std::string path = sim->path();
    MapPort(7, path);
    auto child = Start({"--headless", "/C7"});
    // Waiting for this line first places the Base's loss inside the set-up, after the port is
    // already in use.
    ASSERT_TRUE(child->WaitForOutput("Using serial port COM7", 10000)) << child->out();
    // The set-up takes about two seconds; the Base goes away early in it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int simStatus = 0;
    // Ending the simulator here is what makes the Base vanish; its exit status is not checked.
    sim->Finish(&simStatus);
    EXPECT_EQ(child->Finish(kRunTimeoutMs), 2) << child->out() << child->err();
    EXPECT_NE(child->out().find("The update cannot begin: the connection to serial port COM7 "
                                "was lost while the Base was being set up.\n"),
              std::string::npos)
        << child->out();
    EXPECT_EQ(child->out().find("Waiting for"), std::string::npos) << child->out();
}

TEST_F(CommandLine, ControlCharactersFromFilesAreShownNotSent) {
    // The version line carries a title-setting OSC sequence, BEL and a carriage return, and the
    // module name an erase-screen CSI, so the output must show these escaped, with ESC as \x1B,
    // and never emit them raw.
    std::ofstream(root + "program/Pellicon_ATZB_Mobile_Module.txt")
        << "2.32\x1b]0;title\x07\rX\nmod\x1b[2Jule.bin\n";
    EXPECT_EQ(Run({"--headless"}), 2) << out << err;
    EXPECT_FALSE(HasControlCharacters(out)) << out;
    EXPECT_NE(out.find("mod\\x1B[2Jule.bin"), std::string::npos) << out;
}

}  // namespace
