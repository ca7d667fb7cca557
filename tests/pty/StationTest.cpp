// A station (--headless --station) on the real executable against kvrt-sim with several
// modules: one Base, one module after another, as an operator at a bench or a line runs it.

#include <sys/stat.h>

#include <QJsonArray>
#include <thread>

#include "CommandLineRig.h"
#include "JsonLines.h"
#include "Sha256Hex.h"

namespace {

using namespace command_line_rig;

constexpr int kPages = 3;  // short modules: the station's own time is what is tried

class Station : public CommandLine {
  protected:
    Station() {
        InstallFirmware();
        std::ofstream(root + "program/module.bin", std::ios::binary | std::ios::trunc) << Image();
        fs::create_directories(root + "lock");
    }

    static std::string Image() { return Firmware().substr(0, kPages * 256); }

    // The program's environment, with a lock folder of its own (the lock stays visible).
    std::unique_ptr<Child> StartStation(const std::vector<std::string>& args) {
        std::vector<std::string> env = Environment();
        env.push_back("KVRT_LOCK_DIR=" + root + "lock");
        auto child = std::make_unique<Child>(exe, args, env);
        EXPECT_TRUE(child->started());
        return child;
    }

    // The lock file of the simulated Base's terminal: its inode and its time of change.
    std::string LockIdentity(const std::string& link) {
        const std::string device = fs::canonical(link).string();
        struct stat st {};
        const std::string name = "LCK.." + device.substr(5);
        if (::stat((root + "lock/" + name).c_str(), &st) != 0)
            return "no lock file " + name;
        return std::to_string(st.st_ino) + "@" + std::to_string(st.st_ctim.tv_sec) + "." +
               std::to_string(st.st_ctim.tv_nsec);
    }

    // Three modules; the second fails once (a page refused) and is put back into update mode,
    // so the station sees four; --count 3 ends it. Every image, every record, the summary,
    // and the port held from the first module to the last.
    void ThreeModulesOneFailingOnce() {
        SCOPED_TRACE("three modules, one failing once");
        const std::string base = root + "baseA";
        std::vector<std::string> images;
        std::vector<std::string> simArgs = {"--modules=3", "--require-setup", "--wire-time",
                                            "--link=" + base};
        for (int k = 1; k <= 3; ++k) {
            images.push_back(root + "module" + std::to_string(k) + ".bin");
            simArgs.push_back("--module=" + std::to_string(k));
            simArgs.push_back("--image=" + images.back());
            if (k == 2) {
                simArgs.push_back("--reply-byte=2:?");
                simArgs.push_back("--retry");
            }
        }
        Sim sim(simArgs);
        const std::string trace = root + "stationA.trace";
        auto station = StartStation({"--headless", "--station", "--json", "--count", "3", "--port",
                                     base, "--trace", trace});
        ASSERT_TRUE(station->WaitForOutput(R"("event":"waiting","module":1)", 10000))
            << station->out();
        const std::string lockAtFirst = LockIdentity(base);
        ASSERT_TRUE(station->WaitForOutput(R"("event":"waiting","module":4)", 30000))
            << station->out();
        // The same lock file, never made again: nobody could take the port in between.
        EXPECT_EQ(LockIdentity(base), lockAtFirst);
        EXPECT_EQ(station->Finish(kRunTimeoutMs), 1) << station->out() << station->err();
        EXPECT_EQ(station->err(), "");
        // Given back at the end.
        EXPECT_EQ(LockIdentity(base).rfind("no lock file", 0), 0u);

        const std::vector<QJsonObject> events = ParseJsonLines(station->out());
        std::vector<QJsonObject> results;
        for (const QJsonObject& e : events) {
            if (e["event"] == "result")
                results.push_back(e);
        }
        const struct {
            const char* outcome;
            const char* reason;
            int pagesSent;
        } expected[] = {{"updated", "none", kPages},
                        {"failed", "page-refused", 1},
                        {"updated", "none", kPages},
                        {"updated", "none", kPages}};
        ASSERT_EQ(results.size(), std::size(expected)) << station->out();
        for (size_t i = 0; i < results.size(); ++i) {
            SCOPED_TRACE(i + 1);
            const QJsonObject& r = results[i];
            EXPECT_EQ(r["module"], static_cast<int>(i) + 1);
            EXPECT_EQ(r["outcome"], expected[i].outcome);
            EXPECT_EQ(r["reason"], expected[i].reason);
            EXPECT_EQ(r["pages_sent"], expected[i].pagesSent);
            EXPECT_EQ(r["pages_total"], kPages);
            EXPECT_EQ(r["device"].toString().toStdString(), base);
            EXPECT_EQ(r["firmware"]["sha256"].toString().toStdString(), Sha256Hex(Image()));
        }
        const QJsonObject& summary = events.back();
        EXPECT_EQ(summary["event"], "summary");
        EXPECT_EQ(summary["ended_by"], "count");
        EXPECT_EQ(summary["exit_status"], 1);
        EXPECT_EQ(summary["updated"], 3);
        EXPECT_EQ(summary["failed"], 1);
        EXPECT_EQ(summary["pages_sent"], 3 * kPages + 1);
        ASSERT_EQ(summary["modules"].toArray().size(), 4);
        EXPECT_EQ(summary["modules"].toArray()[1].toObject()["reason"], "page-refused");

        int simStatus = -1;
        const std::string simSummary = sim.Finish(&simStatus);
        EXPECT_EQ(simStatus, 0) << simSummary;
        EXPECT_NE(simSummary.find("updates: failed, update complete\n"), std::string::npos)
            << simSummary;
        for (const std::string& image : images)
            EXPECT_EQ(ReadFile(image), Image()) << image;
        // The trace shows each module's open and close of the port.
        const std::string traced = ReadFile(trace);
        EXPECT_EQ(CountOf(traced, " open\n"), 4u) << traced.substr(0, 2000);
        EXPECT_EQ(CountOf(traced, " close\n"), 4u);
    }

