// --json from the real executable: standard output carries JSON objects, one per line, and
// nothing else.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fstream>
#include <string>
#include <vector>

#include "CommandLineRig.h"
#include "JsonLines.h"

namespace {

using namespace command_line_rig;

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
    ASSERT_EQ(pages.size(), 16u) << out;
    for (int k = 1; k <= 16; ++k) {
        EXPECT_EQ(pages[k - 1]["k"].toInt(), k);
        EXPECT_EQ(pages[k - 1]["n"].toInt(), 16);
        EXPECT_EQ(pages[k - 1]["resends"].toInt(), 0);
    }
    const auto messages = Named(events, "message");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["caption"].toString(), "Firmware Update Complete");
    EXPECT_EQ(messages[0]["text"].toString().toStdString() + "\n",
              kSuccessBox.substr(kSuccessBox.find('\n') + 1));

    const QJsonObject& result = events.back();
    EXPECT_EQ(result["event"].toString(), "result");
    EXPECT_EQ(result["outcome"].toString(), "updated");
    EXPECT_EQ(result["exit_status"].toInt(), 0);
    EXPECT_EQ(result["pages_sent"].toInt(), 16);
    EXPECT_GT(result["elapsed_ms"].toInteger(), 1000);
}

TEST_F(CommandLine, JsonStreamOfUpdatesThatFail) {
    REQUIRE_SIM();
    InstallFirmware();
    {
        Sim sim({"--reply-byte=2:?"});
        MapPort(7, sim.path());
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
        EXPECT_EQ(Named(events, "page").size(), 1u);
    }
    // Nothing to begin with: still only objects, and the last one says so.
    EXPECT_EQ(Run({"--headless", "--json", "/C9"}), 2) << out << err;
    const std::vector<QJsonObject> events = ParseJsonLines(out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["outcome"].toString(), "not-begun");
    EXPECT_EQ(events.back()["exit_status"].toInt(), 2);
    EXPECT_TRUE(Named(events, "note").back()["text"].toString().contains("COM9")) << out;
}

TEST_F(CommandLine, ListPortsWithJsonGivesOneObjectPerPort) {
    std::ofstream(root + "device") << "x";
    MapPort(7, root + "device");
    EXPECT_EQ(Run({"--list-ports", "--json"}), 0) << err;
    bool found = false;
    for (const QJsonObject& port : ParseJsonLines(out)) {
        EXPECT_EQ(port["event"].toString(), "port");
        EXPECT_GE(port["com"].toInt(), 1);
        if (port["com"].toInt() == 7) {
            found = true;
            EXPECT_EQ(port["device"].toString().toStdString(), root + "device");
        }
    }
    EXPECT_TRUE(found) << out;
}

}  // namespace
