// --json from the real executable: standard output carries JSON objects, one per line, and
// nothing else.
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "CommandLineRig.h"
#include "JsonLines.h"
#include "Sha256Hex.h"

namespace {

using namespace command_line_rig;

// Keeps the events whose "event" field equals name, in the order they were emitted; an event with
// no such field or another value is skipped, and an empty vector comes back when none match.
std::vector<QJsonObject> Named(const std::vector<QJsonObject>& events, const char* name) {
    std::vector<QJsonObject> named;
    for (const QJsonObject& e : events) {
        if (e["event"] == name)
            named.push_back(e);
    }
    return named;
}

TEST_F(CommandLine, JsonStreamOfAWholeSimulatedUpdate) {
    InstallFirmware();
    EXPECT_EQ(Run({"--simulate", "--headless", "--json"}), 0) << out << err;
    const std::vector<QJsonObject> events = ParseJsonLines(out);
    // Checked before any indexing: the stream should hold at least a port, waiting, bootloader,
    // message and result event besides the pages.
    ASSERT_GE(events.size(), 5u) << out;

    const auto ports = Named(events, "port");
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_GE(ports[0]["com"].toInt(), 1);
    EXPECT_TRUE(ports[0]["device"].toString().startsWith("/dev/pts/")) << out;
    EXPECT_EQ(ports[0]["description"].toString(), "Simulated Pellicon Base with a Mobile Module");
    EXPECT_EQ(Named(events, "waiting").size(), 1u);
    ASSERT_EQ(Named(events, "bootloader").size(), 1u);
    EXPECT_EQ(Named(events, "bootloader")[0]["version"].toString(), "PL-QRT-2.31");
    const auto pages = Named(events, "page");
    // The firmware makes 16 pages; "k" counts from 1 and "n" is the total, so page k sits at index
    // k - 1.
    ASSERT_EQ(pages.size(), 16u) << out;
    for (int k = 1; k <= 16; ++k) {
        EXPECT_EQ(pages[k - 1]["k"].toInt(), k);
        EXPECT_EQ(pages[k - 1]["n"].toInt(), 16);
        // Zero resends means every page was accepted on its first sending.
        EXPECT_EQ(pages[k - 1]["resends"].toInt(), 0);
    }
    const auto messages = Named(events, "message");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["caption"].toString(), "Firmware Update Complete");
    // The JSON text carries no trailing newline, so one is appended before comparing it with
    // everything in kSuccessBox after its first line.
    EXPECT_EQ(messages[0]["text"].toString().toStdString() + "\n",
              kSuccessBox.substr(kSuccessBox.find('\n') + 1));

    // The result object must be the last line of the stream, not merely present somewhere in it.
    const QJsonObject& result = events.back();
    EXPECT_EQ(result["event"].toString(), "result");
    EXPECT_EQ(result["outcome"].toString(), "updated");
    EXPECT_EQ(result["exit_status"].toInt(), 0);
    EXPECT_EQ(result["reason"].toString(), "none");
    EXPECT_EQ(result["pages_sent"].toInt(), 16);
    EXPECT_GT(result["elapsed_ms"].toInteger(), 1000);
}

TEST_F(CommandLine, JsonStreamOfUpdatesThatFail) {
    REQUIRE_SIM();
    InstallFirmware();
    {
        // The Sim is given a different reply at page 2, and MapPort ties COM7 to the Sim's path so
        // that "/C7" opens it.
        Sim sim({"--reply-byte=2:?"});
        MapPort(7, sim.path());
        // Exit status 1 marks an update that began and failed; status 2, below, marks a run that
        // never began.
        EXPECT_EQ(Run({"--headless", "--json", "/C7"}), 1) << out << err;
        const std::vector<QJsonObject> events = ParseJsonLines(out);
        ASSERT_FALSE(events.empty());
        const auto messages = Named(events, "message");
        ASSERT_EQ(messages.size(), 1u) << out;
        EXPECT_EQ(messages[0]["caption"].toString(), "Firmware Update Error");
        EXPECT_TRUE(messages[0]["text"].toString().startsWith(
            "Invalid ready response from the Pellicon ATZB Mobile Module.     "));
        EXPECT_EQ(events.back()["outcome"].toString(), "failed");
        EXPECT_EQ(events.back()["exit_status"].toInt(), 1);
        // Page 2 is refused: the first page went through.
        EXPECT_EQ(events.back()["pages_sent"].toInt(), 1);
        // Only page events for accepted pages are emitted, so the count matches pages_sent.
        EXPECT_EQ(Named(events, "page").size(), 1u);
    }
    // Nothing to begin with: still only objects, and the last one says so.
    EXPECT_EQ(Run({"--headless", "--json", "/C9"}), 2) << out << err;
    // Out now holds only the second run's stream, because Run replaces it.
    const std::vector<QJsonObject> events = ParseJsonLines(out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["outcome"].toString(), "not-begun");
    EXPECT_EQ(events.back()["exit_status"].toInt(), 2);
    // The last note names the port that "/C9" asked for, written as COM9.
    EXPECT_TRUE(Named(events, "note").back()["text"].toString().contains("COM9")) << out;
}