    // Ctrl-C while the station waits for the next module: not a failure.
    void InterruptWhileWaiting() {
        SCOPED_TRACE("Ctrl-C while waiting");
        const std::string base = root + "baseB";
        Sim sim({"--modules=2", "--require-setup", "--wire-time", "--link=" + base, "--module=2",
                 "--start-delay=-1"});
        auto station = StartStation({"--headless", "--station", "--port", base});
        ASSERT_TRUE(station->WaitForOutput("Station ready for module 2.", 15000)) << station->out();
        ASSERT_TRUE(station->WaitForOutput("Ctrl-C ends the station.\n", 5000));
        station->Signal(SIGINT);
        EXPECT_EQ(station->Finish(kRunTimeoutMs), 0) << station->out() << station->err();
        const std::string& out = station->out();
        EXPECT_NE(out.find("Interrupted: the station ends.\n"), std::string::npos) << out;
        EXPECT_NE(out.find(" module=1 result=updated exit=0 "), std::string::npos) << out;
        const std::string last = LastLine(out);
        EXPECT_NE(last.find(" station=interrupt exit=0 reason=none retry=none modules=1 "
                            "updated=1 failed=0 "),
                  std::string::npos)
            << last;
        int simStatus = -1;
        const std::string simSummary = sim.Finish(&simStatus);
        // The wait was cancelled as Cancel Update does: the Base was told to close.
        EXPECT_TRUE(EndsWith(simSummary.substr(0, simSummary.rfind('\n')), "[<W @38400]"))
            << simSummary;
    }

