// Placeholder until the transfer lands.
#include "ui/KVRT_UpdateDlg.h"

void CKVRT_UpdateDlg::OnTimer(int) {}
int64_t CKVRT_UpdateDlg::OnBootLoaderStarted(uint64_t, int64_t) {
    return 1;
}
void CKVRT_UpdateDlg::TransferFirmware() {}
void CKVRT_UpdateDlg::ReportTransferFailure(const std::string&) {}
