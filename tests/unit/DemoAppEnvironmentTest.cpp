/*
 * Checks CDemoAppEnvironment, which wraps another CAppEnvironment and, when the program folder
 * holds no firmware description, generates demo firmware in a temporary folder and gives that
 * folder out as the program folder. FolderEnvironment is the wrapped system: real folders under a
 * fresh mkdtemp root, with counters and lists recording temp folders made, folders removed and
 * problems reported. The tests check the redirection and that the window accepts the generated
 * files, that installed firmware is used without a temp folder, and that a failed temp folder is
 * reported.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MainWindowTestPlatform.h"
#include "app/DemoAppEnvironment.h"
#include "platform/dialog/HeadlessDialogHost.h"
#include "res/Resource.h"
#include "ui/KVRT_UpdateDlg.h"

namespace {

// A program folder and a temporary folder on disk, handed out as the system would.
class FolderEnvironment : public CAppEnvironment {
  public:
    // mkdtemp fills in the XXXXXX in place, so tmpl ends up holding the created name; each
    // instance gets its own root, deleted by the destructor.
    FolderEnvironment() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kvrt-demo-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root = tmpl + "/";
        std::filesystem::create_directory(root + "program");
    }
    ~FolderEnvironment() override { std::filesystem::remove_all(root); }

    std::string ProgramFolder() override { return root + "program/"; }
    // Counts every call, failing ones too. Repeated calls return the same "temp/" folder, since
    // create_directory does not fail on an existing one.
    std::string CreateTempFolder(std::string* error) override {
        ++tempFoldersMade;
        if (!tempAvailable) {
            *error = "no room";
            return "";
        }
        std::filesystem::create_directory(root + "temp");
        return root + "temp/";
    }
    // Only recorded, so the files stay until the destructor removes the root.
    void RemoveTempFolder(const std::string& folder) override { removed.push_back(folder); }
    void ReportProblem(const std::string& text) override { problems.push_back(text); }
    int RunModal(CKVRT_UpdateDlg&) override { return plat::kIdCancel; }

    std::string root;
    bool tempAvailable = true;
    int tempFoldersMade = 0;
    std::vector<std::string> removed;
    std::vector<std::string> problems;
};

TEST(DemoAppEnvironment, WithoutFirmwareBesideTheProgramTheWindowGetsADemoFolder) {
    FolderEnvironment system;
    CDemoAppEnvironment demo(system);
    const std::string folder = demo.ProgramFolder();
    EXPECT_EQ(folder, system.root + "temp/demo/");
    EXPECT_EQ(demo.DemoFolder(), folder);
    std::string error;
    // Asking again returns the same folder without a second creation, so the demo reuses the one
    // it made.
    EXPECT_EQ(demo.CreateTempFolder(&error), system.root + "temp/");
    EXPECT_EQ(system.tempFoldersMade, 1);
    // The generated image is 24 KiB, 24576 bytes.
    EXPECT_EQ(std::filesystem::file_size(folder + "demo_firmware.bin"), 24u * 1024u);

    // The window takes the generated files as it would real ones.
    testing_support::TestPlatform p;
    p.ports.ports = std::vector<plat::PortEntry>{{"COM2", "/dev/pts/1", ""}};
    CKVRT_UpdateDlg window(p.platform, -1);
    window.m_strProgramDir = folder;
    // The window is created without a screen; no message boxes means it took the demo files
    // without complaint.
    plat::HeadlessDialogHost host(window, p.clock);
    host.Create();
    EXPECT_TRUE(host.messageBoxes().empty());
    EXPECT_EQ(window.m_strFirmwareVersion, "Demo 1.0");
    EXPECT_EQ(window.m_strFirmwareFile, "demo_firmware.bin");
    EXPECT_TRUE(host.control(IDC_BEGIN_UPDATE).enabled);
}

TEST(DemoAppEnvironment, InstalledFirmwareIsUsedAsItIs) {
    FolderEnvironment system;
    // A description file beside the program is enough to keep the demo off.
    std::ofstream(system.root + "program/Pellicon_ATZB_Mobile_Module.txt") << "2.32\nreal.bin\n";
    CDemoAppEnvironment demo(system);
    EXPECT_EQ(demo.ProgramFolder(), system.root + "program/");
    EXPECT_EQ(demo.DemoFolder(), "");
    EXPECT_EQ(system.tempFoldersMade, 0);
    EXPECT_FALSE(std::filesystem::exists(system.root + "program/demo_firmware.bin"));
}

TEST(DemoAppEnvironment, NoTemporaryFolderMeansNoDemoAndSaysWhy) {
    FolderEnvironment system;
    system.tempAvailable = false;
    CDemoAppEnvironment demo(system);
    EXPECT_EQ(demo.ProgramFolder(), system.root + "program/");
    ASSERT_EQ(system.problems.size(), 1u);
    // The reported problem carries the wrapped system's own error text.
    EXPECT_NE(system.problems[0].find("no room"), std::string::npos);
}

}  // namespace
