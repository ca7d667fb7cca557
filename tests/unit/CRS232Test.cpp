/*
 * Exercises CRS232 over a virtual serial line and a virtual clock, so each time-out is checked in
 * exact virtual milliseconds. SerialFixture adds COM5 and COM6 to the line and gives the line and
 * the clock to CRS232. Tests schedule device input or a disconnect at chosen clock times; while a
 * read waits, the clock advances and those scheduled callbacks fire. Cases cover opening and the
 * mapping of the line format, the modem lines, how payloads are cut into frames, the read loops
 * and their inter-byte time-outs, waits across the 32-bit tick wrap, closed ports and vanished
 * devices. A flooding device models input faster than its reader, and a stalling clock models a
 * suspended process.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StallingClock.h"
#include "platform/serial/SerialPortOpener.h"
#include "platform/serial/VirtualSerialLine.h"
#include "serial/CRS232.h"

namespace {

using plat::LineFormat;
using plat::VirtualClock;
using plat::VirtualSerialLine;
using Bytes = std::vector<uint8_t>;
using Kind = VirtualSerialLine::Event::Kind;

Bytes B(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// COM5 and COM6 exist on the virtual line; time starts at startTick.
class SerialFixture : public ::testing::Test {
  protected:
    // startTick sets the 32-bit tick value the virtual clock starts at; SerialNearWrapFixture uses
    // it to start near the wrap.
    explicit SerialFixture(uint32_t startTick = 0) : clock(startTick) {
        line.AddPort(5);
        line.AddPort(6);
    }

    void Open(uint32_t baud = 38400) {
        ASSERT_EQ(serial.Open(5, static_cast<int>(baud), 'N', 8, 1), 1);
        // Clears the events of the open, so tests see only what follows.
        line.ClearEvents();
    }
    // The device sends text at virtual time at (ms from construction).
    void FeedAt(uint64_t at, const std::string& text) {
        clock.Schedule(at - clock.Elapsed(), [this, text] { line.DeviceSend(B(text)); });
    }
    void DisconnectAt(uint64_t at) {
        clock.Schedule(at - clock.Elapsed(), [this] { line.Disconnect(); });
    }
    std::vector<Kind> Kinds() const {
        std::vector<Kind> k;
        for (const auto& e : line.events())
            k.push_back(e.kind);
        return k;
    }

    VirtualClock clock;
    VirtualSerialLine line{clock};
    CRS232 serial{line, clock};
};

// ---- Open, Close and the line format ----

TEST_F(SerialFixture, OpenBuildsTheLineSettingsAndRaisesDtrAndRts) {
    // Opening sends Open, Format, then raises DTR and RTS, in that order; the settings below are
    // the full DCB built for 38400 8N1.
    ASSERT_EQ(serial.Open(5, 38400, 'N', 8, 1), 1);
    EXPECT_EQ(serial.GetPort(), 5);
    EXPECT_EQ(serial.LastOpenError(), "");
    EXPECT_EQ(line.format(), (LineFormat{38400, 'N', 8, 1}));
    EXPECT_TRUE(line.dtr());
    EXPECT_TRUE(line.rts());
    EXPECT_EQ(Kinds(), (std::vector<Kind>{Kind::Open, Kind::Format, Kind::Dtr, Kind::Rts}));

    const CRS232::DCB& d = serial.LineSettings();
    EXPECT_EQ(d.BaudRate, 38400u);
    EXPECT_EQ(d.fBinary, 1);
    EXPECT_EQ(d.fParity, 1);
    EXPECT_EQ(d.fOutxCtsFlow + d.fOutxDsrFlow + d.fDsrSensitivity, 0);
    EXPECT_EQ(d.fDtrControl, 1);
    EXPECT_EQ(d.fRtsControl, 1);
    EXPECT_EQ(d.fTXContinueOnXoff, 1);
    EXPECT_EQ(d.fOutX + d.fInX + d.fErrorChar + d.fNull + d.fAbortOnError, 0);
    EXPECT_EQ(d.XonLim, 100);
    EXPECT_EQ(d.XoffLim, 100);
    EXPECT_EQ(d.ByteSize, 8);
    EXPECT_EQ(d.Parity, 'N');
    EXPECT_EQ(d.StopBits, 1);
    EXPECT_EQ(d.XonChar, 0x11);
    EXPECT_EQ(d.XoffChar, 0x13);
    EXPECT_EQ(d.ErrorChar, 0xFF);
    EXPECT_EQ(d.EofChar, 0x0D);
    EXPECT_EQ(d.EvtChar, 0xFF);
}

// Open turns rates it does not accept into 9600, and parities other than N, E, O, M and S (lower
// case included) into N; stop bits of 0 or 3 become 1, while 2 stays.
TEST_F(SerialFixture, OpenMapsRateParityAndStopBits) {
    const struct {
        int baud, parity, stopBits;
        LineFormat expected;
    } cases[] = {
        {300, 'N', 1, {300, 'N', 8, 1}},       {14400, 'N', 1, {14400, 'N', 8, 1}},
        {115200, 'E', 2, {115200, 'E', 8, 2}}, {12345, 'O', 1, {9600, 'O', 8, 1}},
        {0, 'M', 1, {9600, 'M', 8, 1}},        {-9600, 'S', 1, {9600, 'S', 8, 1}},
        {19200, 'e', 1, {19200, 'N', 8, 1}},   {19200, 'n', 1, {19200, 'N', 8, 1}},
        {19200, 'X', 1, {19200, 'N', 8, 1}},   {19200, 'N', 0, {19200, 'N', 8, 1}},
        {19200, 'N', 3, {19200, 'N', 8, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.baud << " " << char(c.parity) << " " << c.stopBits);
        ASSERT_EQ(serial.Open(5, c.baud, c.parity, 8, c.stopBits), 1);
        EXPECT_EQ(line.format(), c.expected);
        EXPECT_EQ(serial.LineSettings().BaudRate, c.expected.baud);
        EXPECT_EQ(serial.LineSettings().Parity, c.expected.parity);
        EXPECT_EQ(serial.LineSettings().StopBits, c.expected.stopBits);
    }
}

// SetLineFormat accepts fewer values than Open: rates such as 14400, 300 and 600 become 9600, M
// and S become N, and data bits arrive as the characters '7' or '8'.
TEST_F(SerialFixture, SetLineFormatKnowsFewerRatesAndParitiesAndEmptiesInput) {
    const struct {
        int baud, parity, dataBits;
        LineFormat expected;
    } cases[] = {
        {19200, 'N', '8', {19200, 'N', 8, 2}}, {14400, 'N', '8', {9600, 'N', 8, 2}},
        {300, 'N', '8', {9600, 'N', 8, 2}},    {600, 'E', '8', {9600, 'E', 8, 2}},
        {1200, 'O', '7', {1200, 'O', 7, 2}},   {115200, 'M', '8', {115200, 'N', 8, 2}},
        {57600, 'S', '8', {57600, 'N', 8, 2}}, {4800, 'e', '8', {4800, 'N', 8, 2}},
        {12345, 'N', '8', {9600, 'N', 8, 2}},
    };
    // Two stop bits at Open show that the rate switch keeps them.
    ASSERT_EQ(serial.Open(5, 38400, 'N', 8, 2), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.baud << " " << char(c.parity) << " " << char(c.dataBits));
        // Queues input before each switch; the switch must empty it and record Format then
        // PurgeInput.
        line.DeviceSend(B("old"));
        line.ClearEvents();
        EXPECT_EQ(serial.SetLineFormat(c.baud, c.parity, c.dataBits), 1);
        EXPECT_EQ(line.format(), c.expected);
        EXPECT_EQ(serial.LineSettings().ByteSize, c.expected.dataBits);
        EXPECT_EQ(serial.BytesAvailable(), 0);
        EXPECT_EQ(Kinds(), (std::vector<Kind>{Kind::Format, Kind::PurgeInput}));
    }
}

// A missing port and a held port both fail with their own reason and leave GetPort at -1; Close
// then records nothing, and the last open error is cleared by a later success.
TEST_F(SerialFixture, FailedOpenLeavesThePortClosedWithTheReason) {
    const struct {
        int port;
        bool held;
        const char* why;
    } cases[] = {
        {9, false, "COM9 does not exist."},
        {6, true, "COM6 is in use by another program."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        line.SetHeld(6, c.held);
        line.ClearEvents();
        EXPECT_EQ(serial.Open(c.port, 9600, 'N', 8, 1), 0);
        EXPECT_EQ(serial.GetPort(), -1);
        EXPECT_EQ(serial.LastOpenError(), c.why);
        serial.Close();
        EXPECT_TRUE(line.events().empty());
    }
    line.SetHeld(6, false);
    ASSERT_EQ(serial.Open(6, 9600, 'N', 8, 1), 1);
    EXPECT_EQ(serial.LastOpenError(), "");
}

// Reopening drops DTR and RTS on the old port and closes it before opening the new one.
TEST_F(SerialFixture, OpenOnAnOpenPortDropsDtrAndRtsAndClosesTheOldOneFirst) {
    Open();
    ASSERT_EQ(serial.Open(6, 9600, 'N', 8, 1), 1);
    const auto& ev = line.events();
    ASSERT_GE(ev.size(), 4u);
    EXPECT_EQ(ev[0].kind, Kind::Dtr);
    EXPECT_FALSE(ev[0].level);
    EXPECT_EQ(ev[1].kind, Kind::Rts);
    EXPECT_FALSE(ev[1].level);
    EXPECT_EQ(ev[2].kind, Kind::Close);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ev[i].port, 5);
    EXPECT_EQ(ev[3].kind, Kind::Open);
    EXPECT_EQ(ev[3].port, 6);
    EXPECT_EQ(serial.GetPort(), 6);

    // Reopening a port that is now missing still closes the old one.
    EXPECT_EQ(serial.Open(9, 9600, 'N', 8, 1), 0);
    EXPECT_FALSE(line.isOpen());
    EXPECT_EQ(serial.GetPort(), -1);
}

// A line without modem control still opens, but setting DTR then returns 0.
TEST_F(SerialFixture, OpenSucceedsOnALineWithoutModemControl) {
    line.SetModemControl(false);
    EXPECT_EQ(serial.Open(5, 9600, 'N', 8, 1), 1);
    EXPECT_EQ(serial.EscapeFunction(SETDTR), 0);
    serial.Close();
    EXPECT_FALSE(line.isOpen());
}

// Each escape changes one modem line; SETXOFF and an unknown code return 0 and leave both lines as
// they were.
TEST_F(SerialFixture, EscapeFunctionDrivesTheModemLines) {
    Open();
    const struct {
        uint32_t fn;
        int result;
        bool dtr, rts;
    } steps[] = {
        {CLRDTR, 1, false, true}, {CLRRTS, 1, false, false}, {SETRTS, 1, false, true},
        {SETDTR, 1, true, true},  {SETXOFF, 0, true, true},  {99, 0, true, true},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(serial.EscapeFunction(s.fn), s.result) << s.fn;
        EXPECT_EQ(line.dtr(), s.dtr) << s.fn;
        EXPECT_EQ(line.rts(), s.rts) << s.fn;
    }
    line.SetModemStatus(plat::kModemCts | plat::kModemRlsd);
    uint32_t status = 0;
    EXPECT_EQ(serial.GetModemStatus(&status), 1);
    EXPECT_EQ(status, plat::kModemCts | plat::kModemRlsd);
}

// ---- Writing and the packet-command frame ----

TEST_F(SerialFixture, WritesGoOutInOneWriteEach) {
    Open();
    EXPECT_EQ(serial.WriteString("<<$:U9"), 1);
    EXPECT_EQ(serial.WriteByte(0xC0), 1);
    const uint8_t raw[] = {0x00, 0xFF, 0x0D};
    EXPECT_EQ(serial.Write(raw, 3), 1);
    EXPECT_EQ(serial.Write(raw, -1), 0);
    EXPECT_EQ(serial.WriteString(""), 1);
    const auto w = line.writes();
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[0].bytes, B("<<$:U9"));
    EXPECT_EQ(w[1].bytes, Bytes{0xC0});
    EXPECT_EQ(w[2].bytes, (Bytes{0x00, 0xFF, 0x0D}));
    EXPECT_TRUE(w[3].bytes.empty());
}

// The whole frame for a one-byte payload, compared byte for byte with one write.
TEST_F(SerialFixture, OneBytePayloadIsOneCompleteFrame) {
    Open();
    serial.SendPayload("\xC0", 1);
    const Bytes expected = {'<',  '$',  ':',  'P',  '0',  '1',  '6',  0x41, 0x8C, 0x11, 0xEE, 0xEE,
                            0xFF, 0xFF, 0x00, 0x00, 0x22, 0x00, 0x46, 0x01, 0xC0, 0x00, 0x00};
    ASSERT_EQ(line.writes().size(), 1u);
    EXPECT_EQ(line.writes()[0].bytes, expected);
}

// Each frame carries the payload length plus 15 as three digits, so 1 byte gives 016 and 86 gives
// 101; 256 bytes go out as 86, 86 and 84 (099).
TEST_F(SerialFixture, PayloadsAreCutIntoFramesOfAtMost86Bytes) {
    const struct {
        int length;
        std::vector<std::string> digits;
    } cases[] = {
        {1, {"016"}},
        {86, {"101"}},
        {87, {"101", "016"}},
        {256, {"101", "101", "099"}},
    };
    const Bytes header = {0x41, 0x8C, 0x11, 0xEE, 0xEE, 0xFF, 0xFF, 0x00, 0x00, 0x22, 0x00, 0x46};
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        line.ClearEvents();
        Bytes payload(static_cast<size_t>(c.length));
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<uint8_t>(255 - i);  // every value, zero included
        serial.SendPayload(payload.data(), c.length);

        const auto frames = line.writes();
        ASSERT_EQ(frames.size(), c.digits.size());
        size_t offset = 0;
        for (size_t f = 0; f < frames.size(); ++f) {
            const Bytes& fr = frames[f].bytes;
            // Recovers the payload length from the digits; a frame is that length plus 22 bytes: 7
            // of prefix, 12 of header, one length byte, the payload and two zero bytes.
            const size_t n = std::stoul(c.digits[f]) - 15;
            ASSERT_EQ(fr.size(), n + 22);
            EXPECT_EQ(Bytes(fr.begin(), fr.begin() + 7), B("<$:P" + c.digits[f]));
            EXPECT_EQ(Bytes(fr.begin() + 7, fr.begin() + 19), header);
            EXPECT_EQ(fr[19], n);
            EXPECT_EQ(Bytes(fr.begin() + 20, fr.end() - 2),
                      Bytes(payload.begin() + long(offset), payload.begin() + long(offset + n)));
            EXPECT_EQ(fr[n + 20], 0);
            EXPECT_EQ(fr[n + 21], 0);
            offset += n;
        }
        EXPECT_EQ(offset, payload.size());
    }
}

// Zero and negative lengths and an empty string send nothing; AB gives digits 017, the length 2,
// the two bytes and two zeros.
TEST_F(SerialFixture, EmptyPayloadsSendNothing) {
    Open();
    serial.SendPayload("x", 0);
    serial.SendPayload("x", -5);
    serial.SendPayloadString("");
    EXPECT_TRUE(line.events().empty());
    serial.SendPayloadString("AB");
    ASSERT_EQ(line.writes().size(), 1u);
    const Bytes fr = line.writes()[0].bytes;
    EXPECT_EQ(Bytes(fr.begin(), fr.begin() + 7), B("<$:P017"));
    EXPECT_EQ(Bytes(fr.begin() + 19, fr.end()), (Bytes{2, 'A', 'B', 0, 0}));
}

// ---- Reading ----

TEST_F(SerialFixture, ReadTakesOnlyWhatIsWaiting) {
    Open();
    line.DeviceSend(B("xyz"));
    char buf[16] = {};
    EXPECT_EQ(serial.Read(buf, 0), 0);
    EXPECT_EQ(serial.BytesAvailable(), 3);
    EXPECT_EQ(serial.Read(buf, 2), 2);
    EXPECT_EQ(serial.Read(buf + 2, 10), 1);
    EXPECT_STREQ(buf, "xyz");
    EXPECT_EQ(serial.Read(buf, 10), 0);
    EXPECT_EQ(clock.Elapsed(), 0u);
}

struct TimedInput {
    uint64_t at;
    std::string text;
};

TEST_F(SerialFixture, ReadUntilStopsAtTerminatorLimitOrInterByteTimeOut) {
    const struct {
        const char* name;
        int nMax;
        std::vector<TimedInput> input;
        int result;
        std::string text;
        uint64_t returnsAt;
        // leftQueued is the number of bytes still waiting after ReadUntil returns.
        int leftQueued;
    } cases[] = {
        {"terminator", 10, {{0, "AB\r"}}, 2, "AB", 0, 0},
        {"limit drops the next byte", 4, {{0, "ABCDEF"}}, 4, "ABCD", 0, 1},
        {"terminator only", 10, {{0, "\rX"}}, 0, "", 0, 1},
        {"nothing", 10, {}, 0, "", 100, 0},
        {"time-out restarts per byte", 10, {{60, "A"}, {150, "B"}, {240, "C"}}, 3, "ABC", 340, 0},
        {"late terminator", 10, {{0, "A"}, {99, "\r"}}, 1, "A", 99, 0},
        {"gap too long", 10, {{0, "A"}, {101, "B"}}, 1, "A", 100, 0},
        // Looked at only when the time is up, as after a suspension: still in time.
        {"byte waiting at the time-out", 10, {{0, "A"}, {100, "B"}}, 2, "AB", 200, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        ASSERT_EQ(serial.PurgeInput(), 1);
        const uint64_t t0 = clock.Elapsed();
        for (const auto& in : c.input)
            FeedAt(t0 + in.at, in.text);
        char buf[11];
        std::fill(std::begin(buf), std::end(buf), '#');
        EXPECT_EQ(serial.ReadUntil(buf, c.nMax, 100, '\r'), c.result);
        EXPECT_EQ(std::string(buf), c.text);
        EXPECT_EQ(clock.Elapsed() - t0, c.returnsAt);
        EXPECT_EQ(serial.BytesAvailable(), c.leftQueued);
        // Lets all scheduled bytes land before the next case, which then purges them.
        clock.Advance(1000);  // let every scheduled byte land before the next case
    }
}

// Bytes that wait in the port while the process is suspended are taken when it resumes,
// however far its clock jumped.
TEST_F(SerialFixture, ReadsTakeWhatWaitsAfterASuspension) {
    const struct {
        const char* name;
        std::function<int(CRS232&, char*)> read;
    } cases[] = {
        {"ReadUntil", [](CRS232& s, char* b) { return s.ReadUntil(b, 8, 100, '\r'); }},
        {"ReadBytes", [](CRS232& s, char* b) { return s.ReadBytes(b, 2, 100); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::StallingClock suspended(clock);
        // Stalls the clock whenever the host side has bytes waiting, as a process suspended with
        // input in the port would see.
        suspended.stallWhen = [this] { return line.hostPending() > 0; };
        CRS232 late(line, suspended);
        ASSERT_EQ(late.Open(5, 38400, 'N', 8, 1), 1);
        line.DeviceSend(B("OK\r"));
        char buf[9] = {};
        EXPECT_EQ(c.read(late, buf), 2);
        EXPECT_STREQ(buf, "OK");
        EXPECT_GT(suspended.stalls, 0);
        late.Close();
    }
}

// The limit is 4 and the buffer holds 5, which leaves room for the terminating zero; only F can be
// read afterwards.
TEST_F(SerialFixture, ReadUntilLeavesTheByteAfterTheLimitQueued) {
    Open();
    line.DeviceSend(B("ABCDEF"));
    char buf[5];
    ASSERT_EQ(serial.ReadUntil(buf, 4, 100, '\r'), 4);
    char rest[4] = {};
    EXPECT_EQ(serial.Read(rest, 3), 1);
    EXPECT_STREQ(rest, "F");
}

TEST_F(SerialFixture, ReadBytesReturnsOnCountOrInterByteTimeOut) {
    const struct {
        const char* name;
        int count;
        std::vector<TimedInput> input;
        int result;
        std::string text;
        uint64_t returnsAt;
    } cases[] = {
        {"two of three", 3, {{10, "a"}, {30, "b"}}, 2, "ab", 80},
        {"all three", 3, {{10, "a"}, {30, "b"}, {79, "c"}}, 3, "abc", 79},
        {"more than asked", 2, {{0, "abc"}}, 2, "ab", 0},
        {"nothing", 3, {}, 0, "", 50},
        {"zero count", 0, {{0, "a"}}, 0, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        const uint64_t t0 = clock.Elapsed();
        for (const auto& in : c.input)
            FeedAt(t0 + in.at, in.text);
        // Advancing by 0 runs callbacks due now, so input scheduled at t0 is already waiting.
        clock.Advance(0);
        char buf[8] = {};
        EXPECT_EQ(serial.ReadBytes(buf, c.count, 50), c.result);
        EXPECT_EQ(std::string(buf), c.text);
        EXPECT_EQ(clock.Elapsed() - t0, c.returnsAt);
        clock.Advance(1000);
    }
}

// DrainInput returns only after more than the quiet time passes with no byte, and leaves nothing
// queued.
TEST_F(SerialFixture, DrainInputWaitsForMoreThanTheQuietTime) {
    const struct {
        const char* name;
        unsigned quiet;
        std::vector<TimedInput> input;
        uint64_t returnsAt;
    } cases[] = {
        {"quiet line", 50, {}, 51},
        {"bytes waiting", 50, {{0, "abc"}}, 51},
        {"bytes at intervals", 50, {{30, "a"}, {60, "b"}, {110, "c"}, {150, "d"}}, 201},
        {"gap of exactly the quiet time", 50, {{50, "a"}}, 101},
        {"gap just longer", 50, {{52, "a"}}, 51},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        const uint64_t t0 = clock.Elapsed();
        for (const auto& in : c.input)
            FeedAt(t0 + in.at, in.text);
        clock.Advance(0);
        serial.DrainInput(c.quiet);
        EXPECT_EQ(clock.Elapsed() - t0, c.returnsAt);
        EXPECT_EQ(serial.BytesAvailable(), 0);
        clock.Advance(1000);
    }
}

TEST_F(SerialFixture, DrainInputOfZeroReturnsAtOnceAndEndlessInputIsCutOff) {
    Open();
    line.DeviceSend(B("abc"));
    // A quiet time of 0 returns at once and leaves the queued bytes in place.
    serial.DrainInput(0);
    EXPECT_EQ(serial.BytesAvailable(), 3);
    EXPECT_EQ(clock.Elapsed(), 0u);

    // A device that never falls silent: a byte every 10 ms, for a minute.
    for (uint64_t t = 10; t <= 60000; t += 10)
        FeedAt(t, "x");
    serial.DrainInput(50);
    // A device that never falls silent is cut off after about 10 seconds.
    EXPECT_GE(clock.Elapsed(), 10000u);
    EXPECT_LE(clock.Elapsed(), 10100u);
}

// A device faster than its reader: every read finds a byte waiting, and the line delivers
// ten bytes per millisecond (about 115200 baud). It falls silent after `talkMs`.
class FloodingDevice : public plat::SerialDevice {
  public:
    FloodingDevice(VirtualClock& clock, uint64_t talkMs) : m_clock(clock), m_talkMs(talkMs) {}
    bool SetFormat(const LineFormat&) override { return true; }
    int BytesAvailable() override { return Talking() ? 1 : 0; }
    int Read(void* buffer, int max) override {
        if (!Talking() || max < 1)
            return 0;
        static_cast<uint8_t*>(buffer)[0] = 'x';
        // Each tenth read advances the clock 1 ms, so the reader takes ten bytes per millisecond.
        if (++m_read % 10 == 0)
            m_clock.Advance(1);
        return 1;
    }
    bool Write(const void*, int) override { return true; }
    bool PurgeInput() override { return true; }
    bool PurgeOutput() override { return true; }
    bool SetDtr(bool) override { return true; }
    bool SetRts(bool) override { return true; }
    bool GetModemStatus(uint32_t* status) override {
        *status = 0;
        return true;
    }
    bool WaitReadable(uint32_t timeoutMs) override {
        // Once silent, a wait runs its full time-out and reports nothing readable.
        if (!Talking())
            m_clock.Advance(timeoutMs);
        return Talking();
    }
    bool IsGone() override { return false; }

  private:
    bool Talking() const { return m_clock.Elapsed() < m_talkMs; }
    VirtualClock& m_clock;
    uint64_t m_talkMs;
    uint64_t m_read = 0;
};

class FloodingPort : public plat::SerialPortOpener {
  public:
    FloodingPort(VirtualClock& clock, uint64_t talkMs) : m_clock(clock), m_talkMs(talkMs) {}
    std::unique_ptr<plat::SerialDevice> Open(int, plat::OpenReport*) override {
        return std::make_unique<FloodingDevice>(m_clock, m_talkMs);
    }

  private:
    VirtualClock& m_clock;
    uint64_t m_talkMs;
};

// With input always waiting, a device that stops at 3000 ms gives 3000 + 51; one that talks on is
// cut off at 10000 plus the 50 ms quiet time.
TEST(DrainInputFlood, InputThatIsAlwaysWaitingIsCutOffAfterTheQuietTimePlusTheLimit) {
    const struct {
        const char* name;
        uint64_t talkMs;
        uint64_t returnsAt;
    } cases[] = {
        {"stops talking before the limit", 3000, 3051},
        {"talks for a minute", 60000, 10050},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        FloodingPort port(clock, c.talkMs);
        CRS232 serial(port, clock);
        ASSERT_EQ(serial.Open(5, 115200, 'N', 8, 1), 1);
        serial.DrainInput(50);
        EXPECT_EQ(clock.Elapsed(), c.returnsAt);
    }
}

// Purges output then input, then waits exactly 10 ms; bytes that arrive during the wait are kept,
// so only the new bytes can be read.
TEST_F(SerialFixture, PurgeAndWaitPurgesBothWaysThenWaitsExactly) {
    Open();
    line.DeviceSend(B("old"));
    FeedAt(5, "new");
    serial.PurgeAndWait(10);
    EXPECT_EQ(clock.Elapsed(), 10u);
    EXPECT_EQ(Kinds(), (std::vector<Kind>{Kind::PurgeOutput, Kind::PurgeInput}));
    char buf[8] = {};
    EXPECT_EQ(serial.Read(buf, 7), 3);
    EXPECT_STREQ(buf, "new");
}

// Time-outs across the wrap of the 32-bit tick counter.
constexpr uint32_t kBeforeWrap = 0xFFFFFFFFu - 20;

class SerialNearWrapFixture : public SerialFixture {
  protected:
    SerialNearWrapFixture() : SerialFixture(kBeforeWrap) {}
};

TEST_F(SerialNearWrapFixture, WaitsKeepTheirLengthAcrossTheTickWrap) {
    Open();
    const struct {
        const char* name;
        std::function<void(CRS232&)> wait;
        uint64_t length;
    } cases[] = {
        {"ReadUntil",
         [](CRS232& s) {
             char b[4];
             s.ReadUntil(b, 3, 100, '\r');
         },
         100},
        {"ReadBytes",
         [](CRS232& s) {
             char b[4];
             s.ReadBytes(b, 3, 50);
         },
         50},
        {"DrainInput", [](CRS232& s) { s.DrainInput(50); }, 51},
        {"PurgeAndWait", [](CRS232& s) { s.PurgeAndWait(10); }, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Unsigned subtraction takes the tick count back to kBeforeWrap, whether or not the
        // previous case crossed the wrap, so each wait starts 21 ticks before it.
        clock.Advance(static_cast<uint32_t>(kBeforeWrap - clock.GetTickCount()));
        const uint64_t t0 = clock.Elapsed();
        c.wait(serial);
        // Each wait must keep its length in virtual milliseconds across the wrap; DrainInput gives
        // 51 for a quiet time of 50.
        EXPECT_EQ(clock.Elapsed() - t0, c.length);
    }
}

// ---- Closed ports and vanished devices ----

TEST_F(SerialFixture, ClosedPortIsHarmlessEverywhere) {
    for (const bool wasOpened : {false, true}) {
        SCOPED_TRACE(wasOpened ? "after Close" : "never opened");
        if (wasOpened) {
            Open();
            serial.Close();
        }
        line.DeviceSend(B("ignored"));
        line.ClearEvents();
        const uint64_t t0 = clock.Elapsed();
        char buf[8] = {};
        uint32_t status = 0;
        EXPECT_EQ(serial.GetPort(), -1);
        EXPECT_EQ(serial.WriteByte(1), 0);
        EXPECT_EQ(serial.Write("ab", 2), 0);
        EXPECT_EQ(serial.WriteString("ab"), 0);
        EXPECT_EQ(serial.BytesAvailable(), 0);
        EXPECT_EQ(serial.PurgeInput(), 0);
        EXPECT_EQ(serial.SetLineFormat(19200, 'N', '8'), 0);
        EXPECT_EQ(serial.Read(buf, 8), 0);
        EXPECT_EQ(serial.GetModemStatus(&status), 0);
        EXPECT_EQ(serial.EscapeFunction(SETDTR), 0);
        EXPECT_FALSE(serial.WaitForInput(100));
        EXPECT_FALSE(serial.IsDeviceGone());
        serial.SendPayload("abc", 3);
        serial.DrainInput(50);
        serial.PurgeAndWait(10);
        serial.Close();
        EXPECT_EQ(clock.Elapsed(), t0) << "nothing above waits";
        EXPECT_TRUE(line.events().empty());

        // With nothing to receive, the read loops simply run out their time.
        EXPECT_EQ(serial.ReadUntil(buf, 7, 100, '\r'), 0);
        EXPECT_STREQ(buf, "");
        EXPECT_EQ(serial.ReadBytes(buf, 7, 50), 0);
        EXPECT_EQ(clock.Elapsed(), t0 + 150);
    }
}

// A byte at 10 ms and a disconnect at 20 ms end each wait at 20 ms; the reads return the one byte
// they took.
TEST_F(SerialFixture, DeviceVanishingEndsEveryWaitAtOnce) {
    const struct {
        const char* name;
        std::function<int(CRS232&)> wait;
        int result;
    } cases[] = {
        {"ReadUntil",
         [](CRS232& s) {
             char b[8];
             return s.ReadUntil(b, 7, 1000, '\r');
         },
         1},
        {"ReadBytes",
         [](CRS232& s) {
             char b[8];
             return s.ReadBytes(b, 7, 1000);
         },
         1},
        {"DrainInput",
         [](CRS232& s) {
             s.DrainInput(1000);
             return 0;
         },
         0},
        {"WaitForInput",
         [](CRS232& s) {
             char b;
             // The first wait returns when A arrives; after A is read, the second wait ends at the
             // disconnect with false.
             s.WaitForInput(1000);
             s.Read(&b, 1);
             return int(s.WaitForInput(1000));
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        line.Reconnect();
        Open();
        const uint64_t t0 = clock.Elapsed();
        FeedAt(t0 + 10, "A");
        DisconnectAt(t0 + 20);
        EXPECT_EQ(c.wait(serial), c.result);
        EXPECT_EQ(clock.Elapsed() - t0, 20u);
        EXPECT_TRUE(serial.IsDeviceGone());
    }
}

// Bytes queued before the device vanished cannot be read, writes and rate switches fail, and waits
// return at once; the port counts as open until Close.
TEST_F(SerialFixture, VanishedDeviceFailsWritesFindsNothingAndStillCloses) {
    Open();
    line.DeviceSend(B("abc"));
    line.Disconnect();
    char buf[8] = {};
    EXPECT_TRUE(serial.IsDeviceGone());
    EXPECT_EQ(serial.GetPort(), 5) << "still open until closed";
    EXPECT_EQ(serial.BytesAvailable(), 0);
    EXPECT_EQ(serial.Read(buf, 8), 0);
    EXPECT_EQ(serial.WriteString("<W"), 0);
    EXPECT_EQ(serial.SetLineFormat(19200, 'N', '8'), 0);
    EXPECT_FALSE(serial.WaitForInput(1000));
    EXPECT_EQ(serial.ReadBytes(buf, 3, 1000), 0);
    EXPECT_EQ(clock.Elapsed(), 0u);
    serial.Close();
    EXPECT_EQ(serial.GetPort(), -1);
    EXPECT_FALSE(line.isOpen());
    EXPECT_EQ(serial.Open(5, 38400, 'N', 8, 1), 0);
    // The port itself is now missing, so a reopen fails with that reason.
    EXPECT_EQ(serial.LastOpenError(), "COM5 does not exist.");
}

// ---- With wire time ----

TEST_F(SerialFixture, RateSwitchWaitsForTheLineAndDropsRepliesAtTheOldRate) {
    line.SetWireTime(true);
    std::vector<std::pair<uint8_t, uint32_t>> atDevice;
    line.onHostBytes = [&](const uint8_t* d, size_t n, const LineFormat& f) {
        for (size_t i = 0; i < n; ++i)
            atDevice.push_back({d[i], f.baud});
    };
    ASSERT_EQ(serial.Open(5, 9600, 'N', 8, 1), 1);
    ASSERT_EQ(serial.WriteString("<<$:U9"), 1);  // 6.25 ms at 9600
    // These bytes arrive during the 7 ms the switch waits, so they are purged with the rest of the
    // input.
    line.DeviceSend(B("ok"));                    // lands at 2 and 3 ms
    EXPECT_EQ(clock.Elapsed(), 0u);
    ASSERT_EQ(serial.SetLineFormat(19200, 'N', '8'), 1);
    // 6.25 ms of sending at 9600, rounded up to whole milliseconds, gives 7.
    EXPECT_EQ(clock.Elapsed(), 7u);
    EXPECT_EQ(serial.BytesAvailable(), 0);
    ASSERT_EQ(atDevice.size(), 6u);
    EXPECT_EQ(atDevice.back(), (std::pair<uint8_t, uint32_t>{'9', 9600}));

    ASSERT_EQ(serial.WriteByte('<'), 1);
    // Five milliseconds is enough for one byte at 19200 to reach the device, which records it at
    // the new rate.
    clock.Advance(5);
    EXPECT_EQ(atDevice.back(), (std::pair<uint8_t, uint32_t>{'<', 19200}));
}

}  // namespace
