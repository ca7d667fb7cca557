#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "FrameBytes.h"
#include "app/SerialTrace.h"
#include "app/TraceSerialPortOpener.h"
#include "platform/VirtualSerialLine.h"
#include "serial/CRS232.h"

using frame_bytes::Bytes;
using frame_bytes::Frame;
using frame_bytes::Frames;

namespace {

const std::string kHeaderHex = "41 8C 11 EE EE FF FF 00 00 22 00 46";

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string Describe(const std::vector<uint8_t>& bytes) {
    return CSerialTrace::Describe(bytes.data(), bytes.size());
}

TEST(SerialTrace, WrittenBytesAreCutIntoFramesAndRawCommands) {
    std::vector<uint8_t> badTrailer = Frame({0xC0});
    badTrailer.back() = 0x01;
    std::vector<uint8_t> badCount = Frame({0xC0});
    badCount[6] = '7';
    std::vector<uint8_t> badHeader = Frame({0xC0});
    badHeader[8] = 0x8D;
    const std::vector<uint8_t> whole = Frame({1, 2, 3});
    const std::vector<uint8_t> cutShort(whole.begin(), whole.begin() + 10);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string text;
    };
    const Case cases[] = {
        {"poll frame", Frame({0xC0}),
         "frame prefix \"<$:P\" count 016 header " + kHeaderHex +
             " length 1 payload C0 trailer 00 00"},
        {"closing command", Bytes("<W"), "raw 3C 57 \"<W\""},
        {"wake-up with escape", Bytes("\x1b$:U9"), "raw 1B 24 3A 55 39 \"\\x1b$:U9\""},
        {"return", Bytes("<\r"), "raw 3C 0D \"<\\r\""},
        {"raw then frame in one write", Join(Bytes("<W"), Frame({0xFF, 0xFF})),
         "raw 3C 57 \"<W\"\nframe prefix \"<$:P\" count 017 header " + kHeaderHex +
             " length 2 payload FF FF trailer 00 00"},
        {"frame then raw", Join(Frame({0x21}), Bytes("<W")),
         "frame prefix \"<$:P\" count 016 header " + kHeaderHex +
             " length 1 payload 21 trailer 00 00\nraw 3C 57 \"<W\""},
        {"trailer not zero", badTrailer,
         "frame prefix \"<$:P\" count 016 header " + kHeaderHex +
             " length 1 payload C0 trailer 00 01  (malformed, trailer is not 00 00)"},
        {"count digits wrong", badCount,
         "frame prefix \"<$:P\" count 017 header " + kHeaderHex +
             " length 1 payload C0 trailer 00 00  (malformed, count should be 016)"},
        {"header differs", badHeader,
         "frame prefix \"<$:P\" count 016 header 41 8D 11 EE EE FF FF 00 00 22 00 46"
         " length 1 payload C0 trailer 00 00  (malformed, header is not the Base's)"},
        {"frame cut short", cutShort, "raw 3C 24 3A 50 30 31 38 41 8C 11 \"<$:P018A\\x8c\\x11\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Describe(c.bytes), c.text);
    }
}

TEST(SerialTrace, APayloadSplitOverFramesShowsEveryByteOnce) {
    std::vector<uint8_t> payload(259);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i);
    const std::string text = Describe(Frames(payload));
    std::istringstream lines(text);
    std::string line, hex;
    std::vector<int> lengths;
    while (std::getline(lines, line)) {
        int length = 0;
        ASSERT_EQ(std::sscanf(line.c_str() + line.find(" length "), " length %d", &length), 1);
        lengths.push_back(length);
        const size_t at = line.find(" payload ") + 9;
        hex += (hex.empty() ? "" : " ") + line.substr(at, line.find(" trailer ") - at);
    }
    EXPECT_EQ(lengths, (std::vector<int>{86, 86, 86, 1}));
    EXPECT_EQ(hex, CSerialTrace::Hex(payload.data(), payload.size()));
}

// The serial port object over the traced opener over a virtual line.
class TracedPort : public ::testing::Test {
  protected:
    TracedPort() { line.AddPort(5); }

    std::vector<std::string> Lines() const {
        std::vector<std::string> result;
        std::istringstream in(log.str());
        std::string l;
        while (std::getline(in, l))
            result.push_back(l);
        return result;
    }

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
    clock.Sleep(1234);
    serial.SetLineFormat(19200, 'N', '8');
    const std::vector<uint8_t> payload(100, 0x5A);
    serial.SendPayload(payload.data(), static_cast<int>(payload.size()));
    line.DeviceSend(Bytes("PL\r"));
    char reply[8] = {};
    ASSERT_EQ(serial.Read(reply, sizeof reply), 3);
    line.DeviceSend(Bytes("xyz"));
    serial.PurgeInput();
    serial.Close();

    // What reached the line is exactly what the port object wrote.
    EXPECT_EQ(line.writtenBytes(), Join(Bytes("<W"), Frames(payload)));
    EXPECT_EQ(line.format().baud, 19200u);

    const std::vector<std::string> expected = {
        "0.000 COM5 open",
        "0.000 COM5 format 38400 8N1",
        "0.000 COM5 DTR on",
        "0.000 COM5 RTS on",
        "0.000 COM5 TX 38400 8N1 raw 3C 57 \"<W\"",
        "1.234 COM5 format 19200 8N1",
        "1.234 COM5 purge input",
        "1.234 COM5 TX 19200 8N1 frame prefix \"<$:P\" count 101 header " + kHeaderHex +
            " length 86 payload " + CSerialTrace::Hex(payload.data(), 86) + " trailer 00 00",
        "1.234 COM5 TX 19200 8N1 frame prefix \"<$:P\" count 029 header " + kHeaderHex +
            " length 14 payload " + CSerialTrace::Hex(payload.data(), 14) + " trailer 00 00",
        "1.234 COM5 RX 19200 8N1 50 4C 0D \"PL\\r\"",
        "1.234 COM5 purge input (3 bytes dropped)",
        "1.234 COM5 DTR off",
        "1.234 COM5 RTS off",
        "1.234 COM5 close",
    };
    EXPECT_EQ(Lines(), expected);
}

TEST_F(TracedPort, FailuresAreLoggedAndPassedOn) {
    EXPECT_FALSE(serial.Open(9, 38400, 'N', 8, 1));
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].rfind("0.000 COM9 open failed", 0), 0u) << Lines()[0];
    EXPECT_FALSE(serial.LastOpenError().empty());

    line.SetModemControl(false);
    ASSERT_TRUE(serial.Open(5, 38400, 'N', 8, 1));
    EXPECT_EQ(Lines()[3], "0.000 COM5 DTR on (failed)");
    line.Disconnect();
    EXPECT_TRUE(serial.IsDeviceGone());
    EXPECT_TRUE(serial.IsDeviceGone());
    serial.WriteString("<W");
    size_t gone = 0;
    for (const std::string& l : Lines())
        gone += l == "0.000 COM5 device gone";
    EXPECT_EQ(gone, 1u) << log.str();
    EXPECT_EQ(Lines().back().find("(write failed)") != std::string::npos, true) << log.str();
}

}  // namespace
