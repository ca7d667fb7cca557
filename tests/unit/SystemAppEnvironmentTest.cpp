/*
 * Checks that SetFirmwareFolder turns every given folder, absolute or relative to the working
 * folder, with or without a trailing slash or dot segments, into the normalised absolute path
 * ProgramFolder reports, ending in one slash.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "app/SystemAppEnvironment.h"
#include "platform/dialog/HeadlessDialogHost.h"

namespace {

TEST(SystemAppEnvironment, FirmwareFolderIsAbsoluteAndEndsInASlash) {
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        std::string folder;
        std::string expected;
    };
    const Case cases[] = {
        {"/opt/fw/2.1", "/opt/fw/2.1/"},
        {"/opt/fw/2.1/", "/opt/fw/2.1/"},
        {"/opt/fw/./old/../2.1", "/opt/fw/2.1/"},
        {"releases/2.1", cwd + "/releases/2.1/"},
        {".", cwd + "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        std::ostringstream problems;
        CSystemAppEnvironment env([](CKVRT_UpdateDlg&) { return plat::kIdCancel; }, problems);
        env.SetFirmwareFolder(c.folder);
        EXPECT_EQ(env.ProgramFolder(), c.expected);
    }
}

}  // namespace