    // The firmware file changes while the first module is being updated: that module gets
    // the image it began with, and the station stops before the next.
    void FirmwareChangedBetweenModules() {
        SCOPED_TRACE("firmware changed between modules");
        const std::string release = root + "releaseC/";
        InstallFirmware("releaseC/");
        std::ofstream(release + "module.bin", std::ios::binary | std::ios::trunc) << Image();
        const std::string base = root + "baseC";
        const std::string image2 = root + "received-C2.bin";
        Sim sim({"--modules=2", "--require-setup", "--wire-time", "--link=" + base, "--module=1",
                 "--image=" + root + "received-C.bin", "--module=2", "--image=" + image2});
        auto station = StartStation(
            {"--headless", "--station", "--json", "--port", base, "--firmware-dir", release});
        ASSERT_TRUE(station->WaitForOutput(R"("event":"bootloader","module":1)", 15000))
            << station->out() << station->err();
        std::ofstream(release + "module.bin", std::ios::binary | std::ios::app) << "more";
        EXPECT_EQ(station->Finish(kRunTimeoutMs), 2) << station->out() << station->err();
        const std::vector<QJsonObject> events = ParseJsonLines(station->out());
        ASSERT_GE(events.size(), 2u);
        const QJsonObject& summary = events.back();
        EXPECT_EQ(summary["ended_by"], "error");
        EXPECT_EQ(summary["reason"], "release-changed");
        EXPECT_EQ(summary["retry"], "fix-first");
        EXPECT_EQ(summary["exit_status"], 2);
        EXPECT_EQ(summary["updated"], 1);
        const QJsonObject& note = events[events.size() - 2];
        EXPECT_EQ(note["event"], "note");
        EXPECT_TRUE(note["text"].toString().startsWith(
            "The firmware release changed since the station began: the firmware file "
            "module.bin (SHA-256 was " +
            QString::fromStdString(Sha256Hex(Image()))))
            << note["text"].toString().toStdString();
        int simStatus = -1;
        sim.Finish(&simStatus);
        EXPECT_EQ(ReadFile(root + "received-C.bin"), Image());
        EXPECT_EQ(ReadFile(image2), "");
    }

    static size_t CountOf(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    static std::string LastLine(const std::string& text) {
        const size_t end = text.size() - (EndsWith(text, "\n") ? 1 : 0);
        const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
        return text.substr(start == std::string::npos ? 0 : start + 1);
    }
};

// The cases are independent, each with a simulated Base of its own: side by side, the time of
// the slowest.
TEST_F(Station, ModuleAfterModuleUntilCountInterruptOrAChangedRelease) {
    REQUIRE_SIM();
    std::vector<std::thread> runs;
    runs.emplace_back([this] { ThreeModulesOneFailingOnce(); });
    runs.emplace_back([this] { InterruptWhileWaiting(); });
    runs.emplace_back([this] { FirmwareChangedBetweenModules(); });
    for (auto& run : runs)
        run.join();
}

// A station that cannot begin ends with its summary, whatever stopped it: a script reads
// the end of every station the same way.
TEST_F(Station, OneThatCannotBeginEndsWithItsSummary) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {"a port that is not there",
         {"--headless", "--station", "--json", "--port", root + "no-such-tty"},
         "port-missing"},
        {"--station without --headless", {"--station", "--json"}, "usage"},
        {"a mistyped option", {"--headless", "--station", "--json", "--cuont=3"}, "usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.args), 2) << out << err;
        const std::vector<QJsonObject> events = ParseJsonLines(out);
        ASSERT_EQ(events.size(), 1u) << out;
        EXPECT_EQ(events[0]["event"], "summary");
        EXPECT_EQ(events[0]["ended_by"], "error");
        EXPECT_EQ(events[0]["reason"], c.reason);
        EXPECT_EQ(events[0]["exit_status"], 2);
        EXPECT_EQ(events[0]["modules"], QJsonArray());
    }
    EXPECT_EQ(Run({"--headless", "--station", "--port", root + "no-such-tty"}), 2);
    EXPECT_NE(LastLine(out).find(" station=error exit=2 reason=port-missing retry=fix-first "
                                 "modules=0 updated=0 failed=0 "),
              std::string::npos)
        << out;
}

}  // namespace
