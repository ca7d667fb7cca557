#include "ui/KVRT_UpdateDlg.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "res/DialogTemplates.h"
#include "res/ProductInfo.h"
#include "res/Resource.h"
#include "ui/AboutDlg.h"

namespace {

constexpr uint32_t kTimerPeriodMs = 500;
constexpr int kPortButtons = 22;
// Titles are read as into a 100-character buffer: at most 99 characters and the terminator.
constexpr size_t kTitleChars = 99;
// Time the serial test program gets to close a port it was asked to release.
constexpr uint32_t kReleaseWaitMs = 1000;

const char* const kInstructionLines[] = {
    "Procedure for Updating the Pellicon ATZB Mobile Modules:\n",
    "  - Connect a Pellicon USB Base or RS-232 Base to a USB or serial port on your PC.\n",
    ("  - If you connected the Base to a USB port, you may need to press the \"Refresh Serial "
     "Ports\" button.\n"),
    "  - Select the appropriate serial port (only installed ports are displayed).\n",
    "\n",
    "  - Put the Mobile Module into the firmware update mode:\n",
    "       -- Press & hold the Setup button and then press & hold the Read button.\n",
    "       -- Both button should be pressed and a red and green LED should be on.\n",
    "       -- Continue to press the buttons until both LEDs turn off (about 10 seconds).\n",
    "       -- Release both buttons.\n",
    "       -- The Mobile Module LEDs should both be blinking both red & then both green.\n",
    "\n",
    "  - Press the Begin Update button below (button must be pressed within 15 seconds).\n",
    "  - Monitor the Firmware Update Status information.\n",
    "  - A message box will indicate the success of the update.\n",
};

const char* const kSerialTestTitlePrefixes[] = {"Vornholt LineProbe",
                                                "Vornholt Serial Test Program"};

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    for (size_t pos = text.find(from); pos != std::string::npos;
         pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

// Case is ignored over the prefix's own length, in ASCII only: window titles are UTF-8 and
// the prefixes are plain ASCII.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    });
}

// Posts msg to every visible, titled top-level window of the serial test program; returns
// how many windows it was posted to. Posting never waits for the other program.
int PostToSerialTestProgram(plat::WindowPoster& windows, uint64_t wParam, int64_t lParam) {
    int matches = 0;
    for (const plat::WindowPoster::Window& w : windows.TopLevelWindows()) {
        if (!w.visible)
            continue;
        const std::string title = w.title.substr(0, kTitleChars);
        if (title.empty())
            continue;
        for (const char* prefix : kSerialTestTitlePrefixes) {
            if (StartsWithNoCase(title, prefix)) {
                windows.Post(w.handle, WM_SERIAL_TEST_PORT, wParam, lParam);
                ++matches;
                break;
            }
        }
    }
    return matches;
}

}  // namespace

CKVRT_UpdateDlg::CKVRT_UpdateDlg(plat::Platform& platform, int cmdLinePort)
    : plat::Dialog(MainDialogTemplate()),
      m_serial(platform.serialPorts, platform.clock),
      m_hIcon(IDR_MAINFRAME),
      m_cmdLinePort(cmdLinePort),
      m_platform(platform) {
    for (int& n : m_portNumbers)
        n = -1;
}

CKVRT_UpdateDlg::~CKVRT_UpdateDlg() = default;

bool CKVRT_UpdateDlg::OnInitDialog() {
    plat::Dialog::OnInitDialog();
    plat::DialogHost& h = host();

    h.SetWindowTitle(PRODUCT_NAME " Firmware Update");

    if (h.HasSystemMenu()) {
        const std::string about =
            ReplaceAll("About " PRODUCT_NAME " Update && Contact Information...", " & ", " && ");
        h.AppendSystemMenuSeparator();
        h.AppendSystemMenuItem(IDM_ABOUTBOX, about);
    }

    // The window icon is the application icon, which the host sets from m_hIcon's resource.

    const plat::Rect frame = h.GetWindowRect();
    h.MoveWindow((h.ScreenWidth() - frame.Width()) / 2, (h.ScreenHeight() - frame.Height()) / 4);

    m_fontBold = plat::FontSpec{"Microsoft Sans Serif", 90, 700};

    // The logo is not used: the instructions take its place and keep their bottom edge.
    plat::Rect instructions = h.GetDlgItemRect(IDC_INSTRUCTIONS);
    instructions.top = h.GetDlgItemRect(IDC_LOGO_TEXT).top;
    h.MoveDlgItem(IDC_INSTRUCTIONS, instructions);
    h.ShowDlgItem(IDC_LOGO, false);
    h.ShowDlgItem(IDC_LOGO_TEXT, false);

    std::string text;
    for (const char* line : kInstructionLines)
        text += line;
    h.SetDlgItemText(IDC_INSTRUCTIONS, text);

    LoadFirmwareDescription();

    h.SetDlgItemText(IDC_USE_WITH,
                     "Use for updating Pellicon Mobile Modules containing the ATZB Radio Module "
                     "via a wireless link.");

    // The firmware file check belongs to LoadFirmwareDescription, which has done it by now.

    h.SetDlgItemText(IDC_FIRMWARE_VERSION, "Firmware version  =  " + m_strFirmwareVersion);
    h.SetDlgItemText(IDC_BOOTLOADER_VERSION, "");
    h.SetDlgItemText(IDC_PROGRESS, "");
    h.SetDlgItemText(IDC_RESULT, "");

    if (m_strFirmwareFile.empty())
        h.EnableDlgItem(IDC_BEGIN_UPDATE, false);

    h.ShowDlgItem(IDC_DETAILED_INSTRUCTIONS, false);
    h.SetDlgItemText(IDC_STEP_TEXT, "");

    OnRefreshSerialPorts();

    m_bArmed = 0;
    m_bBootLoaderStarted = 0;

    // Runs for the window's whole life; the handler acts only while an update is armed.
    m_nTimer = h.SetTimer(TIMER_POLL, kTimerPeriodMs);
    return true;
}

