// Placeholder until Begin Update lands.
#include "ui/KVRT_UpdateDlg.h"

void CKVRT_UpdateDlg::BeginOrCancelUpdate() {}
