/*
 * Checks the About dialog by running it in a headless dialog host on a virtual clock, then reading
 * back its texts, its window rectangle, what it asked the shell to open and where the focus went.
 * Each test builds a fresh bench, so no state passes from one case to the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/clock/VirtualClock.h"
#include "platform/dialog/HeadlessDialogHost.h"
#include "res/ProductInfo.h"
#include "res/Resource.h"
#include "ui/AboutDlg.h"

namespace {

// The screen size has to be set before Create(), so that the dialog is placed on that screen.
struct AboutBench {
    AboutBench(int screenWidth = 1920, int screenHeight = 1080) {
        host.screenWidth = screenWidth;
        host.screenHeight = screenHeight;
        host.Create();
    }
    plat::VirtualClock clock;
    CAboutDlg dlg;
    // Members are built in declaration order, so the clock and the dialog already exist when the
    // host takes references to them.
    plat::HeadlessDialogHost host{dlg, clock};
};

// Every text is compared whole, so a changed word or line break fails the test.
TEST(AboutDlg, ShowsTheProductVersionPurposeAndContactLinks) {
    AboutBench b;
    EXPECT_EQ(b.host.title(), "About Pellicon ATZB Mobile Module Update");
    EXPECT_EQ(b.host.GetDlgItemText(IDC_ABOUT_PRODUCT),
              "Pellicon ATZB Mobile Module Firmware Update");
    EXPECT_EQ(b.host.GetDlgItemText(IDC_ABOUT_VERSION), "Version 2.0.0.61");
    EXPECT_EQ(b.host.GetDlgItemText(IDC_ABOUT_RELEASE), "Released February 6, 2018");
    EXPECT_EQ(b.host.GetDlgItemText(IDC_ABOUT_COPYRIGHT), COPYRIGHT_LINE);
    EXPECT_EQ(b.host.GetDlgItemText(IDC_ABOUT_PURPOSE),
              "This utility can only be used to update Pellicon\n"
              "Mobile Modules that contain the ATZB Radio Module.\n"
              "This update uses a wireless link from a Pellicon Base.");
    EXPECT_EQ(b.host.GetDlgItemText(IDC_WEB_LINK), CONTACT_WEB);
    EXPECT_EQ(b.host.GetDlgItemText(IDC_SALES_LINK), CONTACT_SALES_EMAIL);
    EXPECT_EQ(b.host.GetDlgItemText(IDC_SUPPORT_LINK), CONTACT_SUPPORT_EMAIL);
    // The web address is shown without a scheme: the link adds it.
    EXPECT_EQ(std::string(CONTACT_WEB).find("://"), std::string::npos);
}

TEST(AboutDlg, SitsCentredAcrossAndAQuarterDownKeepingItsSize) {
    struct Case {
        int screenWidth, screenHeight;
        int x, y;
    };
    // The headless host gives the window 485 x 422 pixels. On a smaller screen the free
    // space is negative and is divided toward zero.
    const Case cases[] = {{1920, 1080, 717, 164}, {1366, 769, 440, 86}, {400, 300, -42, -30}};
    // x is half and y a quarter of the free space: 1920 gives (1920 - 485) / 2 = 717 and 1080
    // gives (1080 - 422) / 4 = 164 (164.5 truncated), while 300 gives -122 / 4 = -30.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.screenWidth) + "x" + std::to_string(c.screenHeight));
        AboutBench b(c.screenWidth, c.screenHeight);
        const plat::Rect r = b.host.GetWindowRect();
        ASSERT_EQ(r.Width(), 485);
        ASSERT_EQ(r.Height(), 422);
        EXPECT_EQ(r.left, c.x);
        EXPECT_EQ(r.top, c.y);
    }
}

TEST(AboutDlg, APressOnALinkOpensItsTargetAndMovesTheFocusToOk) {
    struct Case {
        int id;
        std::string text;
        std::string target;  // empty: nothing opens
    };
    const std::string subject = "?Subject=Firmware Update Program";
    const Case cases[] = {
        {IDC_WEB_LINK, CONTACT_WEB, std::string("http://") + CONTACT_WEB},
        {IDC_SALES_LINK, CONTACT_SALES_EMAIL,
         std::string("mailto:") + CONTACT_SALES_EMAIL + subject},
        {IDC_SUPPORT_LINK, CONTACT_SUPPORT_EMAIL,
         std::string("mailto:") + CONTACT_SUPPORT_EMAIL + subject},
        {IDC_WEB_LINK, "www.elsewhere.example", ""},
        {IDC_SALES_LINK, "", ""},
    };
    // Only the exact contact text opens a target; another address or empty text opens nothing.
    // Either way the focus goes to OK and the dialog stays open.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        AboutBench b;
        b.dlg.OnLinkClicked(c.id, c.text);
        if (c.target.empty()) {
            EXPECT_TRUE(b.host.shellOpened().empty());
        } else {
            ASSERT_EQ(b.host.shellOpened().size(), 1u);
            EXPECT_EQ(b.host.shellOpened()[0], c.target);
        }
        EXPECT_EQ(b.host.focus(), plat::kIdOk);
        EXPECT_FALSE(b.host.ended());
    }
}

TEST(AboutDlg, FocusEnteringALinkGoesToOk) {
    // Each link gets its own bench, so the focus always starts from the state Create() leaves.
    for (int id : {IDC_WEB_LINK, IDC_SALES_LINK, IDC_SUPPORT_LINK}) {
        AboutBench b;
        b.dlg.OnLinkSetFocus(id);
        EXPECT_EQ(b.host.focus(), plat::kIdOk);
    }
}

}  // namespace
