// Placeholder until the firmware description file lands.
#include "ui/KVRT_UpdateDlg.h"

void CKVRT_UpdateDlg::LoadFirmwareDescription() {}
int CKVRT_UpdateDlg::ShowFirmwareFileInfo(int) {
    return 0;
}
