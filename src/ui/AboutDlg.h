#pragma once

#include <string>

#include "platform/dialog/DialogHost.h"

// The about and contact window: product, version, purpose, the maker's contact data, and
// live web and mail links.
class CAboutDlg : public plat::Dialog {
  public:
    CAboutDlg();

    bool OnInitDialog() override;
    void OnLinkClicked(int id, const std::string& text) override;
    void OnLinkSetFocus(int id) override;
};
