// The real kvrt-update executable run from the command line, as a production script runs it,
// against kvrt-sim (or its own simulated module) on a pseudo-terminal.

#include <sys/stat.h>

#include <memory>

#include "CommandLineRig.h"
#include "Sha256Hex.h"

namespace {

using namespace command_line_rig;
// The headless run is checked against the simulator from three sides: what the simulated module
// received, what the program printed on a pipe, and what the trace file recorded.
TEST_F(CommandLine, HeadlessUpdateAgainstKvrtSimExitsZeroAndTracesTheLine) {
    REQUIRE_SIM();
    InstallFirmware();
    const std::string image = root + "received.bin";
    // The simulator ends by itself once the update is complete and keeps the bytes it received in
    // image. Finish can then wait for its exit, and the image can be compared with Firmware().
    Sim sim({"--exit-on-complete", "--linger=200", "--image=" + image});
    // rfind with position 0 is a starts-with test: the simulator's device must be a
    // pseudo-terminal under /dev/pts.
    ASSERT_EQ(sim.path().rfind("/dev/pts/", 0), 0u) << sim.path();
    // COM7 is mapped to the simulator's device, so /C7 reaches it; the output then names both, as
    // "COM7 (device)".
    MapPort(7, sim.path());

    const std::string trace = root + "trace.log";
    // The status is expected to be 0; on failure both captured streams are printed to show why.
    EXPECT_EQ(Run({"--headless", "/C7", "--trace", trace}), 0) << out << err;
    int simStatus = -1;
    // The returned summary text is used only as the message when the simulator's status is not 0.
    const std::string summary = sim.Finish(&simStatus, false);
    EXPECT_EQ(simStatus, 0) << summary;
    EXPECT_EQ(ReadFile(image), Firmware());

    // On a pipe: plain lines, the result verbatim at the end.
    EXPECT_FALSE(HasControlCharacters(out)) << out;
    EXPECT_NE(out.find("Using serial port COM7 (" + sim.path() + ")\n"), std::string::npos) << out;
    // The trace header below gives the firmware as 4096 bytes, so 16 pages means 4096 / 16 = 256
    // bytes a page.
    EXPECT_NE(out.find("Page 16 of 16  100%"), std::string::npos) << out;
    // BeforeSummary takes off the final summary line, so the success box must be the last thing
    // printed before it.
    EXPECT_TRUE(EndsWith(BeforeSummary(out), kSuccessBox)) << out;
    const std::string sha256 = Sha256Hex(Firmware());
    // The summary line is matched from result= up to time= only, because the elapsed time differs
    // from run to run.
    const std::string summaryLine = SummaryLine(out);
    EXPECT_NE(summaryLine.find(
                  " result=updated exit=0 reason=none retry=none device=" + sim.path() +
                  " com=COM7 firmware=2.32 sha256=" + sha256 + " pages=16/16 resends=0 time="),
              std::string::npos)
        << summaryLine;
    // A successful run writes nothing at all to standard error.
    EXPECT_EQ(err, "");

    // The header names the program, the port (as mapped, and the device it resolves to) and
    // the firmware with its hash.
    const std::string log = ReadFile(trace);
    // Only the prefix is compared, since the start time that follows changes with every run.
    EXPECT_EQ(log.rfind("# kvrt-update 2.0.0.60 serial trace, started ", 0), 0u) << log;
    EXPECT_NE(log.find("\n# port: COM7, " + sim.path() + "\n"), std::string::npos) << log;
    EXPECT_NE(
        log.find("\n# firmware: module.bin, version 2.32, 4096 bytes, sha256 " + sha256 + "\n"),
        std::string::npos)
        << log;
    // Each fragment is only looked for, not checked in order. The leading space anchors it on the
    // port name, and whatever comes before that on the line is not matched.
    for (const char* expected : {
             " COM7 open\n",
             " COM7 TX 38400 8N1 Base set-up: radio mode  3C 3C 52 53 3C 23 43 31 34 "
             "\"<<RS<#C14\"\n",
             " COM7 TX 38400 8N1 poll  frame 1: C0\n",
             " COM7 RX 38400 8N1 start byte  D0 \"\\xd0\"\n",
             " COM7 RX 38400 8N1 version reply  50 4C 2D 51 52 54 2D 32 2E 33 31 0D "
             "\"PL-QRT-2.31\\r\"\n",
             " COM7 TX 38400 8N1 page 16 of 16: checksum ",
             " COM7 TX 38400 8N1 end marker  frame 2: FF FF\n",
             " COM7 TX 38400 8N1 Base shut-down  3C 57 \"<W\"\n",
             " COM7 close\n",
         }) {
        // The page-16 fragment stops at "checksum ", so the checksum value itself is not asserted.
        EXPECT_NE(log.find(expected), std::string::npos) << expected;
    }
    // The last line sums the session up.
    ASSERT_GE(log.size(), 2u);
    // The log ends with '\n', so searching back from size-2 skips that final newline and finds the
    // one before the last line. For "a\nbc\n" (size 5), rfind('\n', 3) is 1, and substr(2) is
    // "bc\n". The ASSERT_GE above keeps size-2 from wrapping around.
    const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
    EXPECT_NE(last.find(" COM7 summary: update complete; 16 pages sent, 0 resends, 0 time-outs, "),
              std::string::npos)
        << log;
}

TEST_F(CommandLine, FailedUpdateExitsOne) {
    REQUIRE_SIM();
    InstallFirmware();
    // With the simulator's reply changed by --reply-byte, the update begins but must fail. That
    // gives exit 1, as opposed to 2 for an update that never began.
    Sim sim({"--reply-byte=2:?"});
    MapPort(7, sim.path());
    // The dash form -C7 is accepted as well as /C7.
    EXPECT_EQ(Run({"--headless", "-C7"}), 1) << out << err;
    EXPECT_NE(out.find("Firmware update failed\n[Firmware Update Error]\nInvalid ready response "
                       "from the Pellicon ATZB Mobile Module.     \n"),
              std::string::npos)
        << out;
    // A failed run must not also show the success box.
    EXPECT_EQ(out.find(kSuccessBox), std::string::npos);
}

TEST_F(CommandLine, UpdatesThatCannotBeginExitTwo) {
    // A regular file where the port should be: it exists, so it is offered, but it is no
    // serial device.
    std::ofstream(root + "not-a-tty") << "x";
    MapPort(7, root + "not-a-tty");
    // This run comes before InstallFirmware, so the description file is missing and Begin Update
    // stays disabled; that alone gives exit 2.
    EXPECT_EQ(Run({"--headless", "/C7"}), 2) << out << err;
    EXPECT_NE(out.find("[Pellicon ATZB Mobile Module Update]\nUnable to open the firmware "
                       "description file:"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Begin Update is disabled"), std::string::npos) << out;

    // With the firmware in place, the run gets as far as opening COM7 and is refused there,
    // because the mapped path is a regular file.
    InstallFirmware();
    EXPECT_EQ(Run({"--headless", "/C7"}), 2) << out << err;
    EXPECT_NE(out.find("[Firmware Update Error]\nUnable to open serial port COM7     \n\nCOM7 (" +
                       root + "not-a-tty) is not a serial device."),
              std::string::npos)
        << out;
}

TEST_F(CommandLine, WaitTimeoutWithASilentDeviceCancelsAndExitsThree) {
    REQUIRE_SIM();
    InstallFirmware();
    // A start delay of -1 keeps the simulated module silent, so the program waits for a boot
    // loader that never answers.
    Sim sim({"--start-delay=-1"});
    MapPort(7, sim.path());
    const auto start = Clock::now();
    // The wait time-out of 1 s turns the silence into a cancellation with exit 3.
    EXPECT_EQ(Run({"--headless", "/C7", "--wait-timeout", "1"}), 3) << out << err;
    // The 8000 ms bound allows generous room above the 1 s time-out for cancelling and closing the
    // port.
    EXPECT_LT(MsSince(start), 8000);
    EXPECT_NE(out.find("No boot loader within 1 s: cancelling the update.\n"), std::string::npos)
        << out;
    int simStatus = 0;
    const std::string summary = sim.Finish(&simStatus);
    // The Base heard the closing command last.
    EXPECT_NE(summary.find("[<<RS<#C14 @38400] [<W @38400]\n"), std::string::npos) << summary;
    // Nothing may remain in the run folder after a cancellation.
    EXPECT_TRUE(fs::is_empty(root + "run/kvrt-update")) << "page file or folder left behind";
}

TEST_F(CommandLine, CtrlCWhileWaitingCancelsAndExitsThree) {
    REQUIRE_SIM();
    // ASSERT_NO_FATAL_FAILURE stops this test as soon as the fixture helper has a fatal failure of
    // its own.
    ASSERT_NO_FATAL_FAILURE(SignalWhileWaitingCancels(SIGINT));
}

TEST_F(CommandLine, SimulatedModuleRunsAWholeUpdateWithoutTouchingTheSettings) {
    InstallFirmware();
    // The settings name COM9. A simulated run must neither use nor rewrite that line, as the
    // byte-for-byte check at the end shows.
    std::ofstream(SettingsFile()) << "[Settings]\nComPort=9\n";
    EXPECT_EQ(Run({"--simulate", "--headless"}), 0) << out << err;
    EXPECT_EQ(out.rfind("Simulated Pellicon Base with a Mobile Module on COM", 0), 0u) << out;
    EXPECT_NE(out.find("Firmware version  =  2.32\n"), std::string::npos) << out;
    EXPECT_TRUE(EndsWith(BeforeSummary(out), kSuccessBox)) << out;
    EXPECT_EQ(ReadFile(SettingsFile()), "[Settings]\nComPort=9\n");
}

// Three copies started together from one program folder, each on its own module: none
// disturbs another, and the settings file they share keeps the operator's lines.
TEST_F(CommandLine, ThreeCopiesFromOneFolderUpdateThreeModulesAtOnce) {
    REQUIRE_SIM();
    InstallFirmware();
    // The comment line stands for an operator's own text. The prefix check after the runs proves
    // it survives all three saves.
    const std::string map = "[Ports]\n# three jigs\n";
    std::string settings = map;
    std::vector<std::unique_ptr<Sim>> sims;
    for (int i = 0; i < 3; ++i) {
        const std::string image = root + "received" + std::to_string(i) + ".bin";
        sims.push_back(std::make_unique<Sim>(
            std::vector<std::string>{"--exit-on-complete", "--linger=200", "--image=" + image}));
        ASSERT_EQ(sims.back()->path().rfind("/dev/pts/", 0), 0u);
        // The three simulators become COM7, COM8 and COM9, one mapping line each.
        settings += "COM" + std::to_string(7 + i) + "=" + sims.back()->path() + "\n";
    }
    std::ofstream(SettingsFile()) << settings;

    std::vector<std::unique_ptr<Child>> copies;
    for (int i = 0; i < 3; ++i)
        copies.push_back(Start({"--headless", "/C" + std::to_string(7 + i)}));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Copies are finished in order, each with its own time-out. SCOPED_TRACE tells which index
        // failed.
        EXPECT_EQ(copies[i]->Finish(kRunTimeoutMs), 0) << copies[i]->out() << copies[i]->err();
        EXPECT_EQ(copies[i]->err(), "");
        int simStatus = -1;
        const std::string summary = sims[i]->Finish(&simStatus, false);
        EXPECT_EQ(simStatus, 0) << summary;
        EXPECT_EQ(ReadFile(root + "received" + std::to_string(i) + ".bin"), Firmware());
    }
    const std::string saved = ReadFile(SettingsFile());
    // What was written before the runs must still open the file unchanged: the copies may only
    // append.
    EXPECT_EQ(saved.substr(0, settings.size()), settings);
    EXPECT_NE(saved.find("\n[Settings]\nComPort="), std::string::npos) << saved;
    // Numbers for this machine's own serial devices, given by all three at once: once each.
    const std::string numbers = "\n[PortNumbers]\n";
    // find equal to rfind means the section appears at most once. Both also return npos when it is
    // missing, so a missing section passes this check too.
    EXPECT_EQ(saved.find(numbers), saved.rfind(numbers)) << saved;
}

// An operator's file that may not be written: read as it is, the update goes on, and the
// save that cannot be done is said once.
TEST_F(CommandLine, AReadOnlySettingsFileIsReadAndTheFailedSaveReportedOnce) {
    REQUIRE_SIM();
    InstallFirmware();
    const std::string image = root + "received.bin";
    Sim sim({"--exit-on-complete", "--linger=200", "--image=" + image});
    const std::string text =
        "# bench 2\n[Ports]\n; the Base\nCOM7 = " + sim.path() + "\n[Settings]\nComPort=3\n";
    std::ofstream(SettingsFile()) << text;
    ::chmod(SettingsFile().c_str(), 0444);
    EXPECT_EQ(Run({"--headless", "/C7"}), 0) << out << err;
    // The failed save is reported on exactly one line, even though the run could try to save more
    // than once.
    EXPECT_EQ(err, "kvrt-update: the settings could not be saved to " + SettingsFile() +
                       " (it is read-only); the run goes on with them as they are\n");
    EXPECT_EQ(ReadFile(SettingsFile()), text);
    int simStatus = -1;
    // The simulator is waited for before its image is read, so the comparison sees the whole
    // received file.
    sim.Finish(&simStatus, false);
    EXPECT_EQ(ReadFile(image), Firmware());
}

TEST_F(CommandLine, FirmwareDirTakesTheFilesFromThatFolderInstead) {
    InstallFirmware("release/");
    // The firmware is installed under release/ only, so success proves the program did not read
    // its own folder.
    EXPECT_EQ(Run({"--simulate", "--headless", "--firmware-dir", root + "release"}), 0)
        << out << err;
    EXPECT_NE(out.find("Firmware version  =  2.32\n"), std::string::npos) << out;
    EXPECT_NE(out.find(kSuccessBox), std::string::npos) << out;

    // A folder without them is reported like the program's own folder, and the
    // demonstration's firmware does not step in.
    fs::create_directories(root + "empty");
    // The '=' form with a trailing slash is accepted, and the error below shows the joined path
    // without a doubled slash.
    EXPECT_EQ(Run({"--simulate", "--headless", "--firmware-dir=" + root + "empty/"}), 2) << out;
    EXPECT_NE(out.find("Unable to open the firmware description file:     \n     " + root +
                       "empty/Pellicon_ATZB_Mobile_Module.txt     \n"),
              std::string::npos)
        << out;
}

// Installed in a system folder, the program finds a release in the data folders, the
// operator's own first, and says where it looked when none holds one.
TEST_F(CommandLine, AReleaseIsTakenFromTheFirstDataFolderThatHoldsOne) {
    const std::string user = root + "data/kvrt-update/";
    // With no release in any folder, the run stops with exit 2 and names the user data folder in
    // the error.
    EXPECT_EQ(Run({"--headless"}), 2) << out;
    EXPECT_NE(out.find("Unable to open the firmware description file:     \n     " + user +
                       "Pellicon_ATZB_Mobile_Module.txt     \n"),
              std::string::npos)
        << out;
    // The four folders are searched in this order: the program's folder, the user's data folder,
    // then the two shared ones.
    EXPECT_NE(out.find("Firmware is looked for in " + root + "program/, then " + user + ", then " +
                       root + "share1/kvrt-update/, then " + root +
                       "share2/kvrt-update/: put Pellicon_ATZB_Mobile_Module.txt and its "
                       "firmware file into " +
                       user +
                       " or another of them, or name their folder with --firmware-dir "
                       "DIR.\n"),
              std::string::npos)
        << out;

    InstallFirmware("share2/kvrt-update/", "2.32");
    // A release in the last shared folder is found; exit 2 comes only from the missing port.
    EXPECT_EQ(Run({"--headless"}), 2) << out;  // no port: the firmware is all it gets to
    EXPECT_NE(out.find("Firmware version  =  2.32\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Unable to open"), std::string::npos) << out;

    // The operator's own comes first. (A whole update from a data folder: the package check.)
    InstallFirmware("data/kvrt-update/", "2.40");
    // Version 2.40 in the user folder wins over 2.32 in share2, which shows the user's folder is
    // searched first.
    EXPECT_EQ(Run({"--headless"}), 2) << out;
    EXPECT_NE(out.find("Firmware version  =  2.40\n"), std::string::npos) << out;
}

TEST_F(CommandLine, APortAskedForThatIsNotThereEndsTheRunBeforeAnythingIsSent) {
    REQUIRE_SIM();
    InstallFirmware();
    Sim sim({"--exit-on-complete"});
    MapPort(7, sim.path());
    const std::string trace = root + "trace.log";
    for (const char* choice : {"/C9", "-C8"}) {
        SCOPED_TRACE(choice);
        // /C0 is out of range and /c7 is lowercase, so both are ignored; only /C9 or -C8 counts,
        // and neither is mapped. The valid COM7 is deliberately not chosen.
        EXPECT_EQ(Run({"--headless", choice, "/C0", "/c7", "--trace", trace}), 2) << out << err;
        // choice + 2 skips "/C" or "-C": "/C9" gives "9".
        EXPECT_NE(out.find(std::string("The update cannot begin: COM") + (choice + 2) +
                           ", chosen on the command line, is not among the serial ports of "
                           "this machine. Nothing was sent. The serial ports are "),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("COM7 (" + sim.path() + ")"), std::string::npos) << out;
        EXPECT_EQ(out.find("Using serial port"), std::string::npos) << out;
        // No " open" line in the trace shows the port was never opened.
        EXPECT_EQ(ReadFile(trace).find(" open\n"), std::string::npos) << ReadFile(trace);
        // The choices that did not count are named.
        for (const char* ignored : {"/C0", "/c7"}) {
            EXPECT_NE(err.find(std::string("kvrt-update: ") + ignored +
                               " ignored: a port is chosen with /C<n> or -C<n>, n from 1 to 100\n"),
                      std::string::npos)
                << err;
        }
    }
    // Without a choice on the command line the run takes the stored one and says which.
    std::ofstream(SettingsFile()) << "[Settings]\nComPort=7\n\n[Ports]\nCOM7=" << sim.path()
                                  << "\n";
    // The stored ComPort=7 is used when no port is given on the command line.
    EXPECT_EQ(Run({"--headless"}), 0) << out << err;
    EXPECT_NE(out.find("Using serial port COM7 (" + sim.path() + ")\n"), std::string::npos) << out;
    EXPECT_EQ(err, "");
}

// Nobody sees the window's pre-selection of the first port: without a port named on the command
// line or saved by the last successful update, nothing is opened. The first port here is the
// simulated Base, so that a run that took it anyway reaches no real device.
TEST_F(CommandLine, WithoutANamedPortAHeadlessRunOpensNothing) {
    REQUIRE_SIM();
    InstallFirmware();
    Sim sim({"--start-delay=-1"});
    const std::string ports = "[Ports]\nCOM1=" + sim.path() + "\n";
    struct Case {
        const char* name;
        std::string settings;
        const char* says;
    };
    // A stored port that is gone and a stored port that is not a number are both refused, each
    // with its own wording.
    const Case cases[] = {
        {"nothing saved", ports, "no serial port was chosen"},
        {"the saved port is gone", "[Settings]\nComPort=3\n\n" + ports,
         "COM3, the port of the last successful update, is not among the serial ports"},
        {"the saved port is no number", "[Settings]\nComPort=one\n\n" + ports,
         "no serial port was chosen"},
    };
    const std::string trace = root + "trace.log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(SettingsFile()) << c.settings;
        EXPECT_EQ(Run({"--headless", "--trace", trace}), 2) << out << err;
        EXPECT_NE(out.find(std::string("The update cannot begin: ") + c.says), std::string::npos)
            << out;
        EXPECT_NE(out.find("Nothing was sent. The serial ports are COM1 (" + sim.path() + ")"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("choose the Base's with /C<n> or --port DEVICE.\n"), std::string::npos)
            << out;
        EXPECT_EQ(ReadFile(trace).find(" open\n"), std::string::npos) << ReadFile(trace);
        // The first listed port must not be saved as though it had been chosen.
        EXPECT_EQ(ReadFile(SettingsFile()).find("ComPort=1"), std::string::npos);
    }
    int simStatus = 0;
    // No "base commands: [" in the summary means the simulated Base received nothing.
    EXPECT_EQ(sim.Finish(&simStatus).find("base commands: ["), std::string::npos)
        << "the Base heard the program";
}

TEST_F(CommandLine, PortDeviceIsUsedForThisRunWithoutTouchingTheSettings) {
    REQUIRE_SIM();
    InstallFirmware();
    // COM3 maps to a path that does not exist. It still takes the number, so the --port device
    // must get another one.
    const std::string settings = "[Settings]\nComPort=3\n\n[Ports]\nCOM3=" + root + "gone\n";
    {
        Sim sim({"--exit-on-complete"});
        std::ofstream(SettingsFile()) << settings;
        // Not installed: the lowest free number, for this run only.
        EXPECT_EQ(Run({"--headless", "--port", sim.path()}), 0) << out << err;
        // (COM3 is taken by the [Ports] entry, whatever else this machine has.)
        EXPECT_NE(out.find("Using serial port COM"), std::string::npos) << out;
        // The number COM3 is already taken by the [Ports] entry, so the device must not be shown
        // under it.
        EXPECT_EQ(out.find("Using serial port COM3 "), std::string::npos) << out;
        EXPECT_NE(out.find(" (" + sim.path() + ", given with --port)\n"), std::string::npos) << out;
        EXPECT_EQ(ReadFile(SettingsFile()), settings);
    }
    {
        // Installed under COM12 and named by a link: COM12 it is.
        Sim sim({"--exit-on-complete"});
        std::ofstream(SettingsFile()) << "[Ports]\nCOM12=" << sim.path() << "\n";
        // The link resolves to the device installed as COM12. The output names that device and
        // number, not the link.
        fs::create_symlink(sim.path(), root + "by-id-link");
        EXPECT_EQ(Run({"--headless", "--port=" + root + "by-id-link"}), 0) << out << err;
        EXPECT_NE(out.find("Using serial port COM12 (" + sim.path() + ")\n"), std::string::npos)
            << out;
        // A device that was already mapped adds nothing to the settings.
        EXPECT_EQ(ReadFile(SettingsFile()), "[Ports]\nCOM12=" + sim.path() + "\n");
    }
}

TEST_F(CommandLine, PortDeviceIsOfferedUnderItsNumberInTheList) {
    REQUIRE_SIM();
    Sim sim({});
    std::ofstream(SettingsFile()) << "[Ports]\nCOM12=" << sim.path() << "\n";
    EXPECT_EQ(Run({"--list-ports", "--port", sim.path()}), 0) << err;
    EXPECT_NE(out.find("\nCOM12  " + sim.path()), std::string::npos) << out;
    // Once, under the number it has.
    EXPECT_EQ(out.find(sim.path()), out.rfind(sim.path())) << out;
    EXPECT_EQ(out.find("given with --port"), std::string::npos) << out;
}

TEST_F(CommandLine, AnEmptyFirmwareFileIsRefusedBeforeTheBaseIsSetUp) {
    REQUIRE_SIM();
    InstallFirmware();
    // Opening with trunc empties module.bin; the temporary stream closes at the end of the
    // statement.
    std::ofstream(root + "program/module.bin", std::ios::trunc);
    Sim sim({});
    MapPort(7, sim.path());
    const std::string trace = root + "trace.log";
    EXPECT_EQ(Run({"--headless", "/C7", "--trace", trace}), 2) << out << err;
    EXPECT_NE(out.find("[Firmware Update Error]\nThe firmware file is empty: there is nothing to "
                       "send to the Pellicon ATZB Mobile Module.     \n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Waiting for"), std::string::npos) << out;
    // No TX line in the trace: the empty file is refused before even the Base set-up is sent.
    EXPECT_EQ(ReadFile(trace).find(" TX "), std::string::npos) << ReadFile(trace);
}

TEST_F(CommandLine, ListsPortsAsTheWindowOffersThem) {
    std::ofstream(root + "device") << "x";
    // A regular file mapped to COM7 is still listed, since the list shows the mapped entries.
    MapPort(7, root + "device");
    EXPECT_EQ(Run({"--list-ports"}), 0) << err;
    EXPECT_EQ(out.rfind("Port  ", 0), 0u) << out;
    EXPECT_NE(out.find(" Device "), std::string::npos) << out;
    EXPECT_NE(out.find("COM7 "), std::string::npos) << out;
    EXPECT_NE(out.find(root + "device\n"), std::string::npos) << out;

    EXPECT_EQ(Run({"--simulate", "--list-ports"}), 0) << err;
    // The simulated Base appears on a pseudo-terminal device.
    EXPECT_NE(out.find(" /dev/pts/"), std::string::npos) << out;
    EXPECT_NE(out.find("Simulated Pellicon Base with a Mobile Module\n"), std::string::npos) << out;
}

// The settings file (here: its port map) follows the program file, not the name it was
// started under.
TEST_F(CommandLine, TheProgramFileNotTheNameItIsStartedUnderChoosesTheSettings) {
    std::ofstream(root + "device") << "x";
    MapPort(7, root + "device");
    const std::string link = root + "program/other-tool";
    // other-tool is a second name for the same program file.
    ASSERT_EQ(::symlink(exe.c_str(), link.c_str()), 0);
    const struct {
        const char* name;
        std::string path;
        std::optional<std::string> argv0;
    } cases[] = {
        {"through a symlink", link, std::nullopt},
        {"odd argv[0]", exe, std::string("/usr/bin/something.else")},
        {"empty argv[0]", exe, std::string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument sets argv[0]. Each case starts the program under a different name
        // while it still reads the same program file.
        Child child(c.path, {"--list-ports"}, Environment(), c.argv0);
        ASSERT_TRUE(child.started());
        EXPECT_EQ(child.Finish(kRunTimeoutMs), 0) << child.err();
        // COM7 in every listing shows each run read the one settings file that holds the mapping.
        EXPECT_NE(child.out().find("COM7 "), std::string::npos) << child.out();
    }
    std::vector<std::string> settingsFiles;
    for (const auto& entry : fs::directory_iterator(root + "config/Vornholt Systems"))
        settingsFiles.push_back(entry.path().filename().string());
    // The only file in the folder is kvrt-update.conf, so no run made a settings file named after
    // its argv[0] or link.
    EXPECT_EQ(settingsFiles, std::vector<std::string>{"kvrt-update.conf"});
}

// --quiet from the real program: what went wrong and the summary line, nothing else (no
// word of the simulated Base, no status line).
TEST_F(CommandLine, QuietLeavesWhatWentWrongAndTheSummaryLine) {
    InstallFirmware();
    // The hash of an unrelated string cannot match the firmware, so the check must refuse the
    // update.
    const std::string wrong = Sha256Hex("not the image");
    EXPECT_EQ(Run({"--simulate", "--headless", "-q", "--expect-sha256", wrong}), 2) << out << err;
    EXPECT_EQ(BeforeSummary(out).rfind("[Firmware Update Error]\nThe firmware file is not the "
                                       "image this update must send:",
                                       0),
              0u)
        << out;
    // --quiet drops the simulated Base's banner and the firmware version line.
    EXPECT_EQ(out.find("Simulated"), std::string::npos) << out;
    EXPECT_EQ(out.find("Firmware version"), std::string::npos) << out;
    EXPECT_NE(SummaryLine(out).find(" result=not-begun exit=2 reason=firmware-mismatch "),
              std::string::npos)
        << out;
}

TEST_F(CommandLine, CommandLinesItCannotActOnExitTwoWithAReason) {
    struct Case {
        std::vector<std::string> args;
        const char* why;
        // When reason is set, standard output must hold only the summary line with that reason.
        const char* reason;  // in the summary line of --headless; nullptr: nothing on stdout
    };
    // The escape character in the --port value comes back in the error as the text \x1B, not as a
    // raw control byte.
    const Case cases[] = {
        {{"--wait-timeout", "5"}, "--wait-timeout applies to --headless only", nullptr},
        {{"--headless", "--wait-timeout", "soon"}, "--wait-timeout: \"soon\" is not", "usage"},
        {{"--trace"}, "--trace needs a file name", nullptr},
        {{"--headless", "--trace", "/nonexistent-folder/x.log"},
         "cannot write the trace file",
         "trace-refused"},
        {{}, "no display to show the window on; use --headless", nullptr},
        {{"--headless", "--wait-timout", "5"},
         "unknown option --wait-timout; did you mean --wait-timeout?",
         "usage"},
        {{"--list-port"}, "unknown option --list-port; did you mean --list-ports?", nullptr},
        {{"--headless", "--wait-timeout", "0.0005"}, "from 0.001 to 86400", "usage"},
        {{"--headless", "--port", "/dev/null"},
         "--port: /dev/null is not a serial device",
         "port-not-serial"},
        {{"--headless", "--port", "/nonexistent/ttyUSB0"},
         "--port: /nonexistent/ttyUSB0 does not exist",
         "port-missing"},
        {{"--headless", "--port=/dev/ttyS0", "--simulate"}, "cannot be used together", "usage"},
        {{"--list-ports", "--port", "\x1b[2J"}, "--port: \\x1B[2J does not exist", nullptr},
        {{"--quiet"}, "--quiet applies to --headless only", nullptr},
        {{"--headless", "--expect-sha256", "abc"}, "is not a SHA-256", "usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // Every case ends with exit 2, and the matching message is expected on standard error.
        EXPECT_EQ(Run(c.args), 2);
        EXPECT_NE(err.find(c.why), std::string::npos) << err;
        if (!c.reason) {
            EXPECT_EQ(out, "");
            continue;
        }
        // One line, the summary, and nothing before it.
        EXPECT_EQ(BeforeSummary(out), "") << out;
        // Each refused command line reports that nothing began and that it must be fixed before a
        // retry.
        EXPECT_NE(out.find(std::string(" result=not-begun exit=2 reason=") + c.reason +
                           " retry=fix-first "),
                  std::string::npos)
            << out;
    }
    // Both spellings print the same single version line and exit 0.
    for (const char* version : {"--version", "-V"}) {
        EXPECT_EQ(Run({version}), 0);
        EXPECT_EQ(out, "kvrt-update 2.0.0.60 (Firmware update utility)\n");
    }
    EXPECT_EQ(Run({"-h"}), 0);
    EXPECT_EQ(out.rfind("Usage: kvrt-update ", 0), 0u) << out;
}

}  // namespace
