/*
 * Drives the update window without a screen through CHeadlessRunner, against a simulated Base and
 * module on a virtual serial line, and checks exit statuses, console text, JSON event streams and
 * run records. Each test uses a Rig, either as the fixture or as a fresh local per case. It
 * arranges a failure through sim options, clock-scheduled actions, port refusals or file edits,
 * calls RunUpdate, then inspects the captured output, the line's event log and what the simulated
 * module's loader received. Virtual time is shared: the module runs on the VirtualClock directly,
 * while the program reads it through a StallingClock that a test can make pause. Station tests run
 * several modules in one run and compare each module's record with the closing summary.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "JsonLines.h"
#include "MainWindowTestPlatform.h"
#include "StallingClock.h"
#include "headless/HeadlessRunner.h"
#include "headless/RunPort.h"
#include "headless/RunRecord.h"
#include "platform/clock/WallClock.h"
#include "platform/output/StreamOutputSink.h"
#include "platform/serial/VirtualSerialLine.h"
#include "platform/settings/MemorySettingsStore.h"
#include "sim/SimModule.h"
#include "sim/SimVirtualLink.h"
#include "ui/KVRT_UpdateDlg.h"

namespace {

// The port number the Rig registers on the virtual line and lists as COM5. The command line asks
// for it by default, and the station and failure expectations refer to it as 5.
constexpr int kPort = 5;
// Size of the release image Firmware() produces and writes as module.bin. The tests expect it to
// go out as 16 pages, so 256 bytes per page, and the JSON records report it as the firmware's
// bytes.
constexpr int kFirmwareBytes = 4096;
// The wall clock when the run began: 2026-01-01 00:00:00 UTC.
constexpr int64_t kWallStart = 1767225600000;
// The completion box as printed on the console: the caption in brackets, then the text with its
// trailing spaces. A successful run must end with it right before its summary line, and a failing
// one must never contain it.
const std::string kSuccessBox =
    "[Firmware Update Complete]\n"
    "The Pellicon ATZB Mobile Module firmware has been successfully updated.     \n";

// A fresh temporary directory for one Rig, deleted with everything in it when the Folder goes out
// of scope, so each case starts from empty program and temp folders.
class Folder {
  public:
    Folder() {
        // mkdtemp replaces the trailing XXXXXX of the template in place, which is why the template
        // is a mutable std::string and not a literal.
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "kvrt-headless-XXXXXX").string();
        // A failed mkdtemp throws, so a Rig is never built without its folders.
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        // Kept with a trailing slash so that callers can append file names directly, as in
        // program.path() + "module.bin".
        m_path = tmpl + "/";
    }
    // remove_all takes the folder together with everything a run left in it.
    ~Folder() { std::filesystem::remove_all(m_path); }
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

// A deterministic image whose byte i is (i * 13 + 1) mod 256: byte 0 is 1, byte 1 is 14, and byte
// 20 is 261 mod 256 = 5. Every call gives the same bytes, so tests compare what the module
// received against a fresh call.
std::vector<uint8_t> Firmware() {
    std::vector<uint8_t> image(kFirmwareBytes);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 13 + 1);
    return image;
}

// Lower-case hex SHA-256 of the bytes, as Qt's toHex writes it. Tests use it both for the record's
// sha256 field and as an --expect-sha256 pin.
std::string Sha256(const std::vector<uint8_t>& bytes) {
    return QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Upper-cases ASCII letters. The cast to unsigned char keeps toupper defined for bytes above 127.
std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The last line of a text, without its line feed.
std::string LastLine(const std::string& text) {
    // Ignores one trailing line feed. For "a\nbc\n" (size 5) end is 4, so both the search and the
    // result stop before the final newline.
    const size_t end = text.size() - (text.empty() || text.back() != '\n' ? 0 : 1);
    // Searching back from end - 1 finds the feed before the last line: position 1 in the example,
    // which gives start 2 and the two characters "bc". With no feed, npos makes everything up to
    // end the last line, and an empty text gives an empty string.
    const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1));
}

// Returns false when the tail is longer than the bytes, so the iterator arithmetic below never
// goes before begin(). Tests use it to see that a run's last write was the Base's close command
// "<W".
bool EndsWith(const std::vector<uint8_t>& bytes, const std::string& tail) {
    return bytes.size() >= tail.size() &&
           std::equal(tail.begin(), tail.end(), bytes.end() - static_cast<long>(tail.size()));
}

// The main window on the headless host against the simulated Base and module, all on one
// virtual clock, with a program folder that holds a 4 KiB firmware.
struct Rig {
    // Sets up a release that RunUpdate can send: one virtual port, one listed port, a description
    // file naming the firmware file, and the image itself.
    Rig() {
        // The device actually opened is /dev/ttyV5, while the port list names /dev/ttyFAKE5. The
        // JSON records report them separately as device_resolved and device.
        line.AddPort(kPort, "/dev/ttyV5");
        ports.ports = std::vector<plat::PortEntry>{{"COM5", "/dev/ttyFAKE5", "Test Base"}};
        // The description holds the firmware version on its first line and the firmware file name
        // on its second. Tests that remove or rewrite this file rely on that order.
        std::ofstream(program.path() + "Pellicon_ATZB_Mobile_Module.txt") << "2.31\nmodule.bin\n";
        const std::vector<uint8_t> image = Firmware();
        std::ofstream(program.path() + "module.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<long>(image.size()));
        // With these options the module enters its boot loader 3 s after power-on. A negative
        // delay, used in several cases, leaves it silent.
        simOptions.startDelayMs = 3000;
    }

    // Runs one whole update or station on a new window and a fresh simulated module, and returns
    // the runner's exit status. It leaves the run's record, and its station record if there is
    // one, in the Rig for the test to inspect. Fields set before the call shape the run, while the
    // line, the clock and the output keep whatever earlier calls left in them.
    int RunUpdate(CHeadlessRunner::Options options = {}) {
        // The port is decided from the command-line port, the ComPort setting saved by a
        // successful update (-1 when none is stored), and the port list as it stood when the
        // choice was made.
        options.port =
            CRunPort::ForHeadless(cmdLinePort, settings.GetProfileInt("Settings", "ComPort", -1),
                                  portsWhenChosen ? *portsWhenChosen : ports.ports);
        link.reset();  // one device on the line at a time
        // A non-empty modules list makes one SimModule that plays those modules one after another,
        // as a station needs. Otherwise a single module is built from simOptions.
        module = modules.empty() ? std::make_unique<sim::SimModule>(simOptions)
                                 : std::make_unique<sim::SimModule>(modules);
        // Powering the link on starts the module on the shared clock, so startDelayMs counts from
        // here.
        link = std::make_unique<sim::SimVirtualLink>(line, *module);
        link->PowerOn();
        // The window reads its program folder, temp folder and pin from these public members, so
        // they are set before the runner drives it.
        CKVRT_UpdateDlg window(platform, cmdLinePort);
        window.m_strProgramDir = program.path();
        window.m_strTempDir = tempDir;
        window.m_strExpectedSha256 = expectedSha256;
        // What the program knows before the window starts, as it learns it.
        options.record.Start(appClock.GetTickCount(), kWallStart);
        // The release as found in the program folder. The record starts from it, and the pin is
        // added next.
        options.record.firmware = CRunRecord::ReleaseFirmware(program.path());
        options.record.firmware.expectedSha256 = expectedSha256;
        // Output goes to the Rig's sink, and the runner reads time through appClock, so stalls
        // there reach the program but not the module.
        CHeadlessRunner runner(appClock, sink, std::move(options));
        const int status = runner.Run(window);
        // Copied out after Run so that a test can inspect them once the runner is gone. station
        // keeps what an earlier station run left when this run has none.
        record = runner.Record();
        if (runner.StationRecord())
            station = *runner.StationRecord();
        return status;
    }

    // Truncates first, so a shorter image fully replaces the old one. Used for the empty file and
    // for swaps scheduled during a run.
    void WriteFirmware(const std::vector<uint8_t>& image) {
        std::ofstream(program.path() + "module.bin", std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<long>(image.size()));
    }

    // True when the window's page file is still in tempDir after a run. With no tempDir it reports
    // false, since nothing could have been written there.
    bool PageFileLeft() const {
        return !tempDir.empty() && std::filesystem::exists(tempDir + "Hex.tmp");
    }

    // Virtual time of the first write that carries these bytes, or -1.
    int64_t WriteTime(const std::string& bytes) const {
        // Scans the line's log in order and returns the first write whose bytes equal the text
        // exactly; a write that only contains the text does not match.
        for (const auto& e : line.events()) {
            if (e.kind == plat::VirtualSerialLine::Event::Write &&
                std::string(e.bytes.begin(), e.bytes.end()) == bytes)
                return static_cast<int64_t>(e.time);
        }
        return -1;
    }

    // An interrupt that arrives once, when `when` first holds.
    std::function<bool()> InterruptOnceWhen(std::function<bool()> when) {
        // The returned callable keeps its own given flag. It answers true on the first call where
        // when() holds, and false on every call after that, however often the runner polls it.
        return [when = std::move(when), given = false]() mutable {
            if (given || !when())
                return false;
            given = true;
            return true;
        };
    }

    // The single source of virtual time: the module, the line and scheduled actions all run on it,
    // and Elapsed() gives the run's whole time for the summary and JSON expectations.
    plat::VirtualClock clock;
    // The program's view of time, which a test may suspend; the module runs on `clock`.
    testing_support::StallingClock appClock{clock};
    // Logs every open, format change and write with its virtual time; WriteTime and SetUps read
    // that log back.
    plat::VirtualSerialLine line{clock};
    testing_support::FixedPortList ports;
    // Held in memory only, so a saved ComPort lasts as long as the Rig. Tests write values into it
    // to stand for an earlier successful update.
    plat::MemorySettingsStore settings;
    testing_support::RecordingWindowPoster windows;
    // Declared after appClock, line, ports, settings and windows because members are constructed
    // in declaration order, and the platform is built from them.
    plat::Platform platform{appClock, line, ports, settings, windows};
    Folder program;
    Folder temp;
    // Copied from temp once temp has been built. A case that clears it makes the page file
    // impossible to create.
    std::string tempDir = temp.path();
    sim::SimOptions simOptions;
    // Modules one after another (for a station); empty: one module of simOptions.
    std::vector<sim::SimOptions> modules;
    // Recreated by each RunUpdate; the link is reset before the module is replaced.
    std::unique_ptr<sim::SimModule> module;
    std::unique_ptr<sim::SimVirtualLink> link;
    std::ostringstream out;
    // Writes into out. Its readerBusy flag stands for a reader that is not keeping up.
    plat::StreamOutputSink sink{out};
    // /C on the command line; -1 for none.
    int cmdLinePort = kPort;
    // The port list as it was when the run's port was chosen, when not as the window sees it.
    std::optional<std::vector<plat::PortEntry>> portsWhenChosen;
    // --expect-sha256; empty: none.
    std::string expectedSha256;
    // Of the last run.
    CRunRecord record;
    // Set only by runs made with station options.
    std::optional<CStationRecord> station;
};

// The fixture is itself a Rig, so single-run tests use its members directly, while table-driven
// tests make a fresh local Rig for each case.
class HeadlessRun : public ::testing::Test, public Rig {};

TEST_F(HeadlessRun, SuccessfulUpdateExitsZeroAndReportsEachStep) {
    EXPECT_EQ(RunUpdate(), CHeadlessRunner::kUpdated);

    EXPECT_TRUE(module->loader().completed());
    EXPECT_EQ(module->loader().image(), Firmware());
    // A successful update saves its port, which a later run without /C can then use.
    EXPECT_EQ(settings.GetProfileInt("Settings", "ComPort", -1), kPort);
    EXPECT_FALSE(line.isOpen());
    EXPECT_FALSE(PageFileLeft());

    const std::string text = out.str();
    // Each piece only has to appear somewhere; order is checked only for the tail below.
    for (const char* step : {
             "Firmware version  =  2.31\n",
             "Using serial port COM5 (/dev/ttyFAKE5, Test Base)\n",
             "Waiting for the Pellicon ATZB Mobile Module's boot loader",
             "Boot loader version  =  PL-QRT-2.31\n",
             "Page 1 of 16  0%",
         }) {
        EXPECT_NE(text.find(step), std::string::npos) << step << "\nin:\n" << text;
    }
    // The last progress state, the result line, the box and the summary line, in that order
    // and verbatim.
    EXPECT_NE(text.find("Page 16 of 16  100%  elapsed 0:0"), std::string::npos) << text;
    // The summary's time is the whole virtual run written as seconds and milliseconds: 12345 ms
    // gives "12.345s".
    const uint64_t elapsed = clock.Elapsed();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%llu.%03llus",
                  static_cast<unsigned long long>(elapsed / 1000),
                  static_cast<unsigned long long>(elapsed % 1000));
    // The summary's stamp is the wall start plus the virtual elapsed time.
    const std::string summary = plat::IsoUtc(kWallStart + static_cast<int64_t>(elapsed)) +
                                " result=updated exit=0 reason=none retry=none "
                                "device=/dev/ttyFAKE5 com=COM5 firmware=2.31 sha256=" +
                                Sha256(Firmware()) + " pages=16/16 resends=0 time=" + seconds;
    // The output must end with exactly these lines, with nothing after them.
    const std::string tail = "Pellicon ATZB Mobile Module firmware successfully updated\n" +
                             kSuccessBox + summary + "\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // The final 100% progress state comes before the result line.
    EXPECT_LT(text.find("100%"), text.find("successfully updated\n"));
}

// A process suspended (Ctrl-Z, SIGSTOP, a loaded machine) while the module's answer waits in
// the port: when it resumes, the time-outs have run out, but the answer came in time.
TEST_F(HeadlessRun, AnAnswerWaitingWhenTheProcessResumesIsTaken) {
    // Each case stalls the program's clock by stallMs whenever an answer from the module is
    // waiting unread. The second case stalls for longer than the boot loader wait's time-out.
    const struct {
        const char* name;
        uint32_t stallMs;
        std::optional<uint32_t> waitTimeoutMs;
    } cases[] = {
        {"5 s at every answer", 5000, std::nullopt},
        {"past the boot loader wait's time-out", 15000, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's Rig is reused across cases, so its output and stall count are reset for
        // each one. The stall predicate is cleared at the end so that later code runs without
        // stalls.
        out.str("");
        appClock.stalls = 0;
        appClock.stallMs = c.stallMs;
        // hostPending counts bytes the line holds for the host, so the stall hits exactly when an
        // answer has arrived but has not yet been read.
        appClock.stallWhen = [this] { return line.hostPending() > 0; };
        CHeadlessRunner::Options options;
        // nullopt keeps the runner's default wait time-out.
        options.waitTimeoutMs = c.waitTimeoutMs;
        EXPECT_EQ(RunUpdate(options), CHeadlessRunner::kUpdated) << out.str();
        EXPECT_EQ(module->loader().image(), Firmware());
        EXPECT_GT(appClock.stalls, 16);  // at least once for every page
        appClock.stallWhen = nullptr;
    }
}

// A terminal paused with Ctrl-S, a pipe nobody reads: progress is skipped, everything else
// still arrives whole.
TEST_F(HeadlessRun, ProgressIsSkippedWhileTheReaderLagsAndTheRestArrives) {
    // Both output modes run on the fixture's Rig; readerBusy is set for the run and cleared after
    // it.
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        out.str("");
        sink.readerBusy = true;
        CHeadlessRunner::Options options;
        options.terminal = terminal;
        ASSERT_EQ(RunUpdate(options), CHeadlessRunner::kUpdated);
        const std::string text = out.str();
        // No progress line for page 1 reaches the output while the reader lags.
        EXPECT_EQ(text.find("Page 1 of 16"), std::string::npos) << text;
        EXPECT_NE(text.find("Boot loader version  =  PL-QRT-2.31\n"), std::string::npos) << text;
        const std::string tail = "Page 16 of 16  100%  elapsed 0:0";
        EXPECT_NE(text.find(tail), std::string::npos) << text;
        // The success box followed by the summary line, which is the output's last line; both must
        // arrive whole.
        const std::string end = kSuccessBox + LastLine(text) + "\n";
        EXPECT_EQ(text.substr(text.size() - end.size()), end);
        EXPECT_NE(LastLine(text).find(" result=updated "), std::string::npos) << text;
        sink.readerBusy = false;
    }
}

TEST_F(HeadlessRun, ProgressIsRewrittenInPlaceOnlyOnATerminal) {
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        out.str("");
        CHeadlessRunner::Options options;
        options.terminal = terminal;
        ASSERT_EQ(RunUpdate(options), CHeadlessRunner::kUpdated);
        const std::string text = out.str();
        // Counts control characters other than line feeds, so the carriage returns and escapes
        // used for in-place rewriting would show up here.
        size_t controls = 0;
        for (char c : text) {
            if (static_cast<unsigned char>(c) < 0x20 && c != '\n')
                ++controls;
        }
        if (terminal) {
            // On a terminal each progress state starts with a carriage return and an erase to the
            // end of the line, so it overwrites the state before it.
            EXPECT_NE(text.find("\r\x1b[KPage 2 of 16"), std::string::npos);
            EXPECT_NE(text.find("\r\x1b[KPage 16 of 16  100%"), std::string::npos);
        } else {
            EXPECT_EQ(controls, 0u) << text;
            // A plain line for the first page, every tenth of the way and the last page.
            EXPECT_NE(text.find("\nPage 1 of 16"), std::string::npos);
            // Page 2 starts with 1 of 16 pages done, 6 per cent, short of the first tenth, so it
            // gets no line of its own.
            EXPECT_EQ(text.find("\nPage 2 of 16"), std::string::npos);
            // The last page's plain line shows the share done before it, 15 of 16, which truncates
            // to 93 per cent.
            EXPECT_NE(text.find("\nPage 16 of 16  93%"), std::string::npos);
        }
    }
}

// Each case arranges one way an update can go wrong on a fresh Rig, then checks its exit status,
// its message, and that nothing is left behind.
TEST_F(HeadlessRun, UpdatesThatDoNotFinishExitWithTheirStatus) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> arrange;
        int status;
        std::string shown;
    };
    const Case cases[] = {
        {"module stops answering during the pages", [](Rig& t) { t.simOptions.silentPage = 3; },
         CHeadlessRunner::kFailed,
         "[Firmware Update Error]\nNo response from the Pellicon ATZB Mobile Module.\n\n"
         "Firmware update terminated."},
        {"boot loader of another product", [](Rig& t) { t.simOptions.version = "PL-QRT-9.99"; },
         CHeadlessRunner::kFailed,
         "[Firmware Update Error]\nInvalid version response from the Pellicon ATZB Mobile "
         "Module.     \n"},
        {"Base unplugged while waiting",
         [](Rig& t) {
             // startDelayMs -1 keeps the module silent, so the run is still waiting when the line
             // is cut at 4 s.
             t.simOptions.startDelayMs = -1;
             t.clock.Schedule(4000, [&t] { t.line.Disconnect(); });
         },
         CHeadlessRunner::kFailed, "was lost while waiting"},
        {"no description file",
         [](Rig& t) {
             std::filesystem::remove(t.program.path() + "Pellicon_ATZB_Mobile_Module.txt");
         },
         CHeadlessRunner::kNotBegun,
         "[Pellicon ATZB Mobile Module Update]\nUnable to open the firmware description file:"},
        {"firmware file missing",
         [](Rig& t) { std::filesystem::remove(t.program.path() + "module.bin"); },
         CHeadlessRunner::kNotBegun, "Unable to open the firmware hex file:"},
        {"port held by another program", [](Rig& t) { t.line.SetHeld(kPort, true); },
         CHeadlessRunner::kNotBegun,
         "[Firmware Update Error]\nUnable to open serial port COM5     "},
        {"no serial ports at all", [](Rig& t) { t.ports.ports = std::nullopt; },
         CHeadlessRunner::kNotBegun,
         "[kvrt-update]\nThere are no serial ports installed on this computer.     \n"},
        {"page file cannot be made", [](Rig& t) { t.tempDir.clear(); }, CHeadlessRunner::kNotBegun,
         "[Firmware Update Error]\nUnable to create the temporary firmware file.\n"},
        {"port asked for is not there", [](Rig& t) { t.cmdLinePort = 9; },
         CHeadlessRunner::kNotBegun,
         "The update cannot begin: COM9, chosen on the command line, is not among the serial "
         "ports of this machine. Nothing was sent. The serial ports are COM5 (/dev/ttyFAKE5) "
         "(--list-ports describes them); choose the Base's with /C<n> or --port DEVICE.\n"},
        {"empty firmware file",
         [](Rig& t) { std::ofstream(t.program.path() + "module.bin", std::ios::trunc); },
         CHeadlessRunner::kNotBegun,
         "[Firmware Update Error]\nThe firmware file is empty: there is nothing to send to the "
         "Pellicon ATZB Mobile Module.     \n"},
        {"Base unplugged during its set-up",
         [](Rig& t) { t.clock.Schedule(500, [&t] { t.line.Disconnect(); }); },
         CHeadlessRunner::kNotBegun,
         "The update cannot begin: the connection to serial port COM5 was lost while the Base "
         "was being set up.\n"},
    };
    // A fresh Rig for each case, so files removed or settings changed in one case never reach the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig t;
        c.arrange(t);
        EXPECT_EQ(t.RunUpdate(), c.status);
        EXPECT_NE(t.out.str().find(c.shown), std::string::npos) << t.out.str();
        // Whatever the ending, there is no success box, the port is closed and the page file is
        // removed.
        EXPECT_EQ(t.out.str().find(kSuccessBox), std::string::npos);
        EXPECT_FALSE(t.line.isOpen());
        EXPECT_FALSE(t.PageFileLeft());
        // Only an update that can go ahead waits for the module.
        if (c.status == CHeadlessRunner::kNotBegun) {
            EXPECT_EQ(t.out.str().find("Waiting for"), std::string::npos) << t.out.str();
        }
    }
}

// --quiet: what went wrong and the summary line, nothing else; the summary line is the
// output's last line in every case.
TEST_F(HeadlessRun, QuietLeavesOnlyWhatWentWrongAndTheSummaryLine) {
    // before is matched as a prefix of the text above the summary line; result is matched as a
    // substring of that line.
    struct Case {
        const char* name;
        std::function<void(Rig&)> arrange;
        int status;
        std::string before;  // all that comes before the summary line
        const char* result;  // in the summary line
    };
    const Case cases[] = {
        {"updated", [](Rig&) {}, CHeadlessRunner::kUpdated, "",
         "result=updated exit=0 reason=none"},
        {"module silent at page 3", [](Rig& t) { t.simOptions.silentPage = 3; },
         CHeadlessRunner::kFailed,
         "[Firmware Update Error]\nNo response from the Pellicon ATZB Mobile Module.\n\n",
         "result=failed exit=1 reason=page-no-reply retry=module-again"},
        {"port asked for is not there", [](Rig& t) { t.cmdLinePort = 9; },
         CHeadlessRunner::kNotBegun, "The update cannot begin: COM9, chosen on the command line",
         "result=not-begun exit=2 reason=port-missing retry=fix-first"},
        {"no boot loader in time", [](Rig& t) { t.simOptions.startDelayMs = -1; },
         CHeadlessRunner::kStopped, "No boot loader within 2 s: cancelling the update.\n",
         "result=stopped exit=3 reason=no-boot-loader retry=module-again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs both on a terminal and on a pipe, since quiet must hold in both modes.
        for (bool terminal : {false, true}) {
            Rig t;
            c.arrange(t);
            CHeadlessRunner::Options options;
            options.quiet = true;
            options.terminal = terminal;
            // A 2 s wait, so the no-boot-loader case stops before the module's 3 s start would
            // come.
            options.waitTimeoutMs = 2000;
            EXPECT_EQ(t.RunUpdate(options), c.status);
            const std::string text = t.out.str();
            const std::string summary = LastLine(text);
            // Everything before the last line, without the line feed that ends it; this relies on
            // the output ending with a line feed.
            const std::string before = text.substr(0, text.size() - summary.size() - 1);
            // rfind from position 0 can only match at the start, so this is a starts-with test.
            EXPECT_EQ(before.rfind(c.before, 0), 0u) << text;
            if (c.before.empty()) {
                EXPECT_EQ(before, "");
            }
            EXPECT_EQ(before.find("Firmware version"), std::string::npos) << text;
            EXPECT_EQ(before.find("Page "), std::string::npos) << text;
            // The summary starts with the wall stamp of a run that began at kWallStart and lasted
            // under a minute.
            EXPECT_EQ(summary.rfind("2026-01-01T00:00:", 0), 0u) << summary;
            EXPECT_NE(summary.find(c.result), std::string::npos) << summary;
        }
    }
}

// The version line and the file name carry terminal escape sequences and a carriage return, and
// the named file does not exist, so the run stops before it begins.
TEST_F(HeadlessRun, TextFromFilesIsPrintedWithItsControlCharactersShown) {
    std::ofstream(program.path() + "Pellicon_ATZB_Mobile_Module.txt")
        << "2.31\x1b]0;owned\x07\rX\nmissing\x1b[2J.bin\n";
    EXPECT_EQ(RunUpdate(), CHeadlessRunner::kNotBegun);
    const std::string text = out.str();
    // Control bytes are printed as \x followed by two upper-case hex digits, while the printable
    // text around them is kept.
    EXPECT_NE(text.find("Unable to open the firmware hex file:     \n     missing\\x1B[2J.bin"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Firmware file  =  missing\\x1B[2J.bin\n"), std::string::npos) << text;
    // No raw control byte other than the line feed may reach the output.
    for (char c : text)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << text;
}

// Event names in stream order, for comparison with an expected sequence.
std::vector<std::string> Names(const std::vector<QJsonObject>& events) {
    std::vector<std::string> names;
    for (const QJsonObject& e : events)
        names.push_back(e["event"].toString().toStdString());
    return names;
}

// The event without its time stamp.
QJsonObject Unstamped(QJsonObject event) {
    // The stamp is removed because it depends on run timing; the remaining fields are compared
    // whole.
    event.remove("t_ms");
    return event;
}

// Every event carries the time since the run began, never going back; the result, last, the
// run's whole time.
void ExpectStamped(const std::vector<QJsonObject>& events) {
    // Starts from 0, so the first stamp cannot be negative.
    qint64 last = 0;
    for (const QJsonObject& e : events) {
        // An ASSERT inside a void helper ends only the helper; the calling test carries on.
        ASSERT_TRUE(e["t_ms"].isDouble()) << QJsonDocument(e).toJson().toStdString();
        EXPECT_GE(e["t_ms"].toInteger(), last) << QJsonDocument(e).toJson().toStdString();
        last = e["t_ms"].toInteger();
    }
    ASSERT_FALSE(events.empty());
    // The last event's stamp must equal its own elapsed_ms, so the stamps count from the same
    // start as the record's time.
    EXPECT_EQ(events.back()["t_ms"], events.back()["elapsed_ms"]);
}

// "2026-01-01T00:00:09.410Z" for 9410 ms after the run's start (less than a minute).
QString WallAfter(uint64_t ms) {
    // Fills in only seconds and milliseconds, so it is right only while the run lasts under 60 s.
    char text[40];
    std::snprintf(text, sizeof text, "2026-01-01T00:00:%02llu.%03lluZ",
                  static_cast<unsigned long long>(ms / 1000),
                  static_cast<unsigned long long>(ms % 1000));
    return text;
}

TEST_F(HeadlessRun, JsonEventsOfAWholeUpdate) {
    // A listed device name and description with non-ASCII characters, which the JSON must carry
    // unchanged as UTF-8.
    ports.ports = std::vector<plat::PortEntry>{
        {"COM5", "/dev/serial/by-id/usb-Müller_Prüfgerät-if00", "Prüfstand µ-Ω"}};
    simOptions.resendPage = 4;  // the fourth page, asked for twice more
    simOptions.resendCount = 2;
    // Pinned in upper case: the run still succeeds, and the record keeps the pin as given beside
    // its own lower-case hash.
    expectedSha256 = Upper(Sha256(Firmware()));  // pinned, in the other case
    CHeadlessRunner::Options options;
    options.json = true;
    // 60 s, so the waiting event's timeout_ms below is checked against a known value.
    options.waitTimeoutMs = 60000;
    ASSERT_EQ(RunUpdate(options), CHeadlessRunner::kUpdated) << out.str();
    const std::vector<QJsonObject> events = ParseJsonLines(out.str());
    // Stamps are checked for every event before any fields are compared.
    ExpectStamped(events);

    // Five events up to the boot loader, one page event per page, then a status, the completion
    // message and the result: 24 events in all, so events[22] is the message.
    std::vector<std::string> expected{"status", "status", "port", "waiting", "bootloader"};
    expected.insert(expected.end(), 16, "page");
    expected.insert(expected.end(), {"status", "message", "result"});
    std::vector<std::string> names = Names(events);
    // Status lines (firmware file and version) come first; only their place is checked.
    ASSERT_EQ(names, expected) << out.str();

    // events[2] is the port event. Its com field is the listed port's number, not its name.
    EXPECT_EQ(
        Unstamped(events[2]),
        (QJsonObject{{"event", "port"},
                     {"com", 5},
                     {"device", QString::fromUtf8("/dev/serial/by-id/usb-Müller_Prüfgerät-if00")},
                     {"description", QString::fromUtf8("Prüfstand µ-Ω")}}));
    EXPECT_EQ(Unstamped(events[3]), (QJsonObject{{"event", "waiting"}, {"timeout_ms", 60000}}));
    EXPECT_EQ(Unstamped(events[4]),
              (QJsonObject{{"event", "bootloader"}, {"version", "PL-QRT-2.31"}}));
    // Page events sit at indices 5 to 20, and each carries its own resend count: 2 on page 4, 0
    // everywhere else.
    for (int k = 1; k <= 16; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(
            Unstamped(events[4 + k]),
            (QJsonObject{{"event", "page"}, {"k", k}, {"n", 16}, {"resends", k == 4 ? 2 : 0}}));
    }
    EXPECT_EQ(events[22]["caption"].toString(), "Firmware Update Complete");
    EXPECT_EQ(events[22]["text"].toString().toStdString(),
              "The Pellicon ATZB Mobile Module firmware has been successfully updated.     ");
    // Everything that happened, as it happened: the device as named and as opened, the image
    // that went out (as the module received it), the boot loader's reply, the pages.
    ASSERT_EQ(module->loader().image(), Firmware());
    // The record's elapsed time and the final stamp are both the virtual clock's whole run.
    const qint64 elapsed = static_cast<qint64>(clock.Elapsed());
    EXPECT_EQ(
        events.back(),
        (QJsonObject{
            {"event", "result"},
            {"t_ms", elapsed},
            {"outcome", "updated"},
            {"exit_status", 0},
            {"reason", "none"},
            {"retry", "none"},
            {"program_version", "2.0.0.60"},
            {"device", QString::fromUtf8("/dev/serial/by-id/usb-Müller_Prüfgerät-if00")},
            {"device_resolved", "/dev/ttyV5"},
            {"com", 5},
            {"firmware", QJsonObject{{"version", "2.31"},
                                     {"file", "module.bin"},
                                     {"bytes", kFirmwareBytes},
                                     {"sha256", QString::fromStdString(Sha256(Firmware()))},
                                     {"expected_sha256", QString::fromStdString(expectedSha256)}}},
            {"bootloader", "PL-QRT-2.31"},
            {"pages_total", 16},
            {"pages_sent", 16},
            {"resends", 2},
            {"started", "2026-01-01T00:00:00.000Z"},
            {"ended", WallAfter(clock.Elapsed())},
            {"elapsed_ms", elapsed},
        }))
        << QJsonDocument(events.back()).toJson().toStdString();
}

// Each kind of end, its whole stream parsed, and every field of the record held against what
// happened: the reason decided where the window tells it, the device given and the one
// opened, the image read (the one the module would have got), the boot loader's reply.
TEST_F(HeadlessRun, JsonEventsOfFailuresEndWithTheirOutcomeAndWhy) {
    using Refusal = plat::OpenReport::Refusal;
    // What is known of the firmware image: read at the start or by Begin Update, or not.
    enum class Image { kNone, kEmpty, kOriginal, kSwapped };
    // How far the run got with its port.
    enum class Port { kNotChosen, kChosen, kOpened };
    // One failure per case with the record fields it must produce. The defaults hold for a run
    // that opened its port, read the original image and wrote its page file.
    struct Case {
        const char* name;
        std::function<void(Rig&, CHeadlessRunner::Options&)> arrange;
        const char* outcome;
        const char* reason;
        const char* retry;
        int pagesSent = 0;
        const char* bootLoader = nullptr;  // the version reply as recorded; none when null
        Image image = Image::kOriginal;
        bool converted = true;  // the page file was written: pages_total is known
        Port port = Port::kOpened;
        int resends = 0;
        std::string lastMessage = "";  // start of the last message event's text
    };
    // Not a whole number of pages: the page file pads it, the hash must not.
    const std::vector<uint8_t> swapped(kFirmwareBytes - 100, 0x5A);
    // Makes an arrange step that has the virtual line refuse to open port 5 with the given kind of
    // refusal.
    const auto refuse = [](Refusal refusal) {
        return [refusal](Rig& t, auto&) { t.line.SetRefusal(kPort, refusal); };
    };
    // Replaced while the Base is being set up: after Begin Update's check, before the
    // conversion.
    const auto swap = [&swapped](Rig& t) {
        // At 500 ms of virtual time, while the Base is being set up, the image is replaced with
        // the shorter swapped one.
        t.clock.Schedule(500, [&t, &swapped] { t.WriteFirmware(swapped); });
    };
    const Case cases[] = {
        {.name = "module silent at page 3",
         .arrange = [](Rig& t, auto&) { t.simOptions.silentPage = 3; },
         .outcome = "failed",
         .reason = "page-no-reply",
         .retry = "module-again",
         .pagesSent = 2,
         .bootLoader = "PL-QRT-2.31",
         .lastMessage = "No response from the Pellicon ATZB Mobile Module."},
        {.name = "page 2 asked for again too often",
         .arrange =
             [](Rig& t, auto&) {
                 // Page 2 is asked for five more times: the run fails with 4 resends recorded and
                 // only page 1 counted as sent.
                 t.simOptions.resendPage = 2;
                 t.simOptions.resendCount = 5;
             },
         .outcome = "failed",
         .reason = "page-resend-limit",
         .retry = "module-again",
         .pagesSent = 1,
         .bootLoader = "PL-QRT-2.31",
         .resends = 4,
         .lastMessage = "Invalid ready response from the Pellicon ATZB Mobile Module."},
        {.name = "page 2 answered with another byte",
         .arrange = [](Rig& t, auto&) { t.simOptions.otherReplyPage = 2; },
         .outcome = "failed",
         .reason = "page-refused",
         .retry = "module-again",
         .pagesSent = 1,
         .bootLoader = "PL-QRT-2.31",
         .lastMessage = "Invalid ready response from the Pellicon ATZB Mobile Module."},
        {.name = "line lost after page 2",
         .arrange =
             [](Rig& t, auto&) {
                 // The line drops right after page 2 is sent, so two pages count.
                 t.simOptions.disconnectAt = sim::DisconnectAt::AfterPage;
                 t.simOptions.disconnectPage = 2;
             },
         .outcome = "failed",
         .reason = "base-lost",
         .retry = "fix-first",
         .pagesSent = 2,
         .bootLoader = "PL-QRT-2.31",
         .lastMessage = "No response from the Pellicon ATZB Mobile Module."},
        {.name = "version reply that never ends",
         .arrange = [](Rig& t, auto&) { t.simOptions.versionEnd = sim::VersionEnd::None; },
         .outcome = "failed",
         .reason = "version-no-reply",
         .retry = "module-again",
         .bootLoader = "PL-QRT-2.31!",  // the ready byte came on, with no end between
         .lastMessage = "No response from the Pellicon ATZB Mobile Module."},
        {.name = "boot loader of another product",
         .arrange = [](Rig& t, auto&) { t.simOptions.version = "PL-QRT-9.99"; },
         .outcome = "failed",
         .reason = "version-invalid",
         .retry = "fix-first",
         .bootLoader = "PL-QRT-9.99",
         .lastMessage = "Invalid version response from the Pellicon ATZB Mobile Module."},
        {.name = "no ready byte",
         .arrange = [](Rig& t, auto&) { t.simOptions.noReady = true; },
         .outcome = "failed",
         .reason = "ready-missing",
         .retry = "module-again",
         .bootLoader = "PL-QRT-2.31",
         .lastMessage = "No ready response from the Pellicon ATZB Mobile Module."},
        {.name = "another byte in place of the ready byte",
         .arrange = [](Rig& t, auto&) { t.simOptions.versionEnd = sim::VersionEnd::CrLf; },
         .outcome = "failed",
         .reason = "ready-invalid",
         .retry = "module-again",
         .bootLoader = "PL-QRT-2.31",
         .lastMessage = "Invalid ready response from the Pellicon ATZB Mobile Module."},
        {.name = "Base unplugged while waiting",
         .arrange =
             [](Rig& t, auto&) {
                 // A silent module and the line cut at 3 s, after set-up, so the run fails during
                 // the wait.
                 t.simOptions.startDelayMs = -1;
                 t.clock.Schedule(3000, [&t] { t.line.Disconnect(); });
             },
         .outcome = "failed",
         .reason = "base-lost",
         .retry = "fix-first",
         .lastMessage = "The connection to serial port COM5 was lost while waiting"},
        {.name = "Base unplugged during its set-up",
         .arrange = [](Rig& t, auto&) { t.clock.Schedule(500, [&t] { t.line.Disconnect(); }); },
         .outcome = "not-begun",
         .reason = "base-lost",
         .retry = "fix-first"},
        {.name = "no boot loader in time",
         .arrange = [](Rig& t, auto&) { t.simOptions.startDelayMs = -1; },
         .outcome = "stopped",
         .reason = "no-boot-loader",
         .retry = "module-again"},
        {.name = "interrupted while waiting",
         .arrange =
             [](Rig& t, CHeadlessRunner::Options& options) {
                 // The interrupt arrives at the first poll from 1.5 s on, inside the 2 s wait the
                 // loop sets.
                 t.simOptions.startDelayMs = -1;
                 options.takeInterrupt =
                     t.InterruptOnceWhen([&t] { return t.clock.Elapsed() >= 1500; });
             },
         .outcome = "stopped",
         .reason = "cancelled",
         .retry = "module-again"},
        {.name = "empty firmware",
         .arrange = [](Rig& t, auto&) { t.WriteFirmware({}); },
         .outcome = "not-begun",
         .reason = "firmware-empty",
         .retry = "fix-first",
         .image = Image::kEmpty,
         .converted = false,
         .port = Port::kChosen,
         .lastMessage = "The firmware file is empty"},
        {.name = "no description file",
         .arrange =
             [](Rig& t, auto&) {
                 std::filesystem::remove(t.program.path() + "Pellicon_ATZB_Mobile_Module.txt");
             },
         .outcome = "not-begun",
         .reason = "no-firmware",
         .retry = "fix-first",
         .image = Image::kNone,
         .converted = false,
         .port = Port::kChosen,
         .lastMessage = "Unable to open the firmware description file:"},
        {.name = "no firmware file",
         .arrange = [](Rig& t, auto&) { std::filesystem::remove(t.program.path() + "module.bin"); },
         .outcome = "not-begun",
         .reason = "no-firmware",
         .retry = "fix-first",
         .image = Image::kNone,
         .converted = false,
         .port = Port::kChosen,
         .lastMessage = "Unable to open the firmware hex file:"},
        {.name = "port asked for is not there",
         .arrange = [](Rig& t, auto&) { t.cmdLinePort = 9; },
         .outcome = "not-begun",
         .reason = "port-missing",
         .retry = "fix-first",
         .converted = false,
         .port = Port::kNotChosen},
        {.name = "no serial ports at all",
         .arrange = [](Rig& t, auto&) { t.ports.ports = std::nullopt; },
         .outcome = "not-begun",
         .reason = "port-missing",
         .retry = "fix-first",
         .converted = false,
         .port = Port::kNotChosen,
         .lastMessage = "There are no serial ports installed"},
        {.name = "port in use",
         .arrange = refuse(Refusal::kInUse),
         .outcome = "not-begun",
         .reason = "port-in-use",
         .retry = "again",
         .converted = false,
         .lastMessage = "Unable to open serial port COM5     \n\nCOM5 is in use"},
        {.name = "port not allowed",
         .arrange = refuse(Refusal::kPermission),
         .outcome = "not-begun",
         .reason = "port-permission",
         .retry = "fix-first",
         .converted = false,
         .lastMessage = "Unable to open serial port COM5"},
        {.name = "port's device no serial line",
         .arrange = refuse(Refusal::kNotSerial),
         .outcome = "not-begun",
         .reason = "port-not-serial",
         .retry = "fix-first",
         .converted = false,
         .lastMessage = "Unable to open serial port COM5"},
        {.name = "port's device gone at the open",
         .arrange = refuse(Refusal::kMissing),
         .outcome = "not-begun",
         .reason = "port-missing",
         .retry = "fix-first",
         .converted = false,
         .lastMessage = "Unable to open serial port COM5"},
        {.name = "port failing otherwise",
         .arrange = refuse(Refusal::kFailed),
         .outcome = "not-begun",
         .reason = "port-open-failed",
         .retry = "again",
         .converted = false,
         .lastMessage = "Unable to open serial port COM5"},
        {.name = "page file cannot be made",
         .arrange = [](Rig& t, auto&) { t.tempDir.clear(); },
         .outcome = "not-begun",
         .reason = "page-file-failed",
         .retry = "fix-first",
         .converted = false,
         .lastMessage = "Unable to create the temporary firmware file."},
        {.name = "image not the one expected",
         .arrange = [](Rig& t,
                       auto&) { t.expectedSha256 = Sha256(std::vector<uint8_t>(kFirmwareBytes)); },
         .outcome = "not-begun",
         .reason = "firmware-mismatch",
         .retry = "fix-first",
         .converted = false,
         .port = Port::kChosen,
         .lastMessage = "The firmware file is not the image this update must send:"},
        {.name = "image swapped after the check, pinned",
         .arrange =
             [&swap](Rig& t, auto&) {
                 t.expectedSha256 = Sha256(Firmware());
                 swap(t);
             },
         .outcome = "not-begun",
         .reason = "firmware-mismatch",
         .retry = "fix-first",
         .image = Image::kSwapped,
         .converted = false,
         .lastMessage = "The firmware file is not the image this update must send:"},
        {.name = "image swapped after the check",
         .arrange = [&swap](Rig& t, auto&) { swap(t); },
         .outcome = "not-begun",
         .reason = "firmware-changed",
         .retry = "again",
         .image = Image::kSwapped,
         .converted = false,
         .lastMessage = "The firmware file changed while the update was being prepared:"},
    };
    // The exit status each outcome maps to; the runner's constants must give these same numbers.
    const std::map<std::string, int> statusOf = {
        {"updated", 0}, {"failed", 1}, {"not-begun", 2}, {"stopped", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig t;
        CHeadlessRunner::Options options;
        options.json = true;
        options.waitTimeoutMs = 2000;
        // Arranged after the defaults, so a case can override the wait time-out or add an
        // interrupt.
        c.arrange(t, options);
        const int status = statusOf.at(c.outcome);
        EXPECT_EQ(t.RunUpdate(options), status);
        const std::vector<QJsonObject> events = ParseJsonLines(t.out.str());
        ExpectStamped(events);
        ASSERT_FALSE(events.empty());
        // Counts page events and keeps the text of the last message event. A run with no message
        // leaves it empty, which matches an empty expected prefix.
        int pages = 0;
        std::string lastMessage;
        for (const QJsonObject& e : events) {
            pages += e["event"] == "page";
            if (e["event"] == "message")
                lastMessage = e["text"].toString().toStdString();
        }
        EXPECT_EQ(pages, c.pagesSent);
        EXPECT_EQ(lastMessage.rfind(c.lastMessage, 0), 0u) << lastMessage;
        // Whatever failed before the transfer, the module got no page.
        if (c.pagesSent == 0) {
            // With no page sent, the module's loader holds no bytes at all.
            EXPECT_TRUE(t.module->loader().image().empty());
        }

        // The image the record should describe: none, the empty one, the original, or the swapped
        // 3996 bytes.
        std::vector<uint8_t> image;
        if (c.image == Image::kOriginal)
            image = Firmware();
        else if (c.image == Image::kSwapped)
            image = swapped;
        const bool read = c.image != Image::kNone;
        // Decided by the case's name, so renaming that case changes what is expected.
        const bool described = c.name != std::string("no description file");
        const bool chosen = c.port != Port::kNotChosen;
        // A default QJsonValue is null, the value expected for fields the run never learned.
        const QJsonValue none;
        const qint64 elapsed = static_cast<qint64>(t.clock.Elapsed());
        // The result event is compared whole, so any field added, dropped or renamed fails every
        // case.
        EXPECT_EQ(
            events.back(),
            (QJsonObject{
                {"event", "result"},
                {"t_ms", elapsed},
                {"outcome", c.outcome},
                {"exit_status", status},
                {"reason", c.reason},
                {"retry", c.retry},
                {"program_version", "2.0.0.60"},
                {"device", chosen ? QJsonValue("/dev/ttyFAKE5") : none},
                {"device_resolved", c.port == Port::kOpened ? QJsonValue("/dev/ttyV5") : none},
                {"com", chosen ? QJsonValue(kPort) : none},
                {"firmware",
                 QJsonObject{
                     {"version", described ? QJsonValue("2.31") : none},
                     {"file", described ? QJsonValue("module.bin") : none},
                     {"bytes", read ? QJsonValue(static_cast<qint64>(image.size())) : none},
                     {"sha256", read ? QJsonValue(QString::fromStdString(Sha256(image))) : none},
                     {"expected_sha256",
                      t.expectedSha256.empty()
                          ? none
                          : QJsonValue(QString::fromStdString(t.expectedSha256))},
                 }},
                {"bootloader", c.bootLoader ? QJsonValue(c.bootLoader) : none},
                {"pages_total", c.converted ? QJsonValue(16) : none},
                {"pages_sent", c.pagesSent},
                {"resends", c.resends},
                {"started", "2026-01-01T00:00:00.000Z"},
                {"ended", WallAfter(t.clock.Elapsed())},
                {"elapsed_ms", elapsed},
            }))
            << QJsonDocument(events.back()).toJson().toStdString();
    }
}

// Neither a missing port nor an empty firmware file may write a single byte to the line.
TEST_F(HeadlessRun, WhatCannotSucceedSendsNothing) {
    const std::function<void(Rig&)> cases[] = {
        [](Rig& t) { t.cmdLinePort = 9; },
        [](Rig& t) { std::ofstream(t.program.path() + "module.bin", std::ios::trunc); },
    };
    for (const auto& arrange : cases) {
        Rig t;
        arrange(t);
        EXPECT_EQ(t.RunUpdate(), CHeadlessRunner::kNotBegun) << t.out.str();
        EXPECT_TRUE(t.line.writtenBytes().empty()) << t.out.str();
    }
}

// The window pre-selects a port for an operator who sees it; without a window nobody does, so
// only a port someone named is used: on the command line, or saved by the last successful
// update. Anything else sends nothing at all.
TEST_F(HeadlessRun, OnlyAPortSomeoneNamedIsUsed) {
    struct Case {
        const char* name;
        int cmdLinePort;
        std::string saved;  // "ComPort"; empty: none
        int status;
        std::string shown;
    };
    const Case cases[] = {
        {"chosen on the command line", kPort, "", CHeadlessRunner::kUpdated,
         "Using serial port COM5 (/dev/ttyFAKE5, Test Base)\n"},
        {"saved by the last successful update", -1, "5", CHeadlessRunner::kUpdated,
         "Using serial port COM5 (/dev/ttyFAKE5, Test Base)\n"},
        {"nothing chosen, nothing saved", -1, "", CHeadlessRunner::kNotBegun,
         "The update cannot begin: no serial port was chosen, and without a window none is "
         "taken unasked. Nothing was sent. The serial ports are COM5 (/dev/ttyFAKE5) "
         "(--list-ports describes them); choose the Base's with /C<n> or --port DEVICE.\n"},
        {"the saved port is gone", -1, "3", CHeadlessRunner::kNotBegun,
         "The update cannot begin: COM3, the port of the last successful update, is not among "
         "the serial ports of this machine"},
        {"the saved port is no number", -1, "five", CHeadlessRunner::kNotBegun,
         "The update cannot begin: no serial port was chosen"},
        {"the port chosen is gone, the saved one there", 9, "5", CHeadlessRunner::kNotBegun,
         "The update cannot begin: COM9, chosen on the command line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig t;
        t.cmdLinePort = c.cmdLinePort;
        // Written straight into the store as a string, so non-numeric text can stand for a saved
        // port.
        if (!c.saved.empty())
            t.settings.values["Settings"]["ComPort"] = c.saved;
        EXPECT_EQ(t.RunUpdate(), c.status);
        EXPECT_NE(t.out.str().find(c.shown), std::string::npos) << t.out.str();
        if (c.status == CHeadlessRunner::kNotBegun) {
            // No line events at all means the port was never opened, not merely that nothing was
            // written.
            EXPECT_TRUE(t.line.events().empty()) << "the port was opened";
            EXPECT_EQ(t.out.str().find("Using serial port"), std::string::npos);
        }
    }

    // A port list that changed between the choice and the window: the device chosen is the
    // one used, or none.
    Rig t;
    // When the choice was made, COM5 was another device; the window now sees /dev/ttyFAKE5, so the
    // choice no longer matches.
    t.portsWhenChosen = std::vector<plat::PortEntry>{{"COM5", "/dev/ttyUSB3", ""}};
    EXPECT_EQ(t.RunUpdate(), CHeadlessRunner::kNotBegun);
    EXPECT_NE(t.out.str().find("The update cannot begin: COM5 is not among the serial ports "
                               "offered now. Nothing was sent."),
              std::string::npos)
        << t.out.str();
    EXPECT_TRUE(t.line.events().empty()) << "the port was opened";
}

TEST_F(HeadlessRun, WaitTimeoutCancelsThroughTheWindowsOwnCancel) {
    simOptions.startDelayMs = -1;  // a silent device
    CHeadlessRunner::Options options;
    options.waitTimeoutMs = 2000;
    EXPECT_EQ(RunUpdate(options), CHeadlessRunner::kStopped);

    EXPECT_NE(out.str().find("No boot loader within 2 s: cancelling the update.\n"),
              std::string::npos)
        << out.str();
    // The Base's close command is the last thing written, just as the window's own Cancel sends
    // it.
    EXPECT_TRUE(EndsWith(line.writtenBytes(), "<W"));
    EXPECT_FALSE(line.isOpen());
    EXPECT_FALSE(PageFileLeft());
    // Armed 1210 ms after the radio set-up (its pauses); cancelled once 2 s have passed,
    // within one look of the loop.
    const int64_t setup = WriteTime("<<RS<#C14");
    // The first write of the radio set-up anchors the timing. From there, 1210 ms of pauses arm
    // the wait, 2000 ms pass, and the loop may take up to 150 ms more to notice.
    const int64_t cancel = WriteTime("<W");
    ASSERT_GE(setup, 0);
    EXPECT_GE(cancel - setup, 1210 + 2000);
    EXPECT_LE(cancel - setup, 1210 + 2000 + 150);
}

TEST_F(HeadlessRun, InterruptWhileWaitingCancels) {
    simOptions.startDelayMs = -1;
    CHeadlessRunner::Options options;
    // The interrupt comes at the first poll from 5 s of virtual time on, while the silent module
    // is being waited for.
    options.takeInterrupt = InterruptOnceWhen([this] { return clock.Elapsed() >= 5000; });
    EXPECT_EQ(RunUpdate(options), CHeadlessRunner::kStopped);
    EXPECT_NE(out.str().find("Interrupted: cancelling the update.\n"), std::string::npos);
    EXPECT_TRUE(EndsWith(line.writtenBytes(), "<W"));
    EXPECT_FALSE(PageFileLeft());
}

TEST_F(HeadlessRun, InterruptBeforeBeginLeavesThePortAlone) {
    CHeadlessRunner::Options options;
    // True on the very first poll, before anything is opened, so the line logs nothing.
    options.takeInterrupt = InterruptOnceWhen([] { return true; });
    EXPECT_EQ(RunUpdate(options), CHeadlessRunner::kStopped);
    EXPECT_TRUE(line.events().empty());
}

TEST_F(HeadlessRun, InterruptDuringTheTransferIsRefusedAndTheUpdateFinishes) {
    // One run after the boot loader's reply and one after the first page starts; both count as
    // inside the transfer.
    for (const char* moment : {"Boot loader version", "Page 1 of"}) {
        SCOPED_TRACE(moment);
        out.str("");
        CHeadlessRunner::Options options;
        // Polls the output itself, so the interrupt lands as soon as the moment's text is printed.
        options.takeInterrupt = InterruptOnceWhen(
            [this, moment] { return out.str().find(moment) != std::string::npos; });
        EXPECT_EQ(RunUpdate(options), CHeadlessRunner::kUpdated);
        EXPECT_TRUE(module->loader().completed());
        EXPECT_NE(out.str().find("Interrupt ignored: the firmware transfer is under way"),
                  std::string::npos)
            << out.str();
    }
}

TEST_F(HeadlessRun, WithJsonARefusedInterruptIsANoteAndTheStreamStaysObjects) {
    CHeadlessRunner::Options options;
    options.json = true;
    // Fires when the first page event appears; the refusal must then come as a note object, not as
    // plain text.
    options.takeInterrupt =
        InterruptOnceWhen([this] { return out.str().find("\"page\"") != std::string::npos; });
    EXPECT_EQ(RunUpdate(options), CHeadlessRunner::kUpdated);
    const std::vector<QJsonObject> events = ParseJsonLines(out.str());
    int notes = 0;
    for (const QJsonObject& e : events) {
        if (e["event"] == "note") {
            ++notes;
            EXPECT_TRUE(e["text"].toString().startsWith("Interrupt ignored:"));
        }
    }
    // Exactly one note, since the interrupt arrives only once.
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(events.back()["outcome"].toString(), "updated");
}

}  // namespace

// Without a window an operator cannot see where the program looked for its firmware: the
// description message names the file, but not the other places or how to point the program
// elsewhere.
TEST_F(HeadlessRun, MissingDescriptionNamesEveryPlaceLookedInAndFirmwareDir) {
    // Pieces shared by the expected hints: what to put in place, and how to name another folder.
    const std::string put = "Pellicon_ATZB_Mobile_Module.txt and its firmware file ";
    const std::string named = ", or name their folder with --firmware-dir DIR.";
    struct Case {
        const char* name;
        const char* removed;  // from the program folder
        // The places given to the run; "@" stands for the program folder.
        std::vector<std::string> places;
        std::string hint;         // "@" stands for the program folder; empty: none
        // Port 9 is not listed, so that case stops on the port, and the hint must still be
        // printed.
        int cmdLinePort = kPort;  // a port asked for that is not there stops the run first
    };
    // Places given are listed in the order given, and an empty place reads as the working folder.
    // With one place the hint says to put the files there; with several, into the program folder
    // or another of them.
    const Case cases[] = {
        {"no description file",
         "Pellicon_ATZB_Mobile_Module.txt",
         {},
         "Firmware is looked for in @: put " + put + "there" + named},
        {"no description file, port asked for not there",
         "Pellicon_ATZB_Mobile_Module.txt",
         {},
         "Firmware is looked for in @: put " + put + "there" + named,
         9},
        {"one place given",
         "Pellicon_ATZB_Mobile_Module.txt",
         {"@"},
         "Firmware is looked for in @: put " + put + "there" + named},
        {"every place, in order; the window's folder is where to put it",
         "Pellicon_ATZB_Mobile_Module.txt",
         {"/opt/kvrt/", "@", "/usr/share/kvrt-update/"},
         "Firmware is looked for in /opt/kvrt/, then @, then /usr/share/kvrt-update/: put " + put +
             "into @ or another of them" + named},
        {"the working folder",
         "Pellicon_ATZB_Mobile_Module.txt",
         {"", "@"},
         "Firmware is looked for in the working folder, then @: put " + put +
             "into @ or another of them" + named},
        {"description without its firmware file", "module.bin", {"@"}, ""},
        {"both present", nullptr, {"@"}, ""},
    };
    const std::string hint = "Firmware is looked for in ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig t;
        t.cmdLinePort = c.cmdLinePort;
        if (c.removed)
            std::filesystem::remove(t.program.path() + c.removed);
        // Replaces each @ in an expected hint with the program folder's path.
        const auto program = [&t](std::string text) {
            for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at))
                text.replace(at, 1, t.program.path());
            return text;
        };
        CHeadlessRunner::Options options;
        for (const std::string& place : c.places)
            options.firmwarePlaces.push_back(place == "@" ? t.program.path() : place);
        // The status is not checked; only where and how often the hint appears matters here.
        t.RunUpdate(options);
        const std::string text = t.out.str();
        const size_t at = text.find(hint);
        if (c.hint.empty()) {
            EXPECT_EQ(at, std::string::npos) << text;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << text;
        // The hint is compared up to the end of its line.
        EXPECT_EQ(text.substr(at, text.find('\n', at) - at), program(c.hint));
        // Once, after the window's own message and before the outcome.
        EXPECT_EQ(text.find(hint, at + 1), std::string::npos);
        // The hint comes after the window's description-file message and before the closing
        // not-begun line.
        EXPECT_LT(text.find("Unable to open the firmware description file:"), at);
        EXPECT_GT(text.find("The update cannot begin"), at);
    }
}

// --- A station: one Base, one module after another ------------------------------------------

namespace {

// n modules, each put into its firmware update mode a second after the Base's set-up.
std::vector<sim::SimOptions> Modules(int n) {
    sim::SimOptions options;
    options.startDelayMs = 1000;
    return std::vector<sim::SimOptions>(static_cast<size_t>(n), options);
}

CHeadlessRunner::Options StationOptions(std::optional<int> count = std::nullopt,
                                        bool stopOnFailure = false) {
    CHeadlessRunner::Options options;
    // An empty count sets no limit from --count, and stopOnFailure false keeps the station going
    // after a failed module.
    options.station = CHeadlessRunner::Station{count, stopOnFailure};
    return options;
}

// What the host did to the line from each open of the port to its first poll (the wait
// armed): each write with its rate and each change of rate, timed from the open.
std::vector<std::vector<std::string>> SetUps(const plat::VirtualSerialLine& line) {
    using Event = plat::VirtualSerialLine::Event;
    // One list for each open of the port.
    std::vector<std::vector<std::string>> setups;
    uint64_t openedAt = 0;
    // Starts false so that events logged before the first open are skipped.
    bool inSetUp = false;
    for (const Event& e : line.events()) {
        if (e.kind == Event::Open) {
            setups.emplace_back();
            openedAt = e.time;
            inSetUp = true;
            continue;
        }
        // Every entry is tagged with the line's rate and the time since the last open, as "@<rate>
        // +<ms> ms".
        const std::string at =
            " @" + std::to_string(e.format.baud) + " +" + std::to_string(e.time - openedAt) + " ms";
        if (!inSetUp) {
            continue;
        } else if (e.kind == Event::Format) {
            setups.back().push_back("rate" + at);
        } else if (e.kind == Event::Write) {
            const std::string bytes(e.bytes.begin(), e.bytes.end());
            // A write starting with the packet-command prefix is the first poll. It ends the
            // set-up and is logged as "first poll" in place of its bytes.
            inSetUp = bytes.rfind("<$:P", 0) != 0;
            setups.back().push_back((inSetUp ? bytes : "first poll") + at);
        }
    }
    return setups;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Resumes one past each match, so overlapping matches count: "aa" occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The value of key=value in a summary line; empty when it has none.
std::string Field(const std::string& line, const std::string& key) {
    // The leading space means the key must start a field; the first field, which has no space
    // before it, is never found.
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos)
        return {};
    // Skips the space, the key and the equals sign; for the key "exit" the value starts six
    // characters after the match.
    const size_t start = at + key.size() + 2;
    // Ends at the next space. For the last field, find gives npos and substr takes the rest of the
    // line.
    return line.substr(start, line.find(' ', start) - start);
}

}  // namespace

// Module after module, each with the window's own Begin Update and a record of its own: the
// module that failed is put back into update mode by the operator and is simply the next.
TEST_F(HeadlessRun, StationUpdatesModuleAfterModuleEachWithItsRecord) {
    // Three modules to update; the second fails on page 2 and is retried, so four rounds run.
    modules = Modules(3);
    modules[1].silentPage = 2;  // fails once, then comes back
    modules[1].retry = true;
    expectedSha256 = Sha256(Firmware());  // pinned: every module is held to it
    CHeadlessRunner::Options options = StationOptions(3);
    options.json = true;
    std::vector<std::string> holds;
    // Records the order of holds and releases, and the moment the result becomes known.
    options.holdTransfer = [&holds](bool hold) { holds.push_back(hold ? "hold" : "release"); };
    options.resultKnown = [&holds] { holds.push_back("known"); };
    std::string outWhenReleased;
    // Takes a snapshot of the output when the port is given up, and checks that the line is
    // already closed at that point.
    options.releasePort = [this, &outWhenReleased] {
        outWhenReleased = out.str();
        EXPECT_FALSE(line.isOpen());
    };
    // The station reaches its count of three updated modules, yet it exits with failure because
    // one round failed.
    ASSERT_EQ(RunUpdate(options), CHeadlessRunner::kFailed) << out.str();

    // Every module holds the image; the second failed once on the way.
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        // loader(k) is the k-th module's boot loader; the second module was served twice.
        EXPECT_EQ(module->loader(k).image(), Firmware());
    }
    EXPECT_EQ(module->outcomes(2),
              (std::vector<sim::SimModule::Outcome>{sim::SimModule::Outcome::Failed,
                                                    sim::SimModule::Outcome::Completed}));
    EXPECT_FALSE(line.isOpen());
    EXPECT_FALSE(PageFileLeft());
    // Each module's transfer is held against signals, and let go once it is over; the result
    // is known once the station has ended, and its port is given up before its last line.
    EXPECT_EQ(holds, (std::vector<std::string>{"hold", "release", "hold", "release", "hold",
                                               "release", "hold", "release", "known"}));
    // The port is given up after module 4's result is written and before the station summary.
    EXPECT_EQ(outWhenReleased.find("\"summary\""), std::string::npos);
    EXPECT_NE(outWhenReleased.find("\"module\":4,\"outcome\""), std::string::npos);

    // Each Base set-up is the window's own, byte for byte, rate for rate, pause for pause.
    const std::vector<std::vector<std::string>> setups = SetUps(line);
    // Four rounds mean four opens of the port, and each set-up must equal the first.
    ASSERT_EQ(setups.size(), 4u);
    for (size_t k = 1; k < setups.size(); ++k)
        EXPECT_EQ(setups[k], setups[0]) << "module " << k + 1;

    const std::vector<QJsonObject> events = ParseJsonLines(out.str());
    ExpectStamped(events);
    ASSERT_EQ(events.back()["event"], "summary");
    // Events before the first wait belong to no module; from there on each names its round.
    int round = 0;
    std::vector<QJsonObject> results;
    for (const QJsonObject& e : events) {
        // A waiting event starts a new round, so from then on round equals the module number.
        if (e["event"] == "waiting")
            ++round;
        if (e["event"] == "summary")
            break;
        SCOPED_TRACE(QJsonDocument(e).toJson().toStdString());
        if (round == 0) {
            EXPECT_FALSE(e.contains("module"));
        } else {
            EXPECT_EQ(e["module"], round);
        }
        if (e["event"] == "result")
            results.push_back(e);
    }
    EXPECT_FALSE(events.back().contains("module"));

    // Round 2 sent one page before the module went silent on page 2; its retry is round 3.
    const struct {
        const char* outcome;
        const char* reason;
        int status;
        int pagesSent;
    } expected[] = {{"updated", "none", 0, 16},
                    {"failed", "page-no-reply", 1, 1},
                    {"updated", "none", 0, 16},
                    {"updated", "none", 0, 16}};
    ASSERT_EQ(results.size(), std::size(expected));
    // Module 1 starts at the station's start, and each later module at the previous one's end.
    QString lastEnded = "2026-01-01T00:00:00.000Z";
    qint64 totalMs = 0;
    QJsonArray summaryModules;
    for (size_t i = 0; i < results.size(); ++i) {
        const QJsonObject& r = results[i];
        SCOPED_TRACE(QJsonDocument(r).toJson().toStdString());
        EXPECT_EQ(r["module"], static_cast<int>(i) + 1);
        EXPECT_EQ(r["outcome"], expected[i].outcome);
        EXPECT_EQ(r["reason"], expected[i].reason);
        EXPECT_EQ(r["exit_status"], expected[i].status);
        EXPECT_EQ(r["pages_sent"], expected[i].pagesSent);
        EXPECT_EQ(r["pages_total"], 16);
        EXPECT_EQ(r["bootloader"], "PL-QRT-2.31");
        EXPECT_EQ(r["device"], "/dev/ttyFAKE5");
        EXPECT_EQ(r["device_resolved"], "/dev/ttyV5");
        EXPECT_EQ(r["firmware"]["sha256"].toString().toStdString(), Sha256(Firmware()));
        EXPECT_EQ(r["firmware"]["expected_sha256"].toString().toStdString(), expectedSha256);
        // The modules' times follow one another from the station's start, on its clock.
        EXPECT_EQ(r["started"], lastEnded);
        lastEnded = r["ended"].toString();
        totalMs += r["elapsed_ms"].toInteger();
        // Each result's stamp is the sum of all module times so far, so the module times follow
        // one another with no gap.
        EXPECT_EQ(r["t_ms"], totalMs);
        // The summary lists each module with the same fields as its result; resends are zero in
        // every round here.
        summaryModules.append(QJsonObject{{"module", static_cast<int>(i) + 1},
                                          {"outcome", expected[i].outcome},
                                          {"reason", expected[i].reason},
                                          {"pages_total", 16},
                                          {"pages_sent", expected[i].pagesSent},
                                          {"resends", 0},
                                          {"started", r["started"]},
                                          {"elapsed_ms", r["elapsed_ms"]}});
    }

    const qint64 elapsed = static_cast<qint64>(clock.Elapsed());
    // 16 + 1 + 16 + 16 = 49 pages sent. The summary names the device chosen but no resolved
    // device.
    EXPECT_EQ(
        events.back(),
        (QJsonObject{
            {"event", "summary"},
            {"t_ms", elapsed},
            {"ended_by", "count"},
            {"exit_status", 1},
            {"reason", "none"},
            {"retry", "none"},
            {"updated", 3},
            {"failed", 1},
            {"modules", summaryModules},
            {"pages_sent", 49},
            {"program_version", "2.0.0.60"},
            {"device", "/dev/ttyFAKE5"},
            {"device_resolved", QJsonValue()},
            {"com", 5},
            {"firmware", QJsonObject{{"version", "2.31"},
                                     {"file", "module.bin"},
                                     {"bytes", kFirmwareBytes},
                                     {"sha256", QString::fromStdString(Sha256(Firmware()))},
                                     {"expected_sha256", QString::fromStdString(expectedSha256)}}},
            {"started", "2026-01-01T00:00:00.000Z"},
            {"ended", WallAfter(clock.Elapsed())},
            {"elapsed_ms", elapsed},
        }))
        << QJsonDocument(events.back()).toJson().toStdString();
}

// How a station ends: while it waits (not a failure), after a module (a signal during its
// transfer, --count, --stop-on-failure), or because the next module cannot begin.
TEST_F(HeadlessRun, StationEndsWhereItMayAndSaysWhy) {
    const auto outputHas = [](Rig& t, const std::string& text) {
        return t.out.str().find(text) != std::string::npos;
    };
    // Replaces a file's whole content, standing for a change to the release between modules.
    const auto overwrite = [](const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
    // Does `act` once, the first time the first module's record has been written.
    const auto afterFirstModule = [outputHas](Rig& t, std::function<void()> act) {
        // Used as a polling hook that never interrupts, since it returns false; it only gives the
        // test a moment to act.
        return [&t, outputHas, act = std::move(act), done = false]() mutable {
            if (!done && outputHas(t, " module=1 result=")) {
                done = true;
                act();
            }
            return false;
        };
    };
    using Held = std::vector<CHeadlessRunner::HeldSignal>;
    // Hands the runner one held signal, once, at the first poll after page 1 is printed.
    const auto heldOnce = [outputHas](Rig& t, CHeadlessRunner::HeldSignal signal) {
        return [&t, outputHas, signal, given = false]() mutable {
            if (given || !outputHas(t, "Page 1 of"))
                return Held{};
            given = true;
            return Held{signal};
        };
    };
    struct Case {
        const char* name;
        std::function<void(Rig&, CHeadlessRunner::Options&)> arrange;
        int status;
        const char* endedBy;  // station=
        const char* reason;
        int modules;  // in the station's record
        int updated;
        std::string said;
        int setUps;  // of the Base: one for each module, and one for a round without one
    };
    // Each case gives the status, the station= field, the reason, the module and updated counts,
    // and the number of Base set-ups, all checked against the summary line and the station record.
    const Case cases[] = {
        {"interrupt while waiting for the next module",
         [&](Rig& t, CHeadlessRunner::Options& o) {
             // Module 2 never enters update mode, so the station is still waiting when the
             // interrupt comes.
             t.modules[1].startDelayMs = -1;
             o.takeInterrupt = t.InterruptOnceWhen(
                 [&t, outputHas] { return outputHas(t, "Station ready for module 2."); });
         },
         0, "interrupt", "none", 1, 1, "Interrupted: the station ends.\n", 2},
        {"interrupt while waiting, after a module that failed",
         [&](Rig& t, CHeadlessRunner::Options& o) {
             t.modules[0].silentPage = 3;
             t.modules[1].startDelayMs = -1;
             o.takeInterrupt = t.InterruptOnceWhen(
                 [&t, outputHas] { return outputHas(t, "Station ready for module 2."); });
         },
         1, "interrupt", "none", 1, 0, "Interrupted: the station ends.\n", 2},
        {"no module within --wait-timeout",
         [](Rig& t, CHeadlessRunner::Options& o) {
             // Module 2 stays silent, so the 5 s wait runs out after module 1.
             t.modules[1].startDelayMs = -1;
             o.waitTimeoutMs = 5000;
         },
         0, "wait-timeout", "none", 1, 1, "No module within 5 s: the station ends.\n", 2},
        {"interrupt during a transfer: refused, and the station ends after that module",
         [&](Rig& t, CHeadlessRunner::Options& o) {
             o.takeInterrupt =
                 t.InterruptOnceWhen([&t, outputHas] { return outputHas(t, "Page 1 of"); });
         },
         0, "interrupt", "none", 1, 1,
         "Interrupt ignored: the firmware transfer is under way and is not stopped, since a "
         "half-written module is worse than a finished one. The station ends after this "
         "module.\n",
         1},
        {"another signal held during a transfer ends it after that module too",
         [&](Rig& t, CHeadlessRunner::Options& o) {
             // A held signal whose second field is true ends the station after the module, just as
             // an interrupt does.
             o.takeHeld = heldOnce(t, {"Signal SIGQUIT (Quit) ignored.", true});
         },
         0, "interrupt", "none", 1, 1,
         "Signal SIGQUIT (Quit) ignored. The station ends after this module.\n", 1},
        {"a suspend held during a transfer does not end it",
         [&](Rig& t, CHeadlessRunner::Options& o) {
             // Held with false: the station goes on, here until --count reaches 2.
             o.takeHeld = heldOnce(t, {"Suspend ignored.", false});
             o.station->count = 2;
         },
         0, "count", "none", 2, 2, "Suspend ignored.\n", 2},
        {"--count", [](Rig&, CHeadlessRunner::Options& o) { o.station->count = 2; }, 0, "count",
         "none", 2, 2, "Station ended once its --count of modules was updated: 2 modules", 2},
        {"--stop-on-failure",
         [](Rig& t, CHeadlessRunner::Options& o) {
             // Module 1 fails on page 3, and stopOnFailure ends the station there.
             t.modules[0].silentPage = 3;
             o.station->stopOnFailure = true;
         },
         1, "failure", "none", 1, 0, "Station ended at the first failure", 1},
        {"the firmware file changed between modules",
         [&](Rig& t, CHeadlessRunner::Options& o) {
             // Rewrites module.bin once the first module's summary line is out; the station
             // compares the release before the next module and stops with exit 2.
             o.takeInterrupt = afterFirstModule(t, [&t, overwrite] {
                 overwrite(t.program.path() + "module.bin", "other firmware");
             });
         },
         2, "error", "release-changed", 1, 1,
         "The firmware release changed since the station began: the firmware file module.bin "
         "(SHA-256 was " +
             Sha256(Firmware()) +
             ", is now 48ff19efbf614ade4817404d11188358534cc39d2aa7360e645ac65d1735d940). The "
             "station stops, so that every module of the batch gets the same firmware: start "
             "it again to send the release as it is now.\n",
         1},
        {"the description changed between modules",
         [&](Rig& t, CHeadlessRunner::Options& o) {
             o.takeInterrupt = afterFirstModule(t, [&t, overwrite] {
                 overwrite(t.program.path() + "Pellicon_ATZB_Mobile_Module.txt",
                           "2.32\nmodule.bin\n");
             });
         },
         2, "error", "release-changed", 1, 1,
         "The firmware release changed since the station began: the firmware description "
         "Pellicon_ATZB_Mobile_Module.txt (SHA-256 was ",
         1},
        // Between the station's look at the release and Begin Update's own reading.
        {"the firmware file swapped just before the next Begin Update",
         [&](Rig& t, CHeadlessRunner::Options&) {
             // stallMs 0: the clock hook is used only to run the swap at a moment when the program
             // reads the time.
             t.appClock.stallMs = 0;
             t.appClock.stallWhen = afterFirstModule(t, [&t, overwrite] {
                 overwrite(t.program.path() + "module.bin", "other firmware");
             });
         },
         2, "error", "release-changed", 1, 1,
         "The firmware file module.bin changed since the station began (its SHA-256 is now "
         "48ff19efbf614ade4817404d11188358534cc39d2aa7360e645ac65d1735d940). The station stops",
         2},
        {"Base unplugged while waiting for the next module",
         [&](Rig& t, CHeadlessRunner::Options& o) {
             t.modules[1].startDelayMs = -1;
             // Once module 1 is done, the line is cut 5 s later, while the silent module 2 is
             // being awaited.
             o.takeInterrupt = afterFirstModule(
                 t, [&t] { t.clock.Schedule(5000, [&t] { t.line.Disconnect(); }); });
         },
         2, "error", "base-lost", 1, 1, "was lost while waiting for the Pellicon ATZB", 2},
        {"the port asked for is not there: the station cannot begin",
         [](Rig& t, CHeadlessRunner::Options&) { t.cmdLinePort = 9; }, 2, "error", "port-missing",
         0, 0, "Station could not begin (port-missing): no module, in 0.000s.\n", 0},
        {"not the image expected: the station cannot begin",
         [](Rig& t, CHeadlessRunner::Options&) { t.expectedSha256 = std::string(64, 'a'); }, 2,
         "error", "firmware-mismatch", 0, 0, "Station could not begin (firmware-mismatch)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig t;
        t.modules = Modules(3);
        CHeadlessRunner::Options options = StationOptions();
        // A station that went on when it should not have ends all the same.
        options.waitTimeoutMs = 60000;
        // Arranged on Modules(3) and StationOptions(), so every case has three modules on offer
        // and no count.
        c.arrange(t, options);
        EXPECT_EQ(t.RunUpdate(options), c.status) << t.out.str();
        const std::string text = t.out.str();
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        const std::string last = LastLine(text);
        // station= in the last line names what ended the station.
        EXPECT_EQ(Field(last, "station"), c.endedBy) << last;
        EXPECT_EQ(Field(last, "exit"), std::to_string(c.status)) << last;
        EXPECT_EQ(Field(last, "reason"), c.reason) << last;
        EXPECT_EQ(Field(last, "modules"), std::to_string(c.modules)) << last;
        EXPECT_EQ(Field(last, "updated"), std::to_string(c.updated)) << last;
        // One result= line for each module in the station's record, and no more.
        EXPECT_EQ(Count(text, " result="), static_cast<size_t>(c.modules)) << text;
        ASSERT_TRUE(t.station);
        EXPECT_EQ(t.station->ExitStatus(), c.status);
        EXPECT_EQ(t.station->Modules().size(), static_cast<size_t>(c.modules));
        // The module it ended after got the whole image; the next got nothing.
        if (c.updated > 0) {
            EXPECT_EQ(t.module->loader(1).image(), Firmware());
        }
        // The module after the last one recorded received no page.
        EXPECT_EQ(t.module->loader(c.modules + 1).pagesReceived(), 0);
        // One Base set-up for each round that opened the port, including a round that found no
        // module.
        EXPECT_EQ(SetUps(t.line).size(), static_cast<size_t>(c.setUps));
        EXPECT_FALSE(t.line.isOpen());
        EXPECT_FALSE(t.PageFileLeft());
        // The Base is told to close: at the end of each update, and when a wait is given up,
        // as Cancel Update does.
        if (c.setUps > 0 && std::string(c.reason) != "base-lost") {
            // The last write is the close command.
            EXPECT_TRUE(EndsWith(t.line.writtenBytes(), "<W"));
        }
    }
}

// The operator at a bench has no window: between modules the output says that the station is
// ready and how to put a module into its update mode, in the window's own words; each module
// ends with its summary line, the station with a table and its own line.
TEST_F(HeadlessRun, StationTellsTheOperatorWhatToDoAndSumsUp) {
    // The instructions printed before each module when not quiet, word for word as the window
    // shows them, ending with how to stop the station.
    const std::string steps =
        "Put the Mobile Module into the firmware update mode:\n"
        "       -- Press & hold the Setup button and then press & hold the Read button.\n"
        "       -- Both button should be pressed and a red and green LED should be on.\n"
        "       -- Continue to press the buttons until both LEDs turn off (about 10 seconds).\n"
        "       -- Release both buttons.\n"
        "       -- The Mobile Module LEDs should both be blinking both red & then both green.\n"
        "Ctrl-C ends the station.\n";
    for (bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "quiet" : "plain");
        Rig t;
        t.modules = Modules(2);
        // Module 1 fails on page 1 with no page sent; with --count 1 the station then updates
        // module 2 and ends.
        t.modules[0].silentPage = 1;
        CHeadlessRunner::Options options = StationOptions(1);
        options.quiet = quiet;
        ASSERT_EQ(t.RunUpdate(options), CHeadlessRunner::kFailed) << t.out.str();
        const std::string text = t.out.str();
        for (int k = 1; k <= 2; ++k) {
            SCOPED_TRACE(k);
            const std::string ready = "Station ready for module " + std::to_string(k) + ". ";
            // The ready line and its instructions appear once for each module, and never when
            // quiet.
            EXPECT_EQ(Count(text, ready + steps), quiet ? 0u : 1u) << text;
            // Its summary line: the module first, then a single run's fields.
            const size_t line = text.find(" module=" + std::to_string(k) + " result=");
            ASSERT_NE(line, std::string::npos) << text;
            // The summary line of module k, from its module= field to the end of the line.
            const std::string summary = text.substr(line, text.find('\n', line) - line);
            EXPECT_EQ(Field(summary, "result"), k == 1 ? "failed" : "updated");
            EXPECT_EQ(Field(summary, "pages"), k == 1 ? "0/16" : "16/16");
            EXPECT_EQ(Field(summary, "device"), "/dev/ttyFAKE5");
            // Ready before the module, its line after it.
            if (!quiet) {
                EXPECT_LT(text.find(ready), line);
            }
        }
        // Each module's transfer is timed from its own first page.
        EXPECT_EQ(Count(text, "\nPage 1 of 16  0%  elapsed 0:00\n"), quiet ? 0u : 2u) << text;
        // What went wrong is said, also when quiet.
        EXPECT_NE(text.find("[Firmware Update Error]\nNo response from the Pellicon ATZB"),
                  std::string::npos);
        // A heading sentence, a column header, and one row for each module.
        const std::vector<std::string> table = t.station->Table();
        ASSERT_EQ(table.size(), 4u);
        EXPECT_EQ(table[0].rfind("Station ended once its --count of modules was updated: 2 "
                                 "modules, 1 updated, 1 failed, in ",
                                 0),
                  0u)
            << table[0];
        EXPECT_EQ(table[1], "  module  result      pages  resends       time  reason");
        EXPECT_EQ(table[2].rfind("       1  failed       0/16        0  ", 0), 0u) << table[2];
        // The row ends with the reason, right after two spaces.
        EXPECT_EQ(table[2].substr(table[2].size() - 15), "  page-no-reply");
        EXPECT_EQ(table[3].rfind("       2  updated     16/16        0  ", 0), 0u) << table[3];
        // The output ends with the table and then the station's summary line.
        const std::string end = table[0] + "\n" + table[1] + "\n" + table[2] + "\n" + table[3] +
                                "\n" + t.station->SummaryLine() + "\n";
        ASSERT_GE(text.size(), end.size());
        EXPECT_EQ(text.substr(text.size() - end.size()), end);
        EXPECT_EQ(Field(t.station->SummaryLine(), "failed"), "1");
        EXPECT_EQ(Field(t.station->SummaryLine(), "firmware"), "2.31");
    }
}
