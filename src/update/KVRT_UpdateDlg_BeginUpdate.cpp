// Begin Update (open the port, set up the Base, convert the firmware, arm the wait) and
// Cancel Update.

#include <cstdio>
#include <string>

#include "platform/dialog/WaitCursor.h"
#include "platform/files/UnsharedFile.h"
#include "res/ProductInfo.h"
#include "res/Resource.h"
#include "ui/KVRT_UpdateDlg.h"

namespace {

// Raw set-up and closing commands of the Base.
constexpr const char kWakeUp[] = "\x1b$:U9";
constexpr const char kUnitCommand[] = "<<$:U9";
constexpr const char kReturn[] = "<\r";
constexpr const char kRadioSetup[] = "<<RS<#C14";
constexpr const char kCloseLink[] = "<W";

}  // namespace

void CKVRT_UpdateDlg::BeginOrCancelUpdate() {
    plat::WaitCursor wait(host());

    if (m_bArmed == 1) {
        m_bArmed = 0;
        m_bBootLoaderStarted = 0;
        m_serial.WriteString(kCloseLink);
        Delay(200);
        m_serial.Close();
        host().SetDlgItemText(IDC_BEGIN_UPDATE, "Begin Update");
        host().SetDlgItemText(IDC_RESULT, "");
        EnableComRadioButtons();
        ReturnPortToTestProgram();
        host().EnableDlgItem(IDC_REFRESH_PORTS, true);
        host().EnableDlgItem(plat::kIdCancel, true);
        host().EnableDlgItem(IDC_CONTACT, true);
        host().EnableSystemMenuItem(plat::kScClose, true);
        host().EnableSystemMenuItem(IDM_ABOUTBOX, true);
        DeletePageFile();
        return;
    }

    const int button = host().GetCheckedRadioButton(IDC_COM1, IDC_COM22);
    if (button == 0)
        return;  // Begin Update is enabled only with a selection
    const int port = m_portNumbers[button - IDC_COM1];
    if (port == -1)
        return;

    // An empty image cannot update the module: refuse it before the Base or the module is
    // asked for anything. A file that cannot be opened is reported by the check further on.
    {
        plat::UnsharedFile firmware;
        if (firmware.Open(m_strProgramDir + m_strFirmwareFile, plat::UnsharedFile::Mode::Read) &&
            firmware.Length() == 0) {
            host().MessageBox(
                "The firmware file is empty: there is nothing to send to the "
                "" PRODUCT_NAME ".     ",
                "Firmware Update Error", plat::kMbOk | plat::kMbIconExclamation);
            return;
        }
    }

    if (!m_serial.Open(port, 38400, 'N', 8, 1)) {
        BorrowPortFromTestProgram(port);
        if (!m_serial.Open(port, 38400, 'N', 8, 1)) {
            host().SetDlgItemText(IDC_RESULT, "");
            char text[64];
            std::snprintf(text, sizeof text, "Unable to open serial port COM%d     ", port);
            std::string message = text;
            // Why, and what helps, when the platform can tell.
            if (!m_serial.LastOpenError().empty())
                message += "\n\n" + m_serial.LastOpenError();
            host().MessageBox(message, "Firmware Update Error",
                              plat::kMbOk | plat::kMbIconExclamation);
            ReturnPortToTestProgram();
            return;
        }
    }

    // First stage: wake the Base at both rates it may be listening at.
    m_serial.WriteString(kWakeUp);
    Delay(30);
    m_serial.SetLineFormat(19200, 'N', '8');
    m_serial.WriteString(kWakeUp);
    Delay(30);
    m_serial.SetLineFormat(9600, 'N', '8');
    Delay(30);

    m_nPageSize = 256;
    if (!ShowFirmwareFileInfo(1))
        return;
    host().SetDlgItemText(IDC_BOOTLOADER_VERSION, "");
    host().SetDlgItemText(IDC_PROGRESS, "");
    host().SetDlgItemText(IDC_RESULT, "");

    // Second stage: bring the Base to 38400 baud and into radio mode. Its answers are
    // discarded by the purges.
    m_serial.SetLineFormat(9600, 'N', '8');
    m_serial.WriteString(kUnitCommand);
    Delay(200);
    m_serial.PurgeAndWait(10);
    m_serial.SetLineFormat(19200, 'N', '8');
    m_serial.WriteString(kUnitCommand);
    Delay(200);
    m_serial.PurgeAndWait(10);
    m_serial.SetLineFormat(38400, 'N', '8');
    m_serial.WriteString(kReturn);
    Delay(200);
    m_serial.PurgeAndWait(10);
    m_serial.WriteString(kRadioSetup);
    Delay(500);
    Delay(500);
    m_serial.PurgeAndWait(10);
    Delay(200);

    host().SetDlgItemText(IDC_BEGIN_UPDATE, "Cancel Update");
    for (int i = 0; i < 22; ++i) {
        if (m_portNumbers[i] != -1 && m_portNumbers[i] != port) {
            host().EnableDlgItem(IDC_COM1 + i, false);
        }
    }
    host().EnableDlgItem(plat::kIdCancel, false);
    host().EnableDlgItem(IDC_CONTACT, false);
    host().EnableDlgItem(IDC_REFRESH_PORTS, false);
    host().EnableSystemMenuItem(plat::kScClose, false);
    host().EnableSystemMenuItem(IDM_ABOUTBOX, false);

    // A failed conversion has shown its message; the posted message then cancels.
    if (!ConvertFirmwareToPages(m_strFirmwareFile)) {
        host().PostMessage(WM_RERUN_BEGIN_UPDATE, 0, 0);
    }

    m_dwBlinkTick = m_platform.clock.GetTickCount();
    m_bBlinkOn = 1;
    m_bArmed = 1;
    host().SetDlgItemText(IDC_STEP_TEXT, "");
}
