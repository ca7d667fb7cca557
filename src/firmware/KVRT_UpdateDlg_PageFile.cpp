// Placeholder until the page file lands.
#include "ui/KVRT_UpdateDlg.h"

int CKVRT_UpdateDlg::ConvertFirmwareToPages(std::string) {
    return 0;
}
void CKVRT_UpdateDlg::DeletePageFile() {}
