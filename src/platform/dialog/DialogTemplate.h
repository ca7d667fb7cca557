#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

enum class ControlKind {
    Static,        // text
    StaticIcon,    // the application icon
    StaticBitmap,  // a bitmap resource
    GroupBox,
    PushButton,
    DefPushButton,
    RadioButton,  // auto radio button
    Link,         // read-only single-line rich text that reports clicks on its text
};

// Styles, only those the hosts act on.
enum : uint32_t {
    kStyleCenter = 0x0001,    // centred text
    kStyleNoPrefix = 0x0002,  // "&" shows as itself
    kStyleGroup = 0x0004,     // starts a group
    kStyleTabStop = 0x0008,
    kStyleMultiline = 0x0010,  // button text may hold "\n"
    kStyleHidden = 0x0020,     // not visible initially
    kStyleCenterImage = 0x0040,
    kStyleAutoHScroll = 0x0080,
};

// A point font as window logic asks for it; the host maps the face to one it has.
struct FontSpec {
    std::string face;
    int tenthsOfPoint = 0;  // 90: 9 points
    int weight = 400;       // 700: bold
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

struct ControlTemplate {
    int id;  // -1 for controls nothing addresses
    ControlKind kind;
    std::string text;
    int x, y, cx, cy;  // dialog units
    uint32_t style;
    int resource = 0;  // icon or bitmap resource id
};

struct DialogTemplate {
    int id;
    std::string caption;
    int cx, cy;  // dialog units
    bool systemMenu = true;
    bool minimizeBox = false;
    bool taskbar = false;  // shown on the task bar (application window)
    std::vector<ControlTemplate> controls;
};

// Dialog units to pixels with the base units of an 8-point dialog font at 96 DPI (6 x 13).
// Callers convert both edges of a rectangle so that neighbouring controls stay aligned.
inline int DluToPxX(int dlu) {
    return dlu * 6 / 4;
}
inline int DluToPxY(int dlu) {
    return dlu * 13 / 8;
}
inline Rect DluRectToPx(int x, int y, int cx, int cy) {
    return Rect{DluToPxX(x), DluToPxY(y), DluToPxX(x + cx), DluToPxY(y + cy)};
}

}  // namespace plat
