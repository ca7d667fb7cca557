/*
 * Checks the serial-port listing in its text table form, in its JSON-lines form, and with nothing
 * to list. Listing runs ListSerialPorts once against the test platform's ports, with a clock fixed
 * at 42, and keeps standard output, standard error and the output's lines for the checks.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "MainWindowTestPlatform.h"
#include "headless/PortListing.h"
#include "platform/output/StreamOutputSink.h"

namespace {

struct Listing {
    // Both sinks write into the string streams declared below. The clock lambda always returns 42,
    // so every JSON t_ms is predictable.
    explicit Listing(testing_support::TestPlatform& p, bool json = false) {
        plat::StreamOutputSink outSink(out), errSink(err);
        ListSerialPorts(p.platform, outSink, errSink, "kvrt-update", json, [] { return 42u; });
        std::istringstream in(out.str());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    std::ostringstream out, err;
    std::vector<std::string> lines;
};

TEST(PortListing, ShowsThePortsTheWindowOffersInItsOrder) {
    testing_support::TestPlatform p;
    // Among these, ttyS9 is not a COM name, com3 repeats number 3 and loses to the first COM3, and
    // COM101 is out of range. That leaves 3, 5 and 12 plus COM30 to COM59.
    std::vector<plat::PortEntry> ports = {
        {"COM12", "/dev/ttyUSB1", "FTDI FT232R USB UART", "0403:6001"},
        {"ttyS9", "/dev/ttyS9", "not a COM name"},
        {"COM3", "/dev/ttyS0", "Serial port (serial)"},
        {"com3", "/dev/ttyS7", "same number again"},
        {"COM101", "/dev/ttyUSB5", "out of range"},
        {"COM5", "/dev/pts/4", ""},
    };
    for (int n = 30; n < 60; ++n)
        ports.push_back({"COM" + std::to_string(n), "/dev/ttyX" + std::to_string(n), ""});
    p.ports.ports = ports;

    const Listing l(p);
    // A header, then 22 ports at most, the lowest numbers, ascending; the first entry for a
    // number counts.
    ASSERT_EQ(l.lines.size(), 23u) << l.out.str();
    // Columns are padded to fixed widths. An empty USB id leaves blanks, and a line with neither
    // USB id nor description ends right after the device.
    EXPECT_EQ(l.lines[0], "Port   Device        USB id     Description");
    EXPECT_EQ(l.lines[1], "COM3   /dev/ttyS0               Serial port (serial)");
    EXPECT_EQ(l.lines[2], "COM5   /dev/pts/4");
    EXPECT_EQ(l.lines[3], "COM12  /dev/ttyUSB1  0403:6001  FTDI FT232R USB UART");
    EXPECT_EQ(l.lines[4], "COM30  /dev/ttyX30");
    EXPECT_EQ(l.lines[22], "COM48  /dev/ttyX48");
    EXPECT_EQ(l.err.str(), "");
}

TEST(PortListing, JsonGivesOneObjectPerPort) {
    testing_support::TestPlatform p;
    p.ports.ports = std::vector<plat::PortEntry>{
        {"COM12", "/dev/ttyUSB1", "FTDI \"FT232R\"", "0403:6001"},
        {"COM3", "/dev/ttyS0", "Serial port\x1b[2J"},
        {"COM4", "/dev/serial/by-id/usb-Müller_Prüfgerät-if00", "Prüfstand µ-Ω"},
    };
    const Listing l(p, true);
    ASSERT_EQ(l.lines.size(), 3u) << l.out.str();
    // Objects come in port-number order, the name becomes a numeric "com", and "usb_id" appears
    // only for the port that has one. Quotes, control bytes and UTF-8 must survive a parse round
    // trip.
    const QJsonObject expected[] = {
        {{"event", "port"},
         {"t_ms", 42},
         {"com", 3},
         {"device", "/dev/ttyS0"},
         {"description", "Serial port\x1b[2J"}},
        {{"event", "port"},
         {"t_ms", 42},
         {"com", 4},
         {"device", QString::fromUtf8("/dev/serial/by-id/usb-Müller_Prüfgerät-if00")},
         {"description", QString::fromUtf8("Prüfstand µ-Ω")}},
        {{"event", "port"},
         {"t_ms", 42},
         {"com", 12},
         {"device", "/dev/ttyUSB1"},
         {"description", "FTDI \"FT232R\""},
         {"usb_id", "0403:6001"}},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        QJsonParseError error{};
        const QJsonDocument doc =
            QJsonDocument::fromJson(QByteArray::fromStdString(l.lines[i]), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << l.lines[i];
        EXPECT_EQ(doc.object(), expected[i]) << l.lines[i];
    }
    // The escape byte may appear only in its escaped form in the raw output.
    EXPECT_EQ(l.out.str().find('\x1b'), std::string::npos) << "escaped by JSON";
}

TEST(PortListing, NoPortsLeaveTheOutputEmptyAndSaySoOnStandardError) {
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        testing_support::TestPlatform p;
        // An empty list, no list at all, and ports none of which the window can offer.
        using List = std::optional<std::vector<plat::PortEntry>>;
        // All three cases must produce the same result, because a list whose only entry is out of
        // range offers nothing. Only the end of standard error is checked, so earlier warnings
        // there are allowed.
        const List lists[] = {std::nullopt, std::vector<plat::PortEntry>{},
                              std::vector<plat::PortEntry>{{"COM101", "/dev/ttyUSB0", ""}}};
        for (const List& ports : lists) {
            p.ports.ports = ports;
            const Listing none(p, json);
            EXPECT_EQ(none.out.str(), "");
            const std::string last = "no serial ports found\n";
            ASSERT_GE(none.err.str().size(), last.size());
            EXPECT_EQ(none.err.str().substr(none.err.str().size() - last.size()), last);
        }
    }
}

}  // namespace