void CKVRT_UpdateDlg::OnCommand(int id) {
    switch (id) {
        case plat::kIdOk:
            // Enter must never close the window, least of all during an update.
            break;
        case plat::kIdCancel:
            OnDone();
            break;
        case IDC_BEGIN_UPDATE:
            OnBeginUpdate();
            break;
        case IDC_REFRESH_PORTS:
            OnRefreshSerialPorts();
            break;
        case IDC_CONTACT:
            OnContactInformation();
            break;
        default:
            // The port buttons have no handlers: the host moves the selection.
            break;
    }
}

bool CKVRT_UpdateDlg::OnSysCommand(uint32_t command) {
    if ((command & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        host().RunModalChild(about);
        return true;
    }
    return false;
}

int64_t CKVRT_UpdateDlg::OnMessage(uint32_t msg, uint64_t wParam, int64_t lParam) {
    switch (msg) {
        case WM_BOOTLOADER_STARTED:
            return OnBootLoaderStarted(wParam, lParam);
        case WM_RERUN_BEGIN_UPDATE:
            return OnRerunBeginUpdate(wParam, lParam);
        default:
            return 0;
    }
}

plat::CtlColor CKVRT_UpdateDlg::OnCtlColor(int id) {
    const uint32_t darkRed = plat::Rgb(192, 0, 0);
    plat::CtlColor color;
    switch (id) {
        case IDC_RESULT:
            if (!m_bArmed)
                return color;
            color.rgb = darkRed;
            break;
        case IDC_STEP_TEXT:
            color.rgb = m_clrStepText;
            break;
        case IDC_USE_WITH:
        case IDC_LOGO_TEXT:
            color.rgb = darkRed;
            break;
        default:
            return color;
    }
    color.custom = true;
    color.font = &m_fontBold;
    color.transparent = true;
    return color;
}

void CKVRT_UpdateDlg::OnDestroy() {
    plat::Dialog::OnDestroy();
    if (m_nTimer != 0)
        host().KillTimer(TIMER_POLL);
    m_serial.Close();
}

void CKVRT_UpdateDlg::OnBeginUpdate() {
    host().SetDlgItemText(IDC_STEP_TEXT, "");
    m_clrStepText = plat::Rgb(0, 128, 0);
    // While armed the same call cancels.
    BeginOrCancelUpdate();
}

int64_t CKVRT_UpdateDlg::OnRerunBeginUpdate(uint64_t, int64_t) {
    OnBeginUpdate();
    return 1;
}

void CKVRT_UpdateDlg::OnDone() {
    m_serial.Close();
    ReturnPortToTestProgram();
    host().EndDialog(plat::kIdCancel);
}

void CKVRT_UpdateDlg::OnContactInformation() {
    CAboutDlg about;
    host().RunModalChild(about);
}

void CKVRT_UpdateDlg::Delay(uint32_t ms) {
    if (ms == 0)
        return;
    // Sleeps instead of spinning; the loop only guards against a clock that wakes early.
    const uint32_t start = m_platform.clock.GetTickCount();
    for (uint32_t elapsed = 0; elapsed < ms; elapsed = m_platform.clock.GetTickCount() - start)
        m_platform.clock.Sleep(ms - elapsed);
}

void CKVRT_UpdateDlg::EnableComRadioButtons() {
    for (int i = 0; i < kPortButtons; ++i) {
        if (m_portNumbers[i] != -1)
            host().EnableDlgItem(IDC_COM1 + i, true);
    }
}

void CKVRT_UpdateDlg::ShutDownBaseLink() {
    m_serial.WriteString("<W");
    Delay(200);
    m_serial.Close();
    host().SetDlgItemText(IDC_RESULT, "");
    EnableComRadioButtons();
    ReturnPortToTestProgram();
}

void CKVRT_UpdateDlg::BorrowPortFromTestProgram(int port) {
    if (PostToSerialTestProgram(m_platform.windows, SERIAL_TEST_RELEASE_PORT, port) > 0)
        m_nBorrowedPort = port;
    if (m_nBorrowedPort != -1)
        m_platform.clock.Sleep(kReleaseWaitMs);
}

void CKVRT_UpdateDlg::ReturnPortToTestProgram() {
    if (m_nBorrowedPort == -1)
        return;
    PostToSerialTestProgram(m_platform.windows, SERIAL_TEST_REOPEN_PORT, m_nBorrowedPort);
    m_nBorrowedPort = -1;
}
