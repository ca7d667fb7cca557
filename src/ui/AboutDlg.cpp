// Placeholder until the about and contact window lands.
#include "ui/AboutDlg.h"

#include "res/DialogTemplates.h"

CAboutDlg::CAboutDlg() : plat::Dialog(AboutDialogTemplate()) {}
bool CAboutDlg::OnInitDialog() {
    return true;
}
void CAboutDlg::OnLinkClicked(int, const std::string&) {}
void CAboutDlg::OnLinkSetFocus(int) {}
