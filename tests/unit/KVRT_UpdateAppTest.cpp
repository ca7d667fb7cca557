/*
 * Tests the start-up parts of CKVRT_UpdateApp and CCommandLine: finding the program folder in a
 * Windows command line, the /C or -C port switch, the name taken from the program file, the
 * version and help switches, and InitInstance. InitInstance runs against FakeEnvironment, which
 * supplies the folders and records reported problems and removed folders. Its RunModal drives the
 * real window headless until Esc closes it. The start-up tests then check what the window was
 * given, and that the temporary folder was removed only after the window closed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "MainWindowTestPlatform.h"
#include "app/AppEnvironment.h"
#include "app/CliOptions.h"
#include "app/CommandLine.h"
#include "app/KVRT_UpdateApp.h"
#include "platform/dialog/HeadlessDialogHost.h"
#include "res/Resource.h"
#include "ui/KVRT_UpdateDlg.h"

namespace {

using testing_support::TestPlatform;

// The folder is the program path up to and including its last backslash. A quoted path may contain
// blanks, and leading blanks inside the quotes are dropped. An unquoted path ends at the first
// blank. A path without a backslash, or with a quote never closed, gives an empty folder.
TEST(CommandLine, ProgramFolderFromAWindowsCommandLine) {
    struct Case {
        const char* commandLine;
        const char* folder;
    };
    const Case cases[] = {
        {R"("C:\Tools\Updater\upd.exe" /C7)", R"(C:\Tools\Updater\)"},
        {R"(C:\Tools\upd.exe)", R"(C:\Tools\)"},
        {R"(upd.exe -C12)", ""},
        {R"(C:\Tools\upd.exe /C7 D:\other\)", R"(C:\Tools\)"},
        {R"("  C:\My Tools\upd.exe" /C3)", R"(C:\My Tools\)"},  // blanks inside quotes
        {R"(C:\My Tools\upd.exe)", R"(C:\)"},                   // unquoted: ends at the blank
        {R"("C:\Tools\upd.exe)", ""},                           // quote never closed
        {R"("upd.exe" /C4)", ""},
        {R"("")", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        EXPECT_EQ(CKVRT_UpdateApp::ProgramFolderFromCommandLine(c.commandLine), c.folder);
    }
}

// The port is the number after one '/' or '-' and a capital C. Leading whitespace and a '+' are
// accepted, and text after the digits is ignored. Only 1 to 100 is taken. A bad or out-of-range
// switch leaves the previous choice, so "/C3 /C250" stays 3, while a later good switch replaces
// it: "/C3 /C250 /C9" gives 9.
TEST(CommandLine, PortChoiceSwitch) {
    struct Case {
        std::vector<std::string> args;
        int port;
    };
    const Case cases[] = {
        {{}, -1},
        {{"/C7"}, 7},
        {{"-C12"}, 12},
        {{"/C1"}, 1},
        {{"/C100"}, 100},
        {{"/c5"}, -1},  // capital C only
        {{"/C5x"}, 5},
        {{"/C0"}, -1},
        {{"/C101"}, -1},
        {{"/C-5"}, -1},
        {{"/C+8"}, 8},
        {{"/C \t 9"}, 9},
        {{"/C"}, -1},
        {{"/Cx5"}, -1},
        {{"C7"}, -1},    // not a flag
        {{"--C7"}, -1},  // only one switch character is removed
        {{"/X7"}, -1},
        {{"/C4294967303"}, -1},  // 2^32 + 7 must not wrap into range
        {{"/C99999999999999999999999"}, -1},
        {{"/C3", "/C250", "/C9"}, 9},
        {{"/C3", "/C250"}, 3},
        {{"/C3", "unknown", "-help", "/C0"}, 3},
    };
    for (const Case& c : cases) {
        // The program name comes first, as in argv, so only the entries after it are read as
        // switches.
        std::vector<std::string> args{"kvrt-update"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        // The variable starts at -1, meaning no choice. CCommandLine is handed the variable and
        // writes the parsed port into it. int8_t is wide enough for 1 to 100.
        int8_t port = -1;
        CCommandLine(port).ParseCommandLine(args);
        EXPECT_EQ(port, c.port);
    }
}

// The name is the part after the last '/', with only its last extension removed, so "tool.1.2"
// gives "tool.1". A name that starts with a dot keeps it. An empty path falls back to kvrt-update.
TEST(CommandLine, ApplicationNameIsTheProgramFileWithoutExtension) {
    struct Case {
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"/usr/bin/kvrt-update", "kvrt-update"},
        {"kvrt-update", "kvrt-update"},
        {"./upd.exe", "upd"},
        {"/opt/a.b/tool.1.2", "tool.1"},
        {"/opt/.hidden", ".hidden"},
        {"", "kvrt-update"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CKVRT_UpdateApp::ApplicationName(c.path), c.name);
    }
}

// HandleInfoSwitches prints and returns 0 for a version or help switch found anywhere in the
// arguments, here after /C3. The name it prints comes from the file name in argv[0].
TEST(CommandLine, VersionAndHelpPrintAndEnd) {
    std::ostringstream out;
    for (const char* version : {"--version", "-V"}) {
        out.str("");
        EXPECT_EQ(
            CKVRT_UpdateApp::HandleInfoSwitches({"/opt/bin/kvrt-update", "/C3", version}, out), 0);
        EXPECT_EQ(out.str(), "kvrt-update 2.0.0.60 (Firmware update utility)\n");
    }
    for (const char* help : {"--help", "-h"}) {
        out.str("");
        EXPECT_EQ(CKVRT_UpdateApp::HandleInfoSwitches({"/usr/bin/kvrt-update", help}, out), 0);
        EXPECT_EQ(out.str().rfind("Usage: kvrt-update ", 0), 0u);
    }

    // The help names every option the command line takes.
    out.str("");
    CKVRT_UpdateApp::HandleInfoSwitches({"kvrt-update", "--help"}, out);
    for (const std::string& option : CCliOptions::LongOptions())
        EXPECT_NE(out.str().find(" " + option), std::string::npos) << option;
    for (const char* shortOption : {"-h,", "-V,", "-q,", "/C<n>"})
        EXPECT_NE(out.str().find(shortOption), std::string::npos) << shortOption;

    // Only the exact spellings count. A single-dash long form, a slash form, a longer word and the
    // other letter case all return nullopt and print nothing.
    for (const char* other : {"-version", "/help", "--versions", "-v", "-H"}) {
        SCOPED_TRACE(other);
        out.str("");
        EXPECT_EQ(CKVRT_UpdateApp::HandleInfoSwitches({"kvrt-update", other}, out), std::nullopt);
        EXPECT_EQ(out.str(), "");
    }
}

// Records what start-up asked for and what the window had when it ran.
class FakeEnvironment : public CAppEnvironment {
  public:
    explicit FakeEnvironment(plat::TickClock& clock) : m_clock(clock) {}

    std::string ProgramFolder() override { return programFolder; }
    // An empty tempFolder makes this report failure through error. The second start-up test
    // expects that text to reach ReportProblem.
    std::string CreateTempFolder(std::string* error) override {
        if (tempFolder.empty())
            *error = "no room";
        return tempFolder;
    }
    void RemoveTempFolder(const std::string& folder) override {
        removed.push_back(folder);
        // This check requires start-up to remove the temporary folder only after RunModal has
        // returned.
        EXPECT_TRUE(windowClosed) << "temporary folder removed while the window was open";
    }
    void ReportProblem(const std::string& text) override { problems.push_back(text); }
    // Records what the window was handed before it runs. It then runs the real dialog through
    // HeadlessDialogHost with Esc pressed, so the returned result is the dialog's own.
    int RunModal(CKVRT_UpdateDlg& window) override {
        seenProgramDir = window.m_strProgramDir;
        seenTempDir = window.m_strTempDir;
        seenPort = window.m_cmdLinePort;
        // The whole window, headless, closed by its operator.
        plat::HeadlessDialogHost host(window, m_clock);
        host.Create();
        host.PressEsc();
        const int result = host.RunModal();
        windowClosed = true;
        return result;
    }

    std::string programFolder = "/opt/kvrt/";
    std::string tempFolder = "/run/user/1000/kvrt-update/42/";
    std::vector<std::string> removed;
    std::vector<std::string> problems;
    std::string seenProgramDir, seenTempDir;
    int seenPort = 0;
    bool windowClosed = false;

  private:
    plat::TickClock& m_clock;
};

// InitInstance returns false once the window has run. The port switch reaches both the app and the
// window, an unknown argument is ignored, and the temporary folder is removed exactly once, after
// the window closed.
TEST(ApplicationStartUp, HandsTheFoldersAndPortChoiceToTheWindowAndCleansUp) {
    TestPlatform p;
    FakeEnvironment env(p.clock);
    CKVRT_UpdateApp app;
    EXPECT_EQ(app.m_cmdLinePort, -1);

    EXPECT_FALSE(app.InitInstance({"kvrt-update", "-C12", "/junk"}, p.platform, env));

    EXPECT_EQ(app.m_cmdLinePort, 12);
    EXPECT_EQ(env.seenPort, 12);
    EXPECT_EQ(env.seenProgramDir, "/opt/kvrt/");
    EXPECT_EQ(env.seenTempDir, "/run/user/1000/kvrt-update/42/");
    EXPECT_TRUE(env.windowClosed);
    EXPECT_EQ(env.removed, (std::vector<std::string>{"/run/user/1000/kvrt-update/42/"}));
    EXPECT_TRUE(env.problems.empty());
}

// A failed temporary folder is reported once, with its cause. The window still runs, with an empty
// temporary folder and no port choice, and nothing is removed.
TEST(ApplicationStartUp, WithoutATemporaryFolderSaysWhyAndStillRunsTheWindow) {
    TestPlatform p;
    FakeEnvironment env(p.clock);
    env.tempFolder = "";
    CKVRT_UpdateApp app;

    EXPECT_FALSE(app.InitInstance({"kvrt-update"}, p.platform, env));

    EXPECT_TRUE(env.windowClosed);
    EXPECT_EQ(env.seenTempDir, "");
    EXPECT_EQ(env.seenPort, -1);
    ASSERT_EQ(env.problems.size(), 1u);
    EXPECT_NE(env.problems[0].find("no room"), std::string::npos);
    EXPECT_TRUE(env.removed.empty());
}

}  // namespace
