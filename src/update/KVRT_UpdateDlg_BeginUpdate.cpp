// Begin Update (open the port, set up the Base, convert the firmware, arm the wait) and
// Cancel Update.

#include <cstdio>
#include <string>

#include "platform/dialog/WaitCursor.h"
#include "res/Resource.h"
#include "ui/KVRT_UpdateDlg.h"

namespace {

// Raw set-up and closing commands of the Base.
constexpr const char kWakeUp[] = "\x1b$:U9";
constexpr const char kUnitCommand[] = "<<$:U9";
constexpr const char kReturn[] = "<\r";
constexpr const char kRadioSetup[] = "<<RS<#C14";
constexpr const char kCloseLink[] = "<W";

UpdateEnd OpenFailureEnd(plat::OpenReport::Refusal refusal) {
    switch (refusal) {
        case plat::OpenReport::Refusal::kMissing:
            return UpdateEnd::kPortMissing;
        case plat::OpenReport::Refusal::kInUse:
            return UpdateEnd::kPortInUse;
        case plat::OpenReport::Refusal::kPermission:
            return UpdateEnd::kPortPermission;
        case plat::OpenReport::Refusal::kNotSerial:
            return UpdateEnd::kPortNotSerial;
        case plat::OpenReport::Refusal::kNone:
        case plat::OpenReport::Refusal::kFailed:
            break;
    }
    return UpdateEnd::kPortOpenFailed;
}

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

    // What this update comes to, from nothing yet.
    m_updateEnd = UpdateEnd::kNone;
    m_nFirmwareBytes = -1;
    m_strFirmwareSha256.clear();
    m_strCheckedSha256.clear();
    m_nPagesTotal = -1;
    m_strBootLoaderReply.reset();
    m_nPagesAccepted = 0;
    m_nLastPageResends = 0;
    m_nResends = 0;

    const int button = host().GetCheckedRadioButton(IDC_COM1, IDC_COM22);
    const int port = button == 0 ? -1 : m_portNumbers[button - IDC_COM1];
    if (port == -1) {
        m_updateEnd = UpdateEnd::kNoPort;
        return;  // Begin Update is enabled only with a selection
    }

    // Before the Base or the module is asked for anything.
    if (!CheckFirmwareImage())
        return;

    if (!m_serial.Open(port, 38400, 'N', 8, 1)) {
        BorrowPortFromTestProgram(port);
        if (!m_serial.Open(port, 38400, 'N', 8, 1)) {
            m_updateEnd = OpenFailureEnd(m_serial.LastOpen().refusal);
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