// A production line pins the approved image: a wrong one is refused before the Base hears
// anything, the right one (its hash in either case) goes out, and the record names the device
// as the operator gave it (a link) and as it was opened.
TEST_F(CommandLine, ThePinnedImageAloneIsSentAndTheRecordSaysWhatHappened) {
    REQUIRE_SIM();
    InstallFirmware();
    const std::string link = root + "base";
    const std::string image = root + "received.bin";
    // The Sim answers on a link under root and writes what it receives to image, so the bytes sent
    // can be compared with the firmware afterwards.
    Sim sim({"--link=" + link, "--image=" + image, "--exit-on-complete", "--linger=200"});
    const std::string sha256 = Sha256Hex(Firmware());

    // The hash of some other bytes pins an image that cannot match, so this run must stop with
    // status 2 before opening the Base.
    const std::string other = Sha256Hex("another image");
    EXPECT_EQ(Run({"--headless", "--json", "--port", link, "--expect-sha256", other}), 2)
        << out << err;
    std::vector<QJsonObject> events = ParseJsonLines(out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["reason"].toString(), "firmware-mismatch") << out;
    EXPECT_EQ(events.back()["retry"].toString(), "fix-first");
    const QJsonObject refused = events.back()["firmware"].toObject();
    // A refused record still reports both the hash of the firmware on disk and the pin it failed
    // against.
    EXPECT_EQ(refused["sha256"].toString().toStdString(), sha256);
    EXPECT_EQ(refused["expected_sha256"].toString().toStdString(), other);

    // The same hash in upper case must still be accepted, so the pin is compared without regard to
    // case.
    std::string upper = sha256;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Run({"--headless", "--json", "--port", link, "--expect-sha256", upper}), 0)
        << out << err;
    int simStatus = -1;
    // Only one update should have reached the Sim, and that was this second run.
    const std::string summary = sim.Finish(&simStatus, false);
    EXPECT_EQ(ReadFile(image), Firmware());
    // One update, the second: the first run never reached the Base, whose set-up the sim
    // lists once.
    EXPECT_NE(summary.find("updates: update complete\n"), std::string::npos) << summary;
    const size_t setup = summary.find("<<RS<#C14");
    EXPECT_NE(setup, std::string::npos) << summary;
    // Searching again from one past the first hit and finding nothing proves that the marker
    // appears exactly once.
    EXPECT_EQ(summary.find("<<RS<#C14", setup + 1), std::string::npos) << summary;

    // Re-reads the second run's stream, which the events vector still held from the refused run.
    events = ParseJsonLines(out);
    ASSERT_FALSE(events.empty());
    qint64 last = 0;
    for (const QJsonObject& e : events) {
        // A missing t_ms reads as -1, which is below any earlier value of 0 or more, so an event
        // without a timestamp fails here.
        EXPECT_GE(e["t_ms"].toInteger(-1), last) << out;
        last = e["t_ms"].toInteger();
    }
    const auto ports = Named(events, "port");
    ASSERT_EQ(ports.size(), 1u) << out;
    // The port event names the link as the operator gave it, while device_resolved in the result
    // holds the path the link leads to.
    EXPECT_EQ(ports[0]["device"].toString().toStdString(), link);
    const QJsonObject& result = events.back();
    EXPECT_EQ(result["outcome"].toString(), "updated");
    EXPECT_EQ(result["device"].toString().toStdString(), link);
    EXPECT_EQ(result["device_resolved"].toString().toStdString(), sim.path());
    EXPECT_GE(result["com"].toInt(), 1);
    // Comparing whole objects means any extra or missing key fails; expected_sha256 echoes the
    // upper-case pin as typed.
    EXPECT_EQ(result["firmware"].toObject(),
              (QJsonObject{{"version", "2.32"},
                           {"file", "module.bin"},
                           {"bytes", kFirmwareBytes},
                           {"sha256", QString::fromStdString(sha256)},
                           {"expected_sha256", QString::fromStdString(upper)}}));
    EXPECT_EQ(result["bootloader"].toString(), "PL-QRT-2.31");
    EXPECT_EQ(result["pages_total"].toInt(), 16);
    EXPECT_EQ(result["pages_sent"].toInt(), 16);
    EXPECT_EQ(result["program_version"].toString(), "2.0.0.60");
    // Qt::ISODateWithMs parses the millisecond timestamps; a missing or malformed string gives an
    // invalid QDateTime, which is caught below.
    const QDateTime started =
        QDateTime::fromString(result["started"].toString(), Qt::ISODateWithMs);
    const QDateTime ended = QDateTime::fromString(result["ended"].toString(), Qt::ISODateWithMs);
    ASSERT_TRUE(started.isValid() && ended.isValid()) << out;
    EXPECT_EQ(started.timeSpec(), Qt::UTC);
    // elapsed_ms must equal the gap between started and ended to the millisecond.
    EXPECT_EQ(started.msecsTo(ended), result["elapsed_ms"].toInteger());
    // The end time must fall within a minute of now in either direction.
    EXPECT_LE(std::abs(ended.msecsTo(QDateTime::currentDateTimeUtc())), 60000);
}

