/*
 * Builds the main and About dialog layouts as control lists in dialog units, each built on its
 * first request and then shared by reference. The main window holds a heading line, 22 port radio
 * buttons in two rows, the instructions area with the logo, the status lines and a row of four
 * buttons. The About window holds the icon, the product lines, a contact block and OK. Identifiers
 * come from Resource.h, and several controls use -1 instead.
 */
#include "res/DialogTemplates.h"

#include <string>

#include "platform/dialog/DialogHost.h"
#include "res/ProductInfo.h"
#include "res/Resource.h"

using plat::ControlKind;
using plat::ControlTemplate;
using plat::DialogTemplate;

namespace {

constexpr uint32_t kNoPrefix = plat::kStyleNoPrefix;
// Every push button here starts a group and is a tab stop.
constexpr uint32_t kButton = plat::kStyleGroup | plat::kStyleTabStop;

// Twenty-two lines of filler text, the last with no line break after it.
std::string PlaceholderLines() {
    std::string text;
    for (int i = 1; i <= 21; ++i)
        text += "Line " + std::to_string(i) + "\n";
    return text + "Line22";
}

DialogTemplate BuildMain() {
    DialogTemplate t{
        IDD_KVRT_UPDATE_DIALOG, "PRODUCT_NAME Firmware Update", 647, 392, true, false, false, {}};
    t.systemMenu = true;
    t.minimizeBox = true;
    t.taskbar = true;
    auto& c = t.controls;
    c.push_back({IDC_USE_WITH, ControlKind::Static, "USE_WITH_PRODUCT_MSG", 11, 6, 624, 12,
                 plat::kStyleCenter | kNoPrefix});
    c.push_back({-1, ControlKind::GroupBox, "Serial Port: ", 12, 24, 624, 44, 0});
    // Column (i or i-11) sets x 56 units apart from 24, and the half sets the row: COM11 sits at x
    // 584, y 36, and COM12 at x 24, y 52. Ids run from IDC_COM1 to IDC_COM22.
    for (int i = 1; i <= 22; ++i) {
        int x = 24 + 56 * ((i <= 11 ? i : i - 11) - 1);
        int y = i <= 11 ? 36 : 52;
        // Only COM1 carries group and tab stop, so the 22 radios form one group entered through
        // it.
        uint32_t style = i == 1 ? (plat::kStyleGroup | plat::kStyleTabStop) : 0;
        c.push_back({IDC_COM1 + i - 1, ControlKind::RadioButton, "COM" + std::to_string(i), x, y,
                     36, 10, style});
    }
    c.push_back({-1, ControlKind::GroupBox, "Instructions: ", 12, 80, 624, 180, 0});
    // IDB_LOGO is one of the two identifiers ResourceImage draws.
    c.push_back({IDC_LOGO, ControlKind::StaticBitmap, "", 28, 92, 29, 25, 0, IDB_LOGO});
    c.push_back({IDC_LOGO_TEXT, ControlKind::Static, "Infor about logo...", 60, 92, 560, 22,
                 kNoPrefix | plat::kStyleCenterImage});
    c.push_back(
        {IDC_INSTRUCTIONS, ControlKind::Static, PlaceholderLines(), 28, 120, 592, 136, kNoPrefix});
    // Sits at the bottom right inside the instructions box (x 576 to 628, y 231 to 253).
    c.push_back({IDC_DETAILED_INSTRUCTIONS, ControlKind::PushButton, "Detailed\nInstructions", 576,
                 231, 52, 22, kButton | plat::kStyleMultiline});
    c.push_back({-1, ControlKind::GroupBox, "Firmware Update Status: ", 12, 272, 624, 92, 0});
    c.push_back(
        {IDC_FIRMWARE_FILE, ControlKind::Static, "Firmware file  =", 20, 284, 608, 8, kNoPrefix});
    c.push_back({IDC_FIRMWARE_VERSION, ControlKind::Static, "Firmware version  =", 20, 296, 608, 8,
                 kNoPrefix});
    c.push_back({IDC_BOOTLOADER_VERSION, ControlKind::Static, "Boot loader version  =", 20, 308,
                 608, 8, kNoPrefix});
    c.push_back({IDC_PROGRESS, ControlKind::Static, "Sending hex file row  X  of  Y", 20, 320, 608,
                 8, kNoPrefix});
    c.push_back({IDC_RESULT, ControlKind::Static, "Korvane RT firmware successfully updated", 20,
                 332, 608, 12, kNoPrefix});
    c.push_back({IDC_STEP_TEXT, ControlKind::Static, "Update step description", 20, 348, 608, 12,
                 kNoPrefix});
    // Buttons 100 wide at 120-unit steps from 93 end at 553, leaving 93 and 94 units at the sides
    // of the 647-wide window.
    c.push_back(
        {IDC_CONTACT, ControlKind::PushButton, "Contact Information", 93, 372, 100, 14, kButton});
    c.push_back({IDC_REFRESH_PORTS, ControlKind::PushButton, "Refresh Serial Ports", 213, 372, 100,
                 14, kButton});
    c.push_back(
        {IDC_BEGIN_UPDATE, ControlKind::PushButton, "Begin Update", 333, 372, 100, 14, kButton});
    // The closing button carries the cancel identifier.
    c.push_back({plat::kIdCancel, ControlKind::PushButton, "Done", 453, 372, 100, 14, kButton});
    return t;
}

DialogTemplate BuildAbout() {
    DialogTemplate t{IDD_ABOUTBOX, "About", 318, 241, true, false, false, {}};
    t.systemMenu = true;
    auto& c = t.controls;
    const uint32_t center = plat::kStyleCenter;
    const uint32_t link = plat::kStyleAutoHScroll;
    // IDR_MAINFRAME is the application icon that ResourceImage draws.
    c.push_back({-1, ControlKind::StaticIcon, "", 13, 12, 20, 20, 0, IDR_MAINFRAME});
    c.push_back({IDC_ABOUT_PRODUCT, ControlKind::Static, "Product", 74, 8, 172, 8, center});
    c.push_back(
        {IDC_ABOUT_VERSION, ControlKind::Static, "Version", 74, 18, 172, 8, center | kNoPrefix});
    c.push_back({IDC_ABOUT_RELEASE, ControlKind::Static, "Released", 74, 28, 172, 8, center});
    c.push_back(
        {IDC_ABOUT_PURPOSE, ControlKind::Static, "Purpose", 14, 44, 291, 28, center | kNoPrefix});
    c.push_back({IDC_ABOUT_COPYRIGHT, ControlKind::Static, "Copyright", 44, 76, 232, 8, center});
    c.push_back({-1, ControlKind::Static, RIGHTS_LINE, 44, 86, 232, 8, center});
    c.push_back({-1, ControlKind::GroupBox, "Contact information: ", 13, 108, 292, 100, 0});
    c.push_back({-1, ControlKind::Static, "Phone:", 80, 120, 38, 8, 0});
    c.push_back({-1, ControlKind::Static, CONTACT_PHONE, 120, 120, 63, 8, 0});
    c.push_back({-1, ControlKind::Static, "FAX:", 80, 130, 38, 8, 0});
    c.push_back({-1, ControlKind::Static, CONTACT_FAX, 120, 130, 63, 8, 0});
    c.push_back({-1, ControlKind::Static, "Web:", 80, 140, 38, 8, 0});
    // The three link controls have no text in the template.
    c.push_back({IDC_WEB_LINK, ControlKind::Link, "", 120, 140, 80, 8, link});
    c.push_back({-1, ControlKind::Static, "Email:", 80, 150, 38, 8, 0});
    c.push_back({IDC_SALES_LINK, ControlKind::Link, "", 120, 150, 84, 8, link});
    c.push_back({IDC_SUPPORT_LINK, ControlKind::Link, "", 120, 158, 92, 8, link});
    c.push_back({-1, ControlKind::Static, "Hours:", 80, 168, 38, 8, 0});
    c.push_back({-1, ControlKind::Static, CONTACT_HOURS, 120, 168, 124, 8, 0});
    c.push_back({-1, ControlKind::Static, "Address:", 80, 178, 38, 8, 0});
    // Height 25 leaves room for the line breaks in the address.
    c.push_back({-1, ControlKind::Static, CONTACT_ADDRESS, 120, 178, 116, 25, 0});
    c.push_back({plat::kIdOk, ControlKind::DefPushButton, "OK", 124, 216, 69, 16, kButton});
    return t;
}

}  // namespace

// A function-local static: built once, initialisation is thread-safe, and the reference stays
// valid for the rest of the run.
const DialogTemplate& MainDialogTemplate() {
    static const DialogTemplate t = BuildMain();
    return t;
}

const DialogTemplate& AboutDialogTemplate() {
    static const DialogTemplate t = BuildAbout();
    return t;
}
