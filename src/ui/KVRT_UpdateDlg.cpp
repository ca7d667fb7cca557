// Placeholder until the main window lands.
#include "ui/KVRT_UpdateDlg.h"

#include "res/DialogTemplates.h"

CKVRT_UpdateDlg::CKVRT_UpdateDlg(plat::Platform& platform, int cmdLinePort)
    : plat::Dialog(MainDialogTemplate()),
      m_serial(platform.serialPorts, platform.clock),
      m_cmdLinePort(cmdLinePort),
      m_platform(platform) {
    for (int& n : m_portNumbers)
        n = -1;
}
CKVRT_UpdateDlg::~CKVRT_UpdateDlg() = default;
bool CKVRT_UpdateDlg::OnInitDialog() {
    return true;
}
void CKVRT_UpdateDlg::OnCommand(int) {}
bool CKVRT_UpdateDlg::OnSysCommand(uint32_t) {
    return false;
}
int64_t CKVRT_UpdateDlg::OnMessage(uint32_t, uint64_t, int64_t) {
    return 0;
}
plat::CtlColor CKVRT_UpdateDlg::OnCtlColor(int) {
    return {};
}
void CKVRT_UpdateDlg::OnDestroy() {}
void CKVRT_UpdateDlg::OnBeginUpdate() {}
int64_t CKVRT_UpdateDlg::OnRerunBeginUpdate(uint64_t, int64_t) {
    return 1;
}
void CKVRT_UpdateDlg::OnDone() {}
void CKVRT_UpdateDlg::OnContactInformation() {}
void CKVRT_UpdateDlg::Delay(uint32_t ms) {
    m_platform.clock.Sleep(ms);
}
void CKVRT_UpdateDlg::EnableComRadioButtons() {}
void CKVRT_UpdateDlg::ShutDownBaseLink() {}
void CKVRT_UpdateDlg::BorrowPortFromTestProgram(int) {}
void CKVRT_UpdateDlg::ReturnPortToTestProgram() {}
