#include "ui/AboutDlg.h"

#include "res/DialogTemplates.h"
#include "res/ProductInfo.h"
#include "res/Resource.h"

namespace {

// Each contact string is shown in its link and is also the key that tells the links apart.
constexpr const char* kWebAddress = CONTACT_WEB;
constexpr const char* kSalesAddress = CONTACT_SALES_EMAIL;
constexpr const char* kSupportAddress = CONTACT_SUPPORT_EMAIL;
constexpr const char* kMailSubject = "?Subject=Firmware Update Program";

}  // namespace

CAboutDlg::CAboutDlg() : plat::Dialog(AboutDialogTemplate()) {}

bool CAboutDlg::OnInitDialog() {
    // Centred across, a quarter of the free height from the top.
    const plat::Rect frame = host().GetWindowRect();
    const int x = (host().ScreenWidth() - frame.Width()) / 2;
    const int y = (host().ScreenHeight() - frame.Height()) / 4;
    host().MoveWindow(x, y);

    host().SetWindowTitle("About " PRODUCT_NAME " Update");
    host().SetDlgItemText(IDC_ABOUT_PRODUCT, PRODUCT_NAME " Firmware Update");
    host().SetDlgItemText(IDC_ABOUT_VERSION, "Version " ABOUT_VERSION);
    host().SetDlgItemText(IDC_ABOUT_RELEASE, "Released " ABOUT_RELEASE_DATE);
    host().SetDlgItemText(IDC_ABOUT_COPYRIGHT, COPYRIGHT_LINE);
    host().SetDlgItemText(IDC_ABOUT_PURPOSE,
                          "This utility can only be used to update Pellicon\n"
                          "Mobile Modules that contain the ATZB Radio Module.\n"
                          "This update uses a wireless link from a Pellicon Base.");

    // The link controls turn their whole text into one link.
    host().SetDlgItemText(IDC_WEB_LINK, kWebAddress);
    host().SetDlgItemText(IDC_SALES_LINK, kSalesAddress);
    host().SetDlgItemText(IDC_SUPPORT_LINK, kSupportAddress);
    return true;
}

void CAboutDlg::OnLinkClicked(int id, const std::string& text) {
    if (id != IDC_WEB_LINK && id != IDC_SALES_LINK && id != IDC_SUPPORT_LINK)
        return;
    std::string target;
    if (text.find(kSalesAddress) != std::string::npos)
        target = std::string("mailto:") + kSalesAddress + kMailSubject;
    else if (text.find(kSupportAddress) != std::string::npos)
        target = std::string("mailto:") + kSupportAddress + kMailSubject;
    else if (text.find(kWebAddress) != std::string::npos)
        target = std::string("http://") + kWebAddress;
    // The shell's outcome is not looked at: without a browser or mail program nothing shows.
    if (!target.empty())
        host().ShellOpen(target);
    // The press gave the link the focus; no caret or selection may stay in it.
    OnLinkSetFocus(id);
}

void CAboutDlg::OnLinkSetFocus(int /*id*/) {
    host().SetFocusTo(plat::kIdOk);
}
