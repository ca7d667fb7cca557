/*
 * Tests the update dialog's reading of the firmware description file, whose first line is a
 * version and second a firmware file name, and its checks on that firmware file. Each test builds
 * a dialog bench with one port name and writes files into its folder. It then creates the dialog,
 * clears the start-up message boxes and calls LoadFirmwareDescription again, so only that call's
 * messages count. OnRefreshSerialPorts afterwards selects a port, so Begin Update's state reflects
 * only whether the firmware file was accepted. Further tests cover the line reader's length bound
 * directly and the twelve-hour date text shown after the file name.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "UpdateDlgBench.h"
#include "platform/files/TextLineReader.h"
#include "res/Resource.h"
#include "ui/FirmwareFileDateText.h"

namespace {

const char* const kDescription = "Pellicon_ATZB_Mobile_Module.txt";
const char* const kCaption = "Pellicon ATZB Mobile Module Update";
// module.bin as the tests date it: 5 March 2018, 14:07:09 local time.
const char* const kDatedModule = "module.bin     (3-5-2018,  2:07:09 PM)";

// Local time a long way from UTC, so that a file time shown in UTC cannot pass.
class FarTimeZone {
  public:
    // Keeps any previous TZ so the destructor can restore or unset it; tzset makes the C library
    // read TZ again after each change.
    FarTimeZone() {
        if (const char* tz = std::getenv("TZ"))
            m_old = tz;
        // In POSIX TZ syntax the offset is added to local time to give UTC, so -9:30 puts local
        // time nine and a half hours ahead. 14:07:09 local is 04:37:09 UTC, which would not match
        // kDatedModule.
        setenv("TZ", "KVT-9:30", 1);
        tzset();
    }
    ~FarTimeZone() {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::optional<std::string> m_old;
};

// The firmware-file message, with five blanks on each side of the name; an empty name leaves only
// the padding.
std::string FirmwareMessage(const std::string& name) {
    return "Unable to open the firmware hex file:     \n     " + name + "     ";
}

// One row of the table below; the fields from ok onward are the expected outcome.
struct DescriptionCase {
    const char* name;
    std::optional<std::string> description;  // nullopt: no description file
    bool firmwarePresent;
    bool lockDescription;
    bool lockFirmware;
    // Expected outcome.
    bool ok;
    std::string version;
    std::string file;
    std::string fileLine;  // after "Firmware file  ="
    std::string message;   // empty: none; "@description": the description message
};

void PrintTo(const DescriptionCase& c, std::ostream* os) {
    *os << c.name;
}

// Each test instance holds a FarTimeZone for its whole life, so the file time in fileLine is
// formatted in that zone.
class FirmwareDescription : public ::testing::TestWithParam<DescriptionCase> {
  protected:
    FarTimeZone zone;
};

TEST_P(FirmwareDescription, ReadsTheTwoLinesAndChecksTheFirmwareFile) {
    const DescriptionCase& c = GetParam();
    bench::UpdateDlgBench b;
    b.SetPortNames({"COM3"});
    if (c.description)
        b.folder.Write(kDescription, *c.description);
    if (c.firmwarePresent) {
        b.folder.Write("module.bin", std::string(1000, '\x11'));
        // Dated 5 March 2018, 14:07:09 local, which kDatedModule shows as 2:07:09 PM.
        b.folder.Touch("module.bin", 2018, 3, 5, 14, 7, 9);
    }
    // Only one lock is held at a time; no row sets both flags.
    std::unique_ptr<bench::FileLock> lock;
    if (c.lockDescription)
        lock = std::make_unique<bench::FileLock>(b.folder.path() + kDescription);
    if (c.lockFirmware)
        lock = std::make_unique<bench::FileLock>(b.folder.path() + "module.bin");
    // A lock that could not be taken would let the locked rows pass for the wrong reason, so the
    // test stops there.
    ASSERT_TRUE(!lock || lock->held());

    b.Create();
    // Create has already loaded the description and may have shown messages; clearing them leaves
    // only those of the explicit call.
    b.host.messageBoxes().clear();
    b.dlg.LoadFirmwareDescription();

    EXPECT_EQ(b.dlg.m_strFirmwareVersion, c.version);
    EXPECT_EQ(b.dlg.m_strFirmwareFile, c.file);
    EXPECT_EQ(b.Text(IDC_FIRMWARE_VERSION), "Firmware version  =  " + c.version);
    EXPECT_EQ(b.Text(IDC_FIRMWARE_FILE), "Firmware file  =" + c.fileLine);
    EXPECT_EQ(b.dlg.m_strBlinkText, "");
    if (c.message.empty()) {
        EXPECT_TRUE(b.host.messageBoxes().empty());
    } else {
        ASSERT_EQ(b.host.messageBoxes().size(), 1u);
        const auto& box = b.host.messageBoxes()[0];
        // "@description" expands to the description message with the bench folder's full path.
        const std::string expected =
            c.message == "@description"
                ? "Unable to open the firmware description file:     \n     " + b.folder.path() +
                      kDescription + "     \n\nFirmware update wil be disabled."
                : c.message;
        EXPECT_EQ(box.text, expected);
        EXPECT_EQ(box.caption, kCaption);
        EXPECT_EQ(box.flags, plat::kMbOk | plat::kMbIconExclamation);
    }
    if (!c.ok) {
        EXPECT_FALSE(b.host.IsDlgItemEnabled(IDC_BEGIN_UPDATE));
    }

    // With a port selected, Begin Update depends only on the firmware file.
    b.dlg.OnRefreshSerialPorts();
    EXPECT_EQ(b.host.GetCheckedRadioButton(IDC_COM1, IDC_COM22), IDC_COM1);
    EXPECT_EQ(b.host.IsDlgItemEnabled(IDC_BEGIN_UPDATE), c.ok);
}

// With 4095 bytes before it, the CR is byte 4096, so the CR and LF of the line end land in two
// different blocks and must still count as one line end.
const std::string kLong(4095, 'v');  // its CR ends the first block the reader takes

INSTANTIATE_TEST_SUITE_P(
    Cases, FirmwareDescription,
    ::testing::Values(
        DescriptionCase{"Lf", "2.31\nmodule.bin\n", true, false, false, true, "2.31", "module.bin",
                        std::string("  ") + kDatedModule, ""},
        DescriptionCase{"CrLf", "2.31\r\nmodule.bin\r\n", true, false, false, true, "2.31",
                        "module.bin", std::string("  ") + kDatedModule, ""},
        DescriptionCase{"LastLineWithoutEnd", "2.31\nmodule.bin", true, false, false, true, "2.31",
                        "module.bin", std::string("  ") + kDatedModule, ""},
        DescriptionCase{"BlanksKept", "  2.31 beta  \nmodule.bin\n", true, false, false, true,
                        "  2.31 beta  ", "module.bin", std::string("  ") + kDatedModule, ""},
        DescriptionCase{"LoneCrKept", "2.31\rrc\nmodule.bin\n", true, false, false, true,
                        "2.31\rrc", "module.bin", std::string("  ") + kDatedModule, ""},
        DescriptionCase{"EightBitKept", "2.31 \xE9t\xE9\xFF\nmodule.bin\n", true, false, false,
                        true, "2.31 \xE9t\xE9\xFF", "module.bin", std::string("  ") + kDatedModule,
                        ""},
        DescriptionCase{"LongLineAcrossBlocks", kLong + "\r\nmodule.bin\r\n", true, false, false,
                        true, kLong, "module.bin", std::string("  ") + kDatedModule, ""},
        DescriptionCase{"ThirdLineIgnored", "2.31\nmodule.bin\nother.bin\nmore\n", true, false,
                        false, true, "2.31", "module.bin", std::string("  ") + kDatedModule, ""},
        DescriptionCase{"OneLine", "2.31\n", true, false, false, false, "", "", "  ",
                        FirmwareMessage("")},
        DescriptionCase{"Empty", "", true, false, false, false, "", "", "  ", FirmwareMessage("")},
        DescriptionCase{"FirmwareNameIsAFolder", "2.31\n.\n", true, false, false, false, "", "",
                        "  .", FirmwareMessage(".")},
        DescriptionCase{"DescriptionMissing", std::nullopt, true, false, false, false, "", "", "",
                        "@description"},
        DescriptionCase{"DescriptionLocked", "2.31\nmodule.bin\n", true, true, false, false, "", "",
                        "", "@description"},
        DescriptionCase{"FirmwareMissing", "2.31\nmodule.bin\n", false, false, false, false, "", "",
                        "  module.bin", FirmwareMessage("module.bin")},
        DescriptionCase{"FirmwareLocked", "2.31\nmodule.bin\n", true, false, true, false, "", "",
                        "  module.bin", FirmwareMessage("module.bin")}),
    [](const ::testing::TestParamInfo<DescriptionCase>& info) { return info.param.name; });

// Once start-up has accepted the file, deleting it makes ShowFirmwareFileInfo return 0, show one
// message and turn Begin Update off.
TEST(FirmwareFileCheck, AFileDeletedAfterStartUpIsReportedAndRefreshAllowsANewAttempt) {
    FarTimeZone zone;
    bench::UpdateDlgBench b;
    b.SetPortNames({"COM3"});
    b.WriteFirmware();
    b.folder.Touch("module.bin", 2018, 3, 5, 14, 7, 9);
    b.Create();
    b.host.messageBoxes().clear();
    b.dlg.LoadFirmwareDescription();
    b.dlg.OnRefreshSerialPorts();
    ASSERT_TRUE(b.host.IsDlgItemEnabled(IDC_BEGIN_UPDATE));

    b.folder.Remove("module.bin");
    EXPECT_EQ(b.dlg.ShowFirmwareFileInfo(1), 0);
    ASSERT_EQ(b.host.messageBoxes().size(), 1u);
    EXPECT_EQ(b.host.messageBoxes()[0].text, FirmwareMessage("module.bin"));
    EXPECT_FALSE(b.host.IsDlgItemEnabled(IDC_BEGIN_UPDATE));
    EXPECT_EQ(b.Text(IDC_FIRMWARE_FILE), "Firmware file  =  module.bin");
    // The names stay, so that a restored file can be used again.
    EXPECT_EQ(b.dlg.m_strFirmwareFile, "module.bin");
    EXPECT_EQ(b.dlg.m_strFirmwareVersion, "2.31");

    // The file comes back with the same date. Refresh alone turns Begin Update on again, and
    // ShowFirmwareFileInfo then returns 1 without a new message, as the count staying at one
    // shows.
    b.folder.Write("module.bin", std::string(300, '\x5A'));
    b.folder.Touch("module.bin", 2018, 3, 5, 14, 7, 9);
    b.dlg.OnRefreshSerialPorts();
    EXPECT_TRUE(b.host.IsDlgItemEnabled(IDC_BEGIN_UPDATE));
    EXPECT_EQ(b.Text(IDC_FIRMWARE_VERSION), "Firmware version  =  2.31");
    EXPECT_EQ(b.dlg.ShowFirmwareFileInfo(1), 1);
    EXPECT_EQ(b.Text(IDC_FIRMWARE_FILE), std::string("Firmware file  =  ") + kDatedModule);
    EXPECT_EQ(b.host.messageBoxes().size(), 1u);
}

// The description is found in the current folder. Being short, it disables Begin Update with no
// message and nothing after "=", unlike the OneLine row.
TEST(FirmwareFileCheck, WithAnEmptyProgramFolderAShortDescriptionDisablesWithoutMessage) {
    bench::UpdateDlgBench b;
    b.SetPortNames({"COM3"});
    b.Create();
    b.host.messageBoxes().clear();
    // An empty program folder means the current one.
    b.folder.Write(kDescription, "2.31\n");
    b.dlg.m_strProgramDir = "";
    const std::filesystem::path before = std::filesystem::current_path();
    // The working folder is switched only around the call and then put back, since later tests run
    // in the same process.
    std::filesystem::current_path(b.folder.path());
    b.dlg.LoadFirmwareDescription();
    std::filesystem::current_path(before);

    EXPECT_TRUE(b.host.messageBoxes().empty());
    EXPECT_EQ(b.dlg.m_strFirmwareVersion, "");
    EXPECT_EQ(b.Text(IDC_FIRMWARE_FILE), "Firmware file  =");
    EXPECT_FALSE(b.host.IsDlgItemEnabled(IDC_BEGIN_UPDATE));
}

// The firmware file is a file of the release folder: nothing the description names reaches
// outside it, or back to the description. Refused with the firmware-file message and why,
// at start-up, before anything could be sent.
TEST(ReleaseFolder, TheFirmwareFileIsAFileOfTheFolder) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::string name;    // line 2 of the description
        std::string reason;  // "" when it is taken
    };
    const std::string outside = "outside.bin";
    // Only names that lead to a file inside release/ are taken. Any ".." is refused, even when it
    // leads back in, the description is refused under any name or link, and a link that leads out
    // is refused once it is followed.
    const Case cases[] = {
        {"a file of the folder", "module.bin", ""},
        {"a file in a subfolder", "fw/module.bin", ""},
        {"a link to a file of the folder", "inner.bin", ""},
        {"up and out", "../" + outside, "its name goes up a folder (\"..\")"},
        {"up and back in", "fw/../module.bin", "its name goes up a folder (\"..\")"},
        {"an absolute path", "@/" + outside, "its name is an absolute path"},
        {"the description itself", kDescription, "it is the description file itself"},
        {"the description by another name", std::string("./") + kDescription,
         "it is the description file itself"},
        {"a link to the description", "self.bin", "it is the description file itself"},
        {"a link out of the folder", "out.bin", "it is outside the folder, through a link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bench::UpdateDlgBench b;
        b.SetPortNames({"COM3"});
        const std::string release = b.folder.path() + "release/";
        fs::create_directories(release + "fw");
        b.folder.Write(outside, std::string(256, '\x66'));
        b.folder.Write("release/module.bin", std::string(256, '\x11'));
        b.folder.Write("release/fw/module.bin", std::string(256, '\x22'));
        // The links are relative to release/: inner.bin stays inside, self.bin is the description
        // and out.bin reaches outside.bin.
        fs::create_symlink("module.bin", release + "inner.bin");
        fs::create_symlink(kDescription, release + "self.bin");
        fs::create_symlink("../" + outside, release + "out.bin");
        std::string name = c.name;
        // The "@/" prefix marks the absolute-path case and becomes the bench folder's full path,
        // pointing at outside.bin.
        if (name.rfind("@/", 0) == 0)
            name = b.folder.path() + name.substr(2);
        b.folder.Write(std::string("release/") + kDescription, "2.31\n" + name + "\n");
        // The program folder is release/, so the description is read there and its names are taken
        // relative to it.
        b.dlg.m_strProgramDir = release;

        b.Create();
        b.host.messageBoxes().clear();
        b.dlg.LoadFirmwareDescription();
        b.dlg.OnRefreshSerialPorts();
        if (c.reason.empty()) {
            EXPECT_TRUE(b.host.messageBoxes().empty());
            EXPECT_EQ(b.dlg.m_strFirmwareFile, name);
            EXPECT_TRUE(b.host.IsDlgItemEnabled(IDC_BEGIN_UPDATE));
            continue;
        }
        ASSERT_EQ(b.host.messageBoxes().size(), 1u);
        EXPECT_EQ(b.host.messageBoxes()[0].text, FirmwareMessage(name) +
                                                     "\n\nIt is not a file of the release folder " +
                                                     release + ": " + c.reason + ".");
        // A refused name clears both the version and the file, unlike a file deleted after
        // start-up, where both stay.
        EXPECT_EQ(b.dlg.m_strFirmwareFile, "");
        EXPECT_EQ(b.dlg.m_strFirmwareVersion, "");
        EXPECT_EQ(b.Text(IDC_FIRMWARE_FILE), "Firmware file  =  " + name);
        EXPECT_FALSE(b.host.IsDlgItemEnabled(IDC_BEGIN_UPDATE));
    }
}

// The description's two lines are a version and a file name: a line longer than any of
// those is refused with the description message and why, and read no further.
TEST(ReleaseFolder, ADescriptionLineBeyondTheBoundIsRefused) {
    struct Case {
        const char* what;
        std::string description;
        std::string reason;  // "" when it is taken
    };
    // 4096 bytes is the longest line taken, and the CR LF ending does not count toward it.
    const std::string longest(4096, 'v');
    const Case cases[] = {
        {"the longest version", longest + "\nmodule.bin\n", ""},
        {"the longest version, CR LF", longest + "\r\nmodule.bin\r\n", ""},
        {"a version one byte longer", longest + "v\nmodule.bin\n", "line 1"},
        {"a name one byte longer", "2.31\n" + longest + "v\n", "line 2"},
        {"one line of 1 MiB without an end", std::string(1 << 20, 'v'), "line 1"},
        {"a long third line is never read", "2.31\nmodule.bin\n" + std::string(1 << 20, 'x'), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bench::UpdateDlgBench b;
        b.SetPortNames({"COM3"});
        b.folder.Write("module.bin", std::string(256, '\x11'));
        b.folder.Write(kDescription, c.description);
        b.Create();
        b.host.messageBoxes().clear();
        b.dlg.LoadFirmwareDescription();
        b.dlg.OnRefreshSerialPorts();
        if (c.reason.empty()) {
            EXPECT_TRUE(b.host.messageBoxes().empty());
            EXPECT_TRUE(b.host.IsDlgItemEnabled(IDC_BEGIN_UPDATE));
            continue;
        }
        ASSERT_EQ(b.host.messageBoxes().size(), 1u);
        EXPECT_EQ(b.host.messageBoxes()[0].text,
                  "Unable to open the firmware description file:     \n     " + b.folder.path() +
                      kDescription + "     \n\nFirmware update wil be disabled.\n\nIts " +
                      c.reason + " is longer than 4096 bytes: it is not a firmware description.");
        EXPECT_EQ(b.dlg.m_strFirmwareVersion, "");
        EXPECT_EQ(b.dlg.m_strFirmwareFile, "");
        EXPECT_EQ(b.Text(IDC_FIRMWARE_FILE), "Firmware file  =");
        EXPECT_FALSE(b.host.IsDlgItemEnabled(IDC_BEGIN_UPDATE));
    }
}

// A description of any size costs no more than the bound and a block: the reader stops
// reading the file once a line has gone past the bound.
TEST(ReleaseFolder, TheReaderStopsAtTheBound) {
    // The 1 MiB and 8 MiB files go through the reader directly, to check how far it moves in the
    // file.
    bench::TempFolder folder;
    for (const size_t size : {size_t{1} << 20, size_t{8} << 20}) {
        SCOPED_TRACE(size);
        folder.Write(kDescription, std::string(size, 'v'));
        plat::UnsharedFile file;
        ASSERT_TRUE(file.Open(folder.path() + kDescription, plat::UnsharedFile::Mode::Read));
        TextLineReader reader(file);
        std::string line;
        // The first ReadLine fails and TooLong tells why; a second call fails too instead of going
        // on from where the first stopped.
        EXPECT_FALSE(reader.ReadLine(&line));
        EXPECT_TRUE(reader.TooLong());
        EXPECT_FALSE(reader.ReadLine(&line));
        // The file offset stays within 12288 bytes, three blocks of 4096, however large the file
        // is.
        EXPECT_LE(::lseek(file.Fd(), 0, SEEK_CUR), 3 * 4096);
    }
}

struct TimeCase {
    int month, day, year, hour, minute, second;
    const char* text;
};

void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << c.text;
}

class DateText : public ::testing::TestWithParam<TimeCase> {};

// tm_year counts from 1900 and tm_mon from 0, so 3-5-2018 becomes year 118 and month 2.
TEST_P(DateText, TwelveHourClockWithTheSystemsBlanksAndZeros) {
    const TimeCase& c = GetParam();
    std::tm local{};
    local.tm_year = c.year - 1900;
    local.tm_mon = c.month - 1;
    local.tm_mday = c.day;
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    local.tm_sec = c.second;
    EXPECT_EQ(FirmwareFileDateText(local), c.text);
}

// Hours 0 to 11 print as they are with AM, so 0:15 stays 0, not 12. Hour 12 stays 12 PM, and 13 to
// 23 lose 12, so 14:07:09 gives 2:07:09 PM. Hours below 10 get a leading blank, while month and
// day have no leading zero.
INSTANTIATE_TEST_SUITE_P(
    Times, DateText,
    ::testing::Values(TimeCase{3, 5, 2018, 0, 15, 0, "     (3-5-2018,  0:15:00 AM)"},
                      TimeCase{3, 5, 2018, 9, 30, 5, "     (3-5-2018,  9:30:05 AM)"},
                      TimeCase{3, 5, 2018, 11, 0, 0, "     (3-5-2018, 11:00:00 AM)"},
                      TimeCase{3, 5, 2018, 12, 0, 0, "     (3-5-2018, 12:00:00 PM)"},
                      TimeCase{3, 5, 2018, 12, 59, 1, "     (3-5-2018, 12:59:01 PM)"},
                      TimeCase{3, 5, 2018, 14, 7, 9, "     (3-5-2018,  2:07:09 PM)"},
                      TimeCase{12, 31, 1999, 23, 59, 59, "     (12-31-1999, 11:59:59 PM)"}),
    [](const ::testing::TestParamInfo<TimeCase>& info) {
        const TimeCase& c = info.param;
        // Each case is named from its time: 14:07:09 gives At140709, and 0:15:00 gives At1500.
        return "At" + std::to_string(c.hour * 10000 + c.minute * 100 + c.second);
    });

}  // namespace
