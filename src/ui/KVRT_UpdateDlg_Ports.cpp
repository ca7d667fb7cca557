// Placeholder until port discovery and selection land.
#include "ui/KVRT_UpdateDlg.h"

void CKVRT_UpdateDlg::OnRefreshSerialPorts() {}
void CKVRT_UpdateDlg::EnumerateSerialPorts() {}
