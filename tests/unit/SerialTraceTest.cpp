/*
 * Checks CSerialTrace, which turns the bytes a serial port writes and reads into one text line per
 * step. The first tests hand it raw commands and frames directly. TracedPort puts it between a
 * CRS232 and a virtual line through CTraceSerialPortOpener and compares every logged line.
 * TracedUpdate runs a whole update from the main window against the simulated module on a virtual
 * clock. Those tests reduce the log to its steps with Steps and compare them, then look for the
 * exact time-out and summary lines.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <QRegularExpression>

#include "FrameBytes.h"
#include "MainWindowTestPlatform.h"
#include "UpdateDlgBench.h"
#include "platform/dialog/HeadlessDialogHost.h"
#include "platform/serial/SerialPortOpener.h"
#include "platform/serial/VirtualSerialLine.h"
#include "platform/settings/MemorySettingsStore.h"
#include "res/Resource.h"
#include "serial/CRS232.h"
#include "sim/SimModule.h"
#include "sim/SimVirtualLink.h"
#include "trace/SerialTrace.h"
#include "trace/TraceSerialPortOpener.h"
#include "ui/KVRT_UpdateDlg.h"

using frame_bytes::Bytes;
using frame_bytes::Frame;
using frame_bytes::Frames;

namespace {

// Appends b to a copy of a, so one write can carry raw commands and frames together.
std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string Describe(const std::vector<uint8_t>& bytes) {
    return CSerialTrace::Describe(bytes.data(), bytes.size());
}

TEST(SerialTrace, WrittenBytesAreCutIntoFramesAndRawCommands) {
    // Each malformed frame differs from a valid poll frame in one spot: the last trailer byte, the
    // last count digit or a header byte.
    std::vector<uint8_t> badTrailer = Frame({0xC0});
    badTrailer.back() = 0x01;
    std::vector<uint8_t> badCount = Frame({0xC0});
    badCount[6] = '7';
    std::vector<uint8_t> badHeader = Frame({0xC0});
    badHeader[8] = 0x8D;
    const std::vector<uint8_t> whole = Frame({1, 2, 3});
    // Ten bytes are too few to be a frame, so they are shown as raw bytes.
    const std::vector<uint8_t> cutShort(whole.begin(), whole.begin() + 10);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string text;
    };
    // A frame shows as "frame N:" with its payload length, the payload's hex and, for printable
    // payloads, the quoted text. Raw bytes show as hex, then the quoted text with non-printables
    // as \xhh. A malformed frame still shows its payload and names the fault in parentheses. A
    // write that mixes both gives one line per part, in order.
    const Case cases[] = {
        {"poll frame", Frame({0xC0}), "frame 1: C0"},
        {"printable payload", Frame(Bytes("~^!-PL")), "frame 6: 7E 5E 21 2D 50 4C \"~^!-PL\""},
        {"closing command", Bytes("<W"), "3C 57 \"<W\""},
        {"wake-up with escape", Bytes("\x1b$:U9"), "1B 24 3A 55 39 \"\\x1b$:U9\""},
        {"return", Bytes("<\r"), "3C 0D \"<\\r\""},
        {"raw then frame in one write", Join(Bytes("<W"), Frame({0xFF, 0xFF})),
         "3C 57 \"<W\"\nframe 2: FF FF"},
        {"frame then raw", Join(Frame({0x21}), Bytes("<W")), "frame 1: 21 \"!\"\n3C 57 \"<W\""},
        {"trailer not zero", badTrailer, "frame 1: C0  (malformed, trailer 00 01 is not 00 00)"},
        {"count digits wrong", badCount, "frame 1: C0  (malformed, count 017 should be 016)"},
        {"header differs", badHeader,
         "frame 1: C0  (malformed, header 41 8D 11 EE EE FF FF 00 00 22 00 46 is not the "
         "Base's)"},
        {"frame cut short", cutShort, "3C 24 3A 50 30 31 38 41 8C 11 \"<$:P018A\\x8c\\x11\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Describe(c.bytes), c.text);
    }
}

TEST(SerialTrace, APayloadSplitOverFramesShowsEveryByteOnce) {
    // Each byte holds its own index, so a lost or repeated byte would change the joined hex.
    std::vector<uint8_t> payload(259);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i);
    const std::string text = Describe(Frames(payload));
    std::istringstream lines(text);
    std::string line, hex;
    std::vector<int> lengths;
    while (std::getline(lines, line)) {
        int length = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "frame %d:", &length), 1) << line;
        lengths.push_back(length);
        // Drops the "frame N: " prefix and joins the frames' hex with single blanks, to be
        // compared with the payload's hex in one piece.
        hex += (hex.empty() ? "" : " ") + line.substr(line.find(": ") + 2);
    }
    // A frame carries at most 86 payload bytes, so 259 = 3 * 86 + 1.
    EXPECT_EQ(lengths, (std::vector<int>{86, 86, 86, 1}));
    EXPECT_EQ(hex, CSerialTrace::Hex(payload.data(), payload.size()));
}

// The serial port object over the traced opener over a virtual line.
class TracedPort : public ::testing::Test {
  protected:
    // COM5 is the only port on the virtual line, so COM9 fails to open.
    TracedPort() { line.AddPort(5); }

    std::vector<std::string> Lines() const {
        std::vector<std::string> result;
        std::istringstream in(log.str());
        std::string l;
        while (std::getline(in, l))
            result.push_back(l);
        return result;
    }

    // Members are built in declaration order, and each takes references to the ones above it, so
    // this order must be kept.
    plat::VirtualClock clock;
    plat::VirtualSerialLine line{clock};
    std::ostringstream log;
    CSerialTrace trace{log, clock};
    CTraceSerialPortOpener opener{line, trace};
    CRS232 serial{opener, clock};
};

TEST_F(TracedPort, LogsEveryByteWithTheRateInForceAndChangesNothing) {
    ASSERT_TRUE(serial.Open(5, 38400, 'N', 8, 1));
    serial.WriteString("<W");
    // Virtual time moves on 1.234 s, which the later lines carry as their time stamp.
    clock.Sleep(1234);
    serial.SetLineFormat(19200, 'N', '8');
    const std::vector<uint8_t> payload(100, 0x5A);
    serial.SendPayload(payload.data(), static_cast<int>(payload.size()));
    // "PL\r" is read back in full. The later "xyz" is only purged, which the log records as three
    // bytes dropped.
    line.DeviceSend(Bytes("PL\r"));
    char reply[8] = {};
    ASSERT_EQ(serial.Read(reply, sizeof reply), 3);
    line.DeviceSend(Bytes("xyz"));
    serial.PurgeInput();
    serial.Close();

    // What reached the line is exactly what the port object wrote.
    EXPECT_EQ(line.writtenBytes(), Join(Bytes("<W"), Frames(payload)));
    // The last format set, 19200, is the one in force on the line.
    EXPECT_EQ(line.format().baud, 19200u);

    const std::string z86 = CSerialTrace::Hex(payload.data(), 86);
    const std::string z14 = CSerialTrace::Hex(payload.data(), 14);
    // Each line holds the time, the port, then the step. TX and RX lines add the rate in force and
    // a label for what was sent, and after a double blank the bytes follow. The 100-byte payload
    // is split 86 + 14. The summary's time counts from the open.
    const std::vector<std::string> expected = {
        "0.000 COM5 open",
        "0.000 COM5 format 38400 8N1",
        "0.000 COM5 DTR on",
        "0.000 COM5 RTS on",
        "0.000 COM5 TX 38400 8N1 Base shut-down  3C 57 \"<W\"",
        "1.234 COM5 format 19200 8N1",
        "1.234 COM5 purge input",
        "1.234 COM5 TX 19200 8N1 payload  frame 86: " + z86 + " \"" + std::string(86, 'Z') + "\"",
        "1.234 COM5 TX 19200 8N1 payload  frame 14: " + z14 + " \"" + std::string(14, 'Z') + "\"",
        "1.234 COM5 RX 19200 8N1 received  50 4C 0D \"PL\\r\"",
        "1.234 COM5 purge input (3 bytes dropped)",
        "1.234 COM5 DTR off",
        "1.234 COM5 RTS off",
        "1.234 COM5 close",
        "1.234 COM5 summary: no update began; 0 pages sent, 0 resends, 0 time-outs, 1.234 s since "
        "the port was opened",
    };
    EXPECT_EQ(Lines(), expected);
}

TEST_F(TracedPort, FailuresAreLoggedAndPassedOn) {
    // COM9 is not on the line: only the failed open is logged, and the error is kept for the
    // caller.
    EXPECT_FALSE(serial.Open(9, 38400, 'N', 8, 1));
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].rfind("0.000 COM9 open failed", 0), 0u) << Lines()[0];
    EXPECT_FALSE(serial.LastOpenError().empty());

    // With modem control failing, the open still succeeds, and the DTR line notes the failure.
    line.SetModemControl(false);
    ASSERT_TRUE(serial.Open(5, 38400, 'N', 8, 1));
    EXPECT_EQ(Lines()[3], "0.000 COM5 DTR on (failed)");
    line.Disconnect();
    EXPECT_TRUE(serial.IsDeviceGone());
    // The second check logs nothing new, so "device gone" appears once.
    EXPECT_TRUE(serial.IsDeviceGone());
    serial.WriteString("<W");
    size_t gone = 0;
    for (const std::string& l : Lines())
        gone += l == "0.000 COM5 device gone";
    EXPECT_EQ(gone, 1u) << log.str();
    // A write to the vanished device is logged with its failure.
    EXPECT_EQ(Lines().back().find("(write failed)") != std::string::npos, true) << log.str();
}

// A whole update in the main window, traced, against the simulated Base and module.
struct TracedUpdate {
    // Writes a description naming version 2.31 and module.bin, an image of imageSize bytes of 5A,
    // lists COM5 and powers the simulated module on.
    TracedUpdate(size_t imageSize, const sim::SimOptions& options) : module(options) {
        dlg.m_strProgramDir = program.path();
        dlg.m_strTempDir = temp.path();
        program.Write("Pellicon_ATZB_Mobile_Module.txt", "2.31\nmodule.bin\n");
        program.Write("module.bin", std::string(imageSize, '\x5A'));
        ports.ports = std::vector<plat::PortEntry>{{"COM5", "/dev/ttyFAKE5", ""}};
        line.AddPort(5);
        link.PowerOn();
    }

    // Runs the update to its end; the trace's lines.
    std::vector<std::string> Run() {
        host.Create();
        host.Click(IDC_BEGIN_UPDATE);
        // Advances virtual time 100 ms at a time, for at most 60 s, until the dialog is neither
        // armed nor running the boot loader and the port is closed.
        for (int t = 0; t < 600 && (dlg.m_bArmed || dlg.m_bBootLoaderStarted || line.isOpen()); ++t)
            host.RunFor(100);
        std::vector<std::string> lines;
        std::istringstream in(log.str());
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }

    bench::TempFolder program;
    bench::TempFolder temp;
    plat::VirtualClock clock;
    plat::VirtualSerialLine line{clock};
    std::ostringstream log;
    CSerialTrace trace{log, clock};
    CTraceSerialPortOpener opener{line, trace};
    testing_support::FixedPortList ports;
    plat::MemorySettingsStore settings;
    testing_support::RecordingWindowPoster windows;
    // Passing the trace here lets the dialog add its own step labels and summary to the log.
    plat::Platform platform{clock, opener, ports, settings, windows, &trace};
    CKVRT_UpdateDlg dlg{platform, -1};
    plat::HeadlessDialogHost host{dlg, clock, "kvrt-update"};
    sim::SimModule module;
    sim::SimVirtualLink link{line, module};
};

// What each line says, without its time and port and without the bytes: "TX 38400 8N1 poll".
// A run of equal steps (the polls) counts once.
std::vector<std::string> Steps(const std::vector<std::string>& lines) {
    std::vector<std::string> steps;
    for (const std::string& l : lines) {
        // Keeps the text after " COM5 " up to the first double blank, which separates a step from
        // its bytes.
        std::string step = l.substr(l.find(" COM5 ") + 6);
        step = step.substr(0, step.find("  "));
        // Summary and time-out lines keep only their label, since their figures are checked apart.
        if (step.rfind("summary:", 0) == 0 || step.rfind("time-out:", 0) == 0)
            step = step.substr(0, step.find(':') + 1);
        if (step.rfind("purge input", 0) == 0)
            step = "purge input";  // what the Base said meanwhile does not matter here
        // Equal neighbouring steps collapse into one, so any number of polls counts as one step.
        if (steps.empty() || steps.back() != step)
            steps.push_back(step);
    }
    return steps;
}

// A 256-byte page goes out in three frames of 86, 86 and 84 bytes. A refused page ends with one
// resend request.
std::vector<std::string> PageSteps(int page, bool accepted, const std::string& checksum = "00") {
    const std::string p = "TX 38400 8N1 page " + std::to_string(page) + " of 3";
    return {p + ": number",
            p + ": data 1..86",
            p + ": data 87..172",
            p + ": data 173..256",
            p + ": checksum " + checksum,
            accepted ? "RX 38400 8N1 accepted" : "RX 38400 8N1 resend requested (1)"};
}

// The Base's set-up at 38400, 19200 and 9600 and back up to 38400, then the polls up to the start
// byte, the identification and the module's two replies, as Steps reduces them.
const std::vector<std::string> kSetUpAndHandshake = {
    "open",
    "format 38400 8N1",
    "DTR on",
    "RTS on",
    "TX 38400 8N1 Base set-up: wake-up",
    "format 19200 8N1",
    "purge input",
    "TX 19200 8N1 Base set-up: wake-up",
    "format 9600 8N1",
    "purge input",
    "format 9600 8N1",
    "purge input",
    "TX 9600 8N1 Base set-up: unit command",
    "purge output",
    "purge input",
    "format 19200 8N1",
    "purge input",
    "TX 19200 8N1 Base set-up: unit command",
    "purge output",
    "purge input",
    "format 38400 8N1",
    "purge input",
    "TX 38400 8N1 Base set-up: return",
    "purge output",
    "purge input",
    "TX 38400 8N1 Base set-up: radio mode",
    "purge output",
    "purge input",
    "TX 38400 8N1 poll",
    "RX 38400 8N1 start byte",
    "TX 38400 8N1 poll",
    "purge input",
    "TX 38400 8N1 identification",
    "RX 38400 8N1 version reply",
    "RX 38400 8N1 ready",
};

std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// 0x5A * 256 = 0x5A00: a whole page of 5A sums to 00; the last page, 246 bytes of 5A and ten of
// FF, to 72.
TEST(SerialTraceOfAnUpdate, NamesEveryStepAndEndsWithASummary) {
    sim::SimOptions options;
    options.startDelayMs = 1200;
    options.resendPage = 1;
    options.resendCount = 1;
    // 3 * 256 - 10 = 758 bytes make two full pages and a third filled out with ten FF bytes, as
    // the comment above says. resendPage 1 makes the second page be refused once, so its six steps
    // appear twice.
    TracedUpdate u(3 * 256 - 10, options);
    // Bytes cross the line one by one, so the replies come in over several reads.
    u.line.SetWireTime(true);
    const std::vector<std::string> lines = u.Run();
    ASSERT_EQ(u.host.messageBoxes().size(), 1u);
    EXPECT_EQ(u.host.messageBoxes()[0].caption, "Firmware Update Complete");

    const std::vector<std::string> expected = Concat({
        kSetUpAndHandshake,
        PageSteps(1, true),
        PageSteps(2, false),
        PageSteps(2, true),
        PageSteps(3, true, "72"),
        {"TX 38400 8N1 end marker", "TX 38400 8N1 Base shut-down", "DTR off", "RTS off", "close",
         "summary:"},
    });
    EXPECT_EQ(Steps(lines), expected) << u.log.str();

    // Bytes that arrive together are one line: the whole version reply.
    EXPECT_NE(u.log.str().find(" COM5 RX 38400 8N1 version reply  50 4C 2D 51 52 54 2D 32 2E 33 "
                               "31 0D \"PL-QRT-2.31\\r\"\n"),
              std::string::npos);
    // Frames show their payload only; the header appears nowhere.
    EXPECT_NE(u.log.str().find(" TX 38400 8N1 identification  frame 19: 7E 5E 21 2D 50 4C 2D 51 "
                               "52 54 2D 34 31 37 2D 36 2E 30 38 \"~^!-PL-QRT-417-6.08\"\n"),
              std::string::npos);
    // No frame header bytes appear anywhere in the log.
    EXPECT_EQ(u.log.str().find("41 8C 11 EE"), std::string::npos);
    EXPECT_NE(u.log.str().find(" TX 38400 8N1 end marker  frame 2: FF FF\n"), std::string::npos);

    // The summary: outcome and figures, with the time from the open to the close.
    const QRegularExpression summary(QRegularExpression::anchoredPattern(
        R"((\d+\.\d{3}) COM5 summary: update complete; 3 pages sent, 1 resend, 0 time-outs, )"
        R"((\d+\.\d{3}) s since the port was opened)"));
    const QRegularExpressionMatch m = summary.match(QString::fromStdString(lines.back()));
    ASSERT_TRUE(m.hasMatch()) << lines.back();
    // The summary's time stamp equals its elapsed figure because the trace's time starts at the
    // open.
    EXPECT_EQ(m.captured(1).toStdString(), m.captured(2).toStdString())
        << "the trace began as the port was opened";
}

TEST(SerialTraceOfAnUpdate, CancelWhileWaitingSaysHowLongThePollsWent) {
    sim::SimOptions options;
    options.startDelayMs = -1;  // the operator never presses the module's buttons
    TracedUpdate u(256, options);
    u.host.Create();
    u.host.Click(IDC_BEGIN_UPDATE);
    // Three seconds of polls pass with no start byte before the second click cancels.
    u.host.RunFor(3000);
    u.host.Click(IDC_BEGIN_UPDATE);  // Cancel Update
    const std::string log = u.log.str();
    ASSERT_NE(log.find(" COM5 no start byte after 3.000 s of polls\n"), std::string::npos) << log;
    // The waiting message is written only once.
    EXPECT_EQ(log.find("no start byte after"), log.rfind("no start byte after")) << log;
    EXPECT_NE(log.find(" COM5 summary: no start byte: stopped while waiting for the boot loader; 0 "
                       "pages sent, 0 resends, 0 time-outs, "),
              std::string::npos)
        << log;
}

TEST(SerialTraceOfAnUpdate, AFailedUpdateSaysWhichWaitRanOutAndHowLong) {
    struct Case {
        const char* name;
        void (*tweak)(sim::SimOptions&);
        std::vector<std::string> lastSteps;  // from the handshake's end on
        std::string timeout;                 // the time-out line, without its time
        std::string summary;
    };
    // Each case breaks one wait: the second page never answered, no ready, a version reply whose
    // characters come 300 ms apart, or an unknown version, which fails with no time-out at all.
    const Case cases[] = {
        {"page 2 not answered", [](sim::SimOptions& o) { o.silentPage = 1; },
         Concat(
             {PageSteps(1, true),
              {"TX 38400 8N1 page 2 of 3: number", "TX 38400 8N1 page 2 of 3: data 1..86",
               "TX 38400 8N1 page 2 of 3: data 87..172", "TX 38400 8N1 page 2 of 3: data 173..256",
               "TX 38400 8N1 page 2 of 3: checksum 00", "time-out:"}}),
         "time-out: no answer to page 2 of 3 within 3.020 s",
         "update failed (time-out waiting for the answer to page 2 of 3); 1 page sent, 0 resends, "
         "1 "
         "time-out"},
        {"no ready",
         [](sim::SimOptions& o) { o.noReady = true; },
         {"time-out:"},
         "time-out: no ready within 2.000 s",
         "update failed (time-out waiting for the ready); 0 pages sent, 0 resends, 1 time-out"},
        {"version trickling in",
         [](sim::SimOptions& o) { o.versionCharGapMs = 300; },
         {"time-out:"},
         "time-out: version reply incomplete after 3.010 s",
         "update failed (time-out waiting for the version reply); 0 pages sent, 0 resends, 1 "
         "time-out"},
        {"a version it does not know",
         [](sim::SimOptions& o) { o.version = "PL-QRT-2.33"; },
         {},
         "",
         "update failed (invalid version reply); 0 pages sent, 0 resends, 0 time-outs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimOptions options;
        options.startDelayMs = 1200;
        c.tweak(options);
        TracedUpdate u(3 * 256, options);
        const std::vector<std::string> lines = u.Run();
        ASSERT_EQ(u.host.messageBoxes().size(), 1u);
        EXPECT_EQ(u.host.messageBoxes()[0].caption, "Firmware Update Error");

        // Without a ready, the handshake ends one step early. An unknown version also ends at the
        // version reply, whose step is relabelled.
        std::vector<std::string> handshake = kSetUpAndHandshake;
        if (c.name == std::string("no ready") || c.name == std::string("version trickling in"))
            handshake.pop_back();
        if (c.name == std::string("a version it does not know")) {
            handshake.pop_back();
            handshake.back() = "RX 38400 8N1 version reply, not a known version";
        }
        const std::vector<std::string> expected =
            Concat({handshake,
                    c.lastSteps,
                    {"TX 38400 8N1 Base shut-down", "DTR off", "RTS off", "close", "summary:"}});
        EXPECT_EQ(Steps(lines), expected) << u.log.str();
        const std::string log = u.log.str();
        if (!c.timeout.empty()) {
            EXPECT_NE(log.find(" COM5 " + c.timeout + "\n"), std::string::npos) << log;
        }
        // The summary is compared up to its figures, together with the comma before the elapsed
        // time.
        EXPECT_NE(lines.back().find(" COM5 summary: " + c.summary + ", "), std::string::npos)
            << lines.back();
    }
}

}  // namespace
