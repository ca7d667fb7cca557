/*
 * Tests CKVRT_UpdateDlg, the firmware update window, run headless through HeadlessDialogHost on
 * the fakes of TestPlatform. The MainWindowTest fixture writes a program folder with a description
 * file and a firmware file, then creates the dialog with both its program and temporary folders
 * pointing there. The tests press keys, click controls and post messages. They then read back
 * control texts, colours, placement, timer ticks, messages posted to other windows and the time
 * passed on the fake clock. A last test drives Delay with a clock whose sleeps end early and whose
 * tick counter wraps.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "MainWindowTestPlatform.h"
#include "platform/dialog/HeadlessDialogHost.h"
#include "res/DialogTemplates.h"
#include "res/Resource.h"
#include "ui/KVRT_UpdateDlg.h"

namespace {

using plat::HeadlessDialogHost;
using testing_support::RecordingWindowPoster;
using testing_support::TestPlatform;

// These are the two colours the dialog is expected to use: dark red for highlighted texts and
// green for the step line after Begin Update.
constexpr uint32_t kDarkRed = plat::Rgb(192, 0, 0);
constexpr uint32_t kGreen = plat::Rgb(0, 128, 0);

// A program folder holding a description file and the firmware it names.
class ProgramFolder {
  public:
    // mkdtemp fills in the XXXXXX inside the string's own buffer, and a null result throws so that
    // no test runs without its folder.
    ProgramFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kvrt-window-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = tmpl + "/";
        // The description file holds two lines, a version and the name of the firmware file.
        // module.bin is that file, 700 identical bytes.
        std::ofstream(m_path + "Pellicon_ATZB_Mobile_Module.txt") << "2.31\nmodule.bin\n";
        std::ofstream(m_path + "module.bin") << std::string(700, '\x5A');
    }
    // The whole folder is removed with everything the window may have written into it.
    ~ProgramFolder() { std::filesystem::remove_all(m_path); }
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

// Counts the poll timer's ticks instead of acting on them.
class TickCountingDlg : public CKVRT_UpdateDlg {
  public:
    using CKVRT_UpdateDlg::CKVRT_UpdateDlg;
    // Recording each tick's id lets the poll timer be counted without running the dialog's own
    // timer work.
    void OnTimer(int id) override { ticks.push_back(id); }
    std::vector<int> ticks;
};

class MainWindowTest : public ::testing::Test {
  protected:
    MainWindowTest() {
        // One fake serial port is listed before any window starts, so the window finds a port when
        // it is created.
        p.ports.ports = std::vector<plat::PortEntry>{{"COM3", "/dev/ttyFAKE3", ""}};
    }

    // Start can run several times in one test. Resetting host first destroys the old host, and
    // with it the old window, before the dialog it refers to is replaced.
    template <class Dlg = CKVRT_UpdateDlg>
    Dlg& Start(int screenWidth = 1920, int screenHeight = 1080) {
        host.reset();
        auto window = std::make_unique<Dlg>(p.platform, -1);
        Dlg& ref = *window;
        dlg = std::move(window);
        dlg->m_strProgramDir = folder.path();
        dlg->m_strTempDir = folder.path();
        host = std::make_unique<HeadlessDialogHost>(*dlg, p.clock);
        // The screen size must be set before Create, because the window is placed against it when
        // it is created.
        host->screenWidth = screenWidth;
        host->screenHeight = screenHeight;
        host->Create();
        return ref;
    }

    // A window of the serial test program that lent us a port.
    void LendPort(int port) {
        // One visible window titled like the test program, with id 77. The closing tests expect
        // that window to get the lent port back.
        p.windows.windows = {{77, "Vornholt LineProbe", true}};
        dlg->m_nBorrowedPort = port;
    }

    TestPlatform p;
    ProgramFolder folder;
    std::unique_ptr<CKVRT_UpdateDlg> dlg;
    std::unique_ptr<HeadlessDialogHost> host;  // destroyed first: it destroys the window
};

// Right after creation: the fixed texts are shown, the logo controls are hidden and the status
// lines are empty. The version line is built from m_strFirmwareVersion, the buttons are enabled,
// and the armed and boot-loader flags and the borrowed port are at their idle values.
TEST_F(MainWindowTest, StartsIdleWithItsFixedTextsAndHiddenControls) {
    Start();
    EXPECT_EQ(host->title(), "Pellicon ATZB Mobile Module Firmware Update");
    EXPECT_EQ(host->control(IDC_USE_WITH).text,
              "Use for updating Pellicon Mobile Modules containing the ATZB Radio Module via a "
              "wireless link.");
    EXPECT_EQ(host->control(IDC_INSTRUCTIONS).text,
              "Procedure for Updating the Pellicon ATZB Mobile Modules:\n"
              "  - Connect a Pellicon USB Base or RS-232 Base to a USB or serial port on your "
              "PC.\n"
              "  - If you connected the Base to a USB port, you may need to press the \"Refresh "
              "Serial Ports\" button.\n"
              "  - Select the appropriate serial port (only installed ports are displayed).\n"
              "\n"
              "  - Put the Mobile Module into the firmware update mode:\n"
              "       -- Press & hold the Setup button and then press & hold the Read button.\n"
              "       -- Both button should be pressed and a red and green LED should be on.\n"
              "       -- Continue to press the buttons until both LEDs turn off (about 10 "
              "seconds).\n"
              "       -- Release both buttons.\n"
              "       -- The Mobile Module LEDs should both be blinking both red & then both "
              "green.\n"
              "\n"
              "  - Press the Begin Update button below (button must be pressed within 15 "
              "seconds).\n"
              "  - Monitor the Firmware Update Status information.\n"
              "  - A message box will indicate the success of the update.\n");

    for (int id : {IDC_LOGO, IDC_LOGO_TEXT, IDC_DETAILED_INSTRUCTIONS}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(host->control(id).visible);
    }
    for (int id : {IDC_BOOTLOADER_VERSION, IDC_PROGRESS, IDC_RESULT, IDC_STEP_TEXT}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(host->control(id).text, "");
    }
    EXPECT_EQ(host->control(IDC_FIRMWARE_VERSION).text,
              "Firmware version  =  " + dlg->m_strFirmwareVersion);
    EXPECT_EQ(host->control(IDC_BEGIN_UPDATE).text, "Begin Update");
    for (int id : {int{plat::kIdCancel}, IDC_REFRESH_PORTS, IDC_CONTACT}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(host->control(id).enabled);
    }
    EXPECT_EQ(dlg->m_bArmed, 0);
    EXPECT_EQ(dlg->m_bBootLoaderStarted, 0);
    EXPECT_EQ(dlg->m_nBorrowedPort, -1);
    EXPECT_EQ(dlg->m_fontBold.face, "Microsoft Sans Serif");
    EXPECT_EQ(dlg->m_fontBold.tenthsOfPoint, 90);
    EXPECT_EQ(dlg->m_fontBold.weight, 700);
    EXPECT_TRUE(host->messageBoxes().empty());
    EXPECT_FALSE(host->ended());
}

// Without the description file no firmware file is known, so Begin Update stays disabled and a
// click on it is refused.
TEST_F(MainWindowTest, WithoutADescriptionFileBeginUpdateStaysDisabled) {
    std::filesystem::remove(folder.path() + "Pellicon_ATZB_Mobile_Module.txt");
    Start();
    EXPECT_EQ(dlg->m_strFirmwareFile, "");
    EXPECT_FALSE(host->control(IDC_BEGIN_UPDATE).enabled);
    EXPECT_EQ(host->control(IDC_FIRMWARE_VERSION).text, "Firmware version  =  ");
    EXPECT_FALSE(host->Click(IDC_BEGIN_UPDATE));
}

TEST_F(MainWindowTest, SystemMenuOffersAboutWithOneAmpersandShown) {
    Start();
    const auto& menu = host->systemMenu();
    ASSERT_GE(menu.size(), 2u);
    // The About entry must be the last item, with a separator (command 0) just before it.
    const auto& separator = menu[menu.size() - 2];
    const auto& about = menu.back();
    EXPECT_EQ(separator.command, 0u);
    EXPECT_EQ(about.command, static_cast<uint32_t>(IDM_ABOUTBOX));
    EXPECT_TRUE(about.enabled);
    // "&&" is how a menu shows one "&"; a lone "&" would underline the next letter instead.
    std::string shown = about.text;
    for (size_t pos = shown.find("&&"); pos != std::string::npos; pos = shown.find("&&", pos + 1))
        shown.erase(pos, 1);
    EXPECT_EQ(shown, "About Pellicon ATZB Mobile Module Update & Contact Information...");
    // The raw text holds exactly two ampersands, the doubled pair that shows as one.
    EXPECT_EQ(std::count(about.text.begin(), about.text.end(), '&'), 2);
}

// The instructions are stretched up to the hidden logo text's top edge, while their left, right
// and bottom edges stay. The expected rectangles are converted from dialog units with DluRectToPx.
TEST_F(MainWindowTest, InstructionsTakeTheLogoTextsTopAndKeepTheirBottom) {
    const plat::Rect logoText = plat::DluRectToPx(60, 92, 560, 22);
    const plat::Rect before = plat::DluRectToPx(28, 120, 592, 136);
    Start();
    const plat::Rect after = host->control(IDC_INSTRUCTIONS).rect;
    EXPECT_EQ(after.top, logoText.top);
    EXPECT_EQ(after.bottom, before.bottom);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.right, before.right);
}

// x is half and y a quarter of the spare room, truncated toward zero. 1000 x 412 gives 500 and
// 103, and 1 x 3 gives 0 and 0. -177 x -67 gives -88 and -16, where flooring would give -89 and
// -17.
TEST_F(MainWindowTest, PlacedCentredAcrossAndAQuarterDownRoundingTowardZero) {
    Start();
    // The window size comes from a first start on the default screen, so each case can set the
    // spare room exactly.
    const int w = host->GetWindowRect().Width();
    const int h = host->GetWindowRect().Height();
    struct Case {
        int spareX, spareY;  // screen size minus window size
        int x, y;
    };
    const Case cases[] = {
        {1000, 412, 500, 103},
        {0, 0, 0, 0},
        {1, 3, 0, 0},
        {-177, -67, -88, -16},  // screen smaller than the window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.spareX << " x " << c.spareY);
        Start(w + c.spareX, h + c.spareY);
        const plat::Rect r = host->GetWindowRect();
        EXPECT_EQ(r.left, c.x);
        EXPECT_EQ(r.top, c.y);
        EXPECT_EQ(r.Width(), w);
        EXPECT_EQ(r.Height(), h);
    }
}

// The first tick comes at 500 ms. Nothing arrives by 499 ms, and by 1500 ms in all there are three
// ticks, at 500, 1000 and 1500.
TEST_F(MainWindowTest, PollTimerTicksEveryHalfSecondFromStartUp) {
    TickCountingDlg& window = Start<TickCountingDlg>();
    EXPECT_NE(window.m_nTimer, 0);
    host->RunFor(499);
    EXPECT_TRUE(window.ticks.empty());
    host->RunFor(1001);
    EXPECT_EQ(window.ticks, (std::vector<int>{TIMER_POLL, TIMER_POLL, TIMER_POLL}));
}

// Only some controls get their own colour. The result line is dark red, and only while armed. The
// step line always uses m_clrStepText. The use-with and logo texts are always dark red. Every
// custom colour comes with the bold font and a transparent background. All other controls get
// neither a colour nor a font.
TEST_F(MainWindowTest, ColourTableMakesResultBoldRedOnlyWhileArmed) {
    Start();
    // A colour the dialog never picks shows that the step line uses m_clrStepText as it stands.
    dlg->m_clrStepText = plat::Rgb(1, 2, 3);
    struct Case {
        int id;
        int armed;
        bool custom;
        uint32_t rgb;
    };
    const Case cases[] = {
        {IDC_RESULT, 0, false, 0},
        {IDC_RESULT, 1, true, kDarkRed},
        {IDC_STEP_TEXT, 0, true, plat::Rgb(1, 2, 3)},
        {IDC_STEP_TEXT, 1, true, plat::Rgb(1, 2, 3)},
        {IDC_USE_WITH, 0, true, kDarkRed},
        {IDC_LOGO_TEXT, 1, true, kDarkRed},
        {IDC_PROGRESS, 1, false, 0},
        {IDC_FIRMWARE_FILE, 0, false, 0},
        {IDC_INSTRUCTIONS, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << c.id << " armed " << c.armed);
        dlg->m_bArmed = c.armed;
        const plat::CtlColor color = dlg->OnCtlColor(c.id);
        EXPECT_EQ(color.custom, c.custom);
        if (c.custom) {
            EXPECT_EQ(color.rgb, c.rgb);
            EXPECT_EQ(color.font, &dlg->m_fontBold);
            EXPECT_TRUE(color.transparent);
        } else {
            EXPECT_EQ(color.font, nullptr);
        }
    }
}

// Enter is handled whether or not the window is armed, yet it ends nothing, opens no box or child
// window and leaves no message queued.
TEST_F(MainWindowTest, EnterNeverClosesTheWindow) {
    Start();
    for (int armed : {0, 1}) {
        dlg->m_bArmed = armed;
        EXPECT_TRUE(host->PressEnter());
        EXPECT_FALSE(host->ended());
    }
    EXPECT_TRUE(host->messageBoxes().empty());
    EXPECT_TRUE(host->modalChildren().empty());
    EXPECT_EQ(host->pendingMessages(), 0u);
}

// Each of the three ways out ends the dialog with kIdCancel and posts one reopen message for the
// lent port 6 to window 77. m_nBorrowedPort then goes back to -1.
TEST_F(MainWindowTest, EscDoneAndCloseBoxEndTheWindowAndHandTheLentPortBack) {
    struct Case {
        const char* name;
        bool (*act)(HeadlessDialogHost&);
    };
    const Case cases[] = {
        {"Esc", [](HeadlessDialogHost& h) { return h.PressEsc(); }},
        {"Done", [](HeadlessDialogHost& h) { return h.Click(plat::kIdCancel); }},
        {"close box", [](HeadlessDialogHost& h) { return h.CloseBox(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        LendPort(6);
        // Posts from earlier loop passes are cleared, so only those of this closing are compared.
        p.windows.posts.clear();
        EXPECT_TRUE(c.act(*host));
        EXPECT_TRUE(host->ended());
        EXPECT_EQ(host->result(), plat::kIdCancel);
        EXPECT_EQ(p.windows.posts, (std::vector<RecordingWindowPoster::PostRecord>{
                                       {77, WM_SERIAL_TEST_PORT, SERIAL_TEST_REOPEN_PORT, 6}}));
        EXPECT_EQ(dlg->m_nBorrowedPort, -1);
    }
}

// The Contact button, the system menu entry and a direct system command each open the About dialog
// as a modal child.
TEST_F(MainWindowTest, ContactButtonAndSystemMenuOpenTheAboutWindow) {
    Start();
    EXPECT_TRUE(host->Click(IDC_CONTACT));
    EXPECT_TRUE(host->SystemMenuCommand(IDM_ABOUTBOX));
    // The low four bits of a system command belong to the system.
    EXPECT_TRUE(dlg->OnSysCommand(IDM_ABOUTBOX | 0x3));
    EXPECT_EQ(host->modalChildren(), (std::vector<int>{IDD_ABOUTBOX, IDD_ABOUTBOX, IDD_ABOUTBOX}));

    // A system command the dialog does not handle returns false and opens nothing.
    EXPECT_FALSE(dlg->OnSysCommand(0xF020));  // minimize: the framework's own
    EXPECT_EQ(host->modalChildren().size(), 3u);
    EXPECT_FALSE(host->ended());
}

// Begin Update, whether clicked or rerun through the posted message, blanks the step line and
// colours it green. OnMessage returns 1 for the rerun message.
TEST_F(MainWindowTest, BeginUpdateAndItsRerunClearTheStepLineAndColourItGreen) {
    Start();
    // A selected port, so that the update procedure has one to try.
    dlg->m_portNumbers[0] = 3;
    // Checking the first port button selects port 3, through m_portNumbers[0].
    host->CheckRadioButton(IDC_COM1, IDC_COM22, IDC_COM1);

    host->SetDlgItemText(IDC_STEP_TEXT, "step");
    dlg->OnCommand(IDC_BEGIN_UPDATE);
    EXPECT_EQ(host->control(IDC_STEP_TEXT).text, "");
    EXPECT_EQ(dlg->m_clrStepText, kGreen);

    host->SetDlgItemText(IDC_STEP_TEXT, "step");
    // Resetting the colour shows that the rerun sets green again rather than keeping the first
    // pass's colour.
    dlg->m_clrStepText = 0;
    host->PostMessage(WM_RERUN_BEGIN_UPDATE, 0, 0);
    host->DispatchPending();
    EXPECT_EQ(host->control(IDC_STEP_TEXT).text, "");
    EXPECT_EQ(dlg->m_clrStepText, kGreen);
    EXPECT_EQ(dlg->OnMessage(WM_RERUN_BEGIN_UPDATE, 0, 0), 1);
}

// Borrowing posts to every visible window whose title starts with the test program's title in any
// letter case, then waits 1000 ms. Hidden windows, empty titles, titles with other text before the
// name, and titles shorter than the prefix are skipped; a very long title still matches.
TEST_F(MainWindowTest, BorrowingAsksEveryTestProgramWindowAndWaitsForIt) {
    Start();
    const std::string longTitle = "Vornholt Serial Test Program " + std::string(150, 'x');
    p.windows.windows = {
        {1, "Vornholt LineProbe - COM4", true},
        {2, "vornholt LINEPROBE", true},  // other letter case
        {3, "Vornholt LineProbe (hidden)", false},
        {4, "", true},
        {5, "Terminal - Vornholt LineProbe", true},
        {6, "Vornholt Line", true},  // shorter than the prefix
        {7, longTitle, true},
    };
    const uint64_t before = p.clock.Elapsed();
    dlg->BorrowPortFromTestProgram(4);
    EXPECT_EQ(p.clock.Elapsed() - before, 1000u);
    EXPECT_EQ(dlg->m_nBorrowedPort, 4);
    using Post = RecordingWindowPoster::PostRecord;
    EXPECT_EQ(p.windows.posts, (std::vector<Post>{{1, WM_SERIAL_TEST_PORT, 1001, 4},
                                                  {2, WM_SERIAL_TEST_PORT, 1001, 4},
                                                  {7, WM_SERIAL_TEST_PORT, 1001, 4}}));

    p.windows.posts.clear();
    // Returning posts to the same windows without waiting and clears m_nBorrowedPort. A second
    // return posts nothing, since nothing is borrowed any more.
    dlg->ReturnPortToTestProgram();
    EXPECT_EQ(p.clock.Elapsed() - before, 1000u);
    EXPECT_EQ(dlg->m_nBorrowedPort, -1);
    EXPECT_EQ(p.windows.posts, (std::vector<Post>{{1, WM_SERIAL_TEST_PORT, 1002, 4},
                                                  {2, WM_SERIAL_TEST_PORT, 1002, 4},
                                                  {7, WM_SERIAL_TEST_PORT, 1002, 4}}));

    p.windows.posts.clear();
    dlg->ReturnPortToTestProgram();
    EXPECT_TRUE(p.windows.posts.empty());
}

// With no visible matching window, borrowing neither posts nor waits and m_nBorrowedPort stays -1,
// so the return that follows has nothing to give back.
TEST_F(MainWindowTest, WithoutATestProgramBorrowingNeitherPostsNorWaits) {
    Start();
    p.windows.windows = {{1, "Some editor", true}, {2, "Vornholt LineProbe", false}};
    const uint64_t before = p.clock.Elapsed();
    dlg->BorrowPortFromTestProgram(4);
    dlg->ReturnPortToTestProgram();
    EXPECT_EQ(p.clock.Elapsed(), before);
    EXPECT_EQ(dlg->m_nBorrowedPort, -1);
    EXPECT_TRUE(p.windows.posts.empty());
}

TEST_F(MainWindowTest, ShuttingDownTheBaseLinkRestoresTheIdleLines) {
    Start();
    // Every button starts without a port, so only the two ports set next can be enabled again.
    for (int& n : dlg->m_portNumbers)
        n = -1;
    dlg->m_portNumbers[0] = 3;
    dlg->m_portNumbers[1] = 7;
    for (int id = IDC_COM1; id <= IDC_COM22; ++id)
        host->EnableDlgItem(id, false);
    host->SetDlgItemText(IDC_RESULT, "Waiting for the boot loader");
    LendPort(7);
    p.windows.posts.clear();
    const uint64_t before = p.clock.Elapsed();

    // Shutting down waits 200 ms, empties the result line, re-enables only the buttons that have a
    // port number, and gives the lent port 7 back to window 77.
    dlg->ShutDownBaseLink();

    EXPECT_EQ(p.clock.Elapsed() - before, 200u);
    EXPECT_EQ(host->control(IDC_RESULT).text, "");
    EXPECT_TRUE(host->control(IDC_COM1).enabled);
    EXPECT_TRUE(host->control(IDC_COM1 + 1).enabled);
    // Buttons without a port stay as they were.
    EXPECT_FALSE(host->control(IDC_COM1 + 2).enabled);
    EXPECT_FALSE(host->control(IDC_COM22).enabled);
    EXPECT_EQ(p.windows.posts, (std::vector<RecordingWindowPoster::PostRecord>{
                                   {77, WM_SERIAL_TEST_PORT, SERIAL_TEST_REOPEN_PORT, 7}}));
    EXPECT_EQ(dlg->m_nBorrowedPort, -1);
}

TEST_F(MainWindowTest, ShuttingDownTheBaseLinkSendsItsClosingCommandThenClosesThePort) {
    Start();
    p.opener.present = {3};
    // The port is opened at 38400 baud, no parity, 8 data bits and 1 stop bit, on the one port the
    // fake opener reports present.
    if (!dlg->m_serial.Open(3, 38400, 'N', 8, 1))
        GTEST_SKIP() << "the serial port object cannot open ports in this build";
    const uint64_t opened = p.clock.Elapsed();

    // The closing command "<W" must be written at the moment shutdown starts and the port closed
    // 200 ms later, leaving no port open.
    dlg->ShutDownBaseLink();

    ASSERT_EQ(p.opener.logs.size(), 1u);
    const auto& log = *p.opener.logs[0];
    EXPECT_EQ(log.written, "<W");
    ASSERT_FALSE(log.writeTimes.empty());
    EXPECT_EQ(log.writeTimes.front(), opened);
    ASSERT_TRUE(log.closedAt.has_value());
    EXPECT_EQ(*log.closedAt, opened + 200);
    EXPECT_EQ(dlg->m_serial.GetPort(), -1);
}

// Sleeps end early, in slices, as an interrupted sleep would: the delay itself must make
// up the rest from the tick counter.
class SlicedSleepClock : public plat::TickClock {
  public:
    explicit SlicedSleepClock(uint32_t start) : m_now(start) {}
    // The tick count is 32 bits wide and wraps past 0xFFFFFFFF, which the delay cases below start
    // close to.
    uint32_t GetTickCount() override { return m_now; }
    void Sleep(uint32_t ms) override {
        ++sleeps;
        // Each sleep moves on at most 7 ms, so a 200 ms delay takes many calls, and Delay must
        // keep sleeping until the ticks show the full time.
        const uint32_t step = std::min<uint32_t>(ms, 7);
        m_now += step;
        slept += step;
    }
    int sleeps = 0;
    uint64_t slept = 0;

  private:
    uint32_t m_now;
};

// The slept total must equal ms exactly, so Delay must ask each time only for what remains,
// measured by tick differences that survive the wrap. For example, 16 ms from 0xFFFFFFF0 ends at
// tick 0. A zero delay does not call Sleep at all.
TEST(MainWindowDelay, LastsItsFullTimeAcrossTheTickWrapAndZeroReturnsAtOnce) {
    struct Case {
        uint32_t startTick;
        uint32_t ms;
    };
    const Case cases[] = {
        {0, 0},           {0xFFFFFF00u, 0},  {100, 200}, {0xFFFFFF00u, 1000},
        {0xFFFFFFFFu, 1}, {0xFFFFFFF0u, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.startTick << " + " << c.ms);
        TestPlatform p;
        SlicedSleepClock clock(c.startTick);
        // The window gets the slicing clock, while the other fakes come from the test platform.
        plat::Platform platform{clock, p.opener, p.ports, p.settings, p.windows};
        // Delay needs no host, so the window is never created on screen.
        CKVRT_UpdateDlg window(platform, -1);
        window.Delay(c.ms);
        EXPECT_EQ(clock.slept, c.ms);
        if (c.ms == 0) {
            EXPECT_EQ(clock.sleeps, 0);
        }
    }
}

}  // namespace