TEST_F(CommandLine, ListPortsWithJsonGivesOneObjectPerPort) {
    // A plain file mapped to COM7 still appears when listing, although an update refuses such a
    // port.
    std::ofstream(root + "device") << "x";
    MapPort(7, root + "device");
    EXPECT_EQ(Run({"--list-ports", "--json"}), 0) << err;
    std::vector<QJsonObject> events = ParseJsonLines(out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["event"].toString(), "result");
    // With the result dropped, every remaining line must be a port event.
    events.pop_back();
    bool found = false;
    for (const QJsonObject& port : events) {
        EXPECT_EQ(port["event"].toString(), "port");
        EXPECT_GE(port["com"].toInt(), 1);
        if (port["com"].toInt() == 7) {
            found = true;
            EXPECT_EQ(port["device"].toString().toStdString(), root + "device");
        }
    }
    EXPECT_TRUE(found) << out;
}

// Once --json is on the command line, standard output ends with the result line, whatever
// ends the run: a script reads the last line and knows.
TEST_F(CommandLine, EveryRunWithJsonEndsWithItsResultLine) {
    InstallFirmware();
    std::ofstream(root + "file") << "x";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string outcome;
        std::string reason;
    };
    // Each case names a way the run can end, including a usage error found before --json is read
    // and runs that end without updating yet still succeed.
    const Case cases[] = {
        {"a mistyped option",
         {"--headless", "--json", "--wait-timout", "5"},
         2,
         "not-begun",
         "usage"},
        {"--json after the mistake",
         {"--headless", "--wait-timout=5", "--json"},
         2,
         "not-begun",
         "usage"},
        {"a value refused",
         {"--headless", "--json", "--wait-timeout", "ten"},
         2,
         "not-begun",
         "usage"},
        {"--json without --headless", {"--json"}, 2, "not-begun", "usage"},
        {"--port names nothing",
         {"--headless", "--json", "--port", root + "nothing"},
         2,
         "not-begun",
         "port-missing"},
        {"--port names a file",
         {"--headless", "--json", "--port", root + "file"},
         2,
         "not-begun",
         "port-not-serial"},
        {"--trace names the firmware",
         {"--headless", "--json", "--simulate", "--trace", root + "program/module.bin"},
         2,
         "not-begun",
         "trace-refused"},
        {"the port asked for is not there",
         {"--headless", "--json", "/C9"},
         2,
         "not-begun",
         "port-missing"},
        {"--list-ports", {"--list-ports", "--json"}, 0, "listed", "none"},
        {"--version", {"--headless", "--json", "--version"}, 0, "informed", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.args), c.status) << out << err;
        ASSERT_FALSE(out.empty()) << err;
        // Searching from size() - 2 skips the final newline: for "a\nb\n" it finds index 1,
        // leaving "b\n"; a single line gives npos and the whole output.
        const size_t lastLine = out.rfind('\n', out.size() - 2);
        const std::vector<QJsonObject> result =
            ParseJsonLines(lastLine == std::string::npos ? out : out.substr(lastLine + 1));
        // The last line must parse as exactly one object.
        ASSERT_EQ(result.size(), 1u) << out;
        EXPECT_EQ(result[0]["event"].toString(), "result");
        EXPECT_EQ(result[0]["exit_status"].toInt(), c.status);
        EXPECT_EQ(result[0]["outcome"].toString().toStdString(), c.outcome);
        EXPECT_EQ(result[0]["reason"].toString().toStdString(), c.reason);
        // The first and last positions of "\"result\"" coincide only when it occurs once, and the
        // earlier check has already shown it occurs at least once.
        EXPECT_EQ(out.find("\"result\""), out.rfind("\"result\"")) << "more than one result line";
    }
}

}  // namespace
