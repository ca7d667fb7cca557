// The README's reference script for a production line (examples/flash-many.sh), run as a
// line engineer runs it: several Bases at once, against kvrt-sim.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CommandLineRig.h"
#include "JsonLines.h"
#include "Sha256Hex.h"

namespace {

using namespace command_line_rig;

// Three Bases side by side, the module on the second silent at its second page the first
// time: the script logs every attempt, puts that module through again as its "retry" says,
// and sums up. Every module ends with the image.
TEST_F(CommandLine, FlashManyUpdatesEveryBaseAndRetriesWhatMayBeRetried) {
    REQUIRE_SIM();
    InstallFirmware();
    const std::string firmware = Firmware().substr(0, 3 * 256);  // three pages: short runs
    std::ofstream(root + "program/module.bin", std::ios::binary | std::ios::trunc) << firmware;

    std::vector<std::string> bases;
    std::vector<std::unique_ptr<Sim>> sims;
    for (int i = 0; i < 3; ++i) {
        bases.push_back(root + "base" + std::to_string(i));
        std::vector<std::string> args{"--link=" + bases.back(),
                                      "--image=" + root + "received" + std::to_string(i),
                                      "--exit-on-complete", "--linger=200"};
        if (i == 1)
            args.insert(args.end(), {"--retry", "--silent-page=2"});
        sims.push_back(std::make_unique<Sim>(args));
    }

    const std::string log = root + "flash.jsonl";
    std::vector<std::string> env = Environment();
    env.push_back("KVRT_UPDATE=" + exe);
    std::vector<std::string> args{
        KVRT_EXAMPLES_DIR "/flash-many.sh", "-l", log, "-p", "0", "-w", "20"};
    args.insert(args.end(), bases.begin(), bases.end());
    Child script("/bin/bash", args, env);
    ASSERT_TRUE(script.started());
    EXPECT_EQ(script.Finish(60000), 0) << script.out() << script.err();

    // One line per attempt: each Base once, the second twice.
    std::map<std::string, std::vector<QJsonObject>> attempts;
    for (const QJsonObject& line : ParseJsonLines(ReadFile(log))) {
        EXPECT_EQ(line["event"].toString(), "result");
        EXPECT_EQ(line["firmware"].toObject()["sha256"].toString().toStdString(),
                  Sha256Hex(firmware));
        attempts[line["device"].toString().toStdString()].push_back(line);
    }
    ASSERT_EQ(attempts.size(), 3u) << ReadFile(log);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(bases[i]);
        const std::vector<QJsonObject>& tried = attempts[bases[i]];
        ASSERT_EQ(tried.size(), i == 1 ? 2u : 1u);
        if (i == 1) {
            EXPECT_EQ(tried[0]["reason"].toString(), "page-no-reply");
            EXPECT_EQ(tried[0]["retry"].toString(), "module-again");
            EXPECT_EQ(tried[0]["pages_sent"].toInt(), 1);
        }
        EXPECT_EQ(tried.back()["outcome"].toString(), "updated");
        EXPECT_EQ(tried.back()["pages_sent"].toInt(), 3);

        int simStatus = -1;
        const std::string summary = sims[i]->Finish(&simStatus, false);
        EXPECT_EQ(simStatus, 0) << summary;
        EXPECT_EQ(ReadFile(root + "received" + std::to_string(i)), firmware);
    }
    const std::string& out = script.out();
    EXPECT_NE(out.find("flash-many: 3 of 3 updated\n"), std::string::npos) << out;
    // The summary's line of the second Base: its last outcome, after two attempts.
    const size_t at = out.find("  " + bases[1] + " ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string row = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(row.find(" updated "), std::string::npos) << row;
    EXPECT_NE(row.find(" 2 attempt(s)"), std::string::npos) << row;
    EXPECT_NE(script.err().find(bases[1] + ": page-no-reply; put the module back"),
              std::string::npos)
        << script.err();
}

}  // namespace
