#include "platform/dialog/DialogFont_qt.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <string_view>

namespace plat {
namespace {

// Liberation Sans has the metrics of the sans faces the layout was designed with, so the
// template's texts fit their controls; DejaVu Sans (wider) is the fallback.
const QStringList& SansFamilies() {
    static const QStringList families{"Liberation Sans", "Arimo", "DejaVu Sans"};
    return families;
}

bool IsWindowsSansFace(const std::string& face) {
    static constexpr std::array<std::string_view, 9> kFaces{
        "",       "MS Shell Dlg", "MS Shell Dlg 2", "MS Sans Serif", "Microsoft Sans Serif",
        "Tahoma", "Segoe UI",     "Arial",          "Helvetica"};
    return std::find(kFaces.begin(), kFaces.end(), face) != kFaces.end();
}

QFont SansFont(int pixelSize, int weight) {
    QFont font;
    font.setFamilies(SansFamilies());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 1, 1000)));
    return font;
}

}  // namespace

QFont DialogFont() {
    return SansFont(11, QFont::Normal);
}

QFont MapFont(const FontSpec& wanted) {
    // Points to pixels at 96 DPI, rounded; a size of 0 means the dialog font's size.
    const int pixels = wanted.tenthsOfPoint > 0 ? (wanted.tenthsOfPoint * 96 + 360) / 720 : 11;
    QFont font = SansFont(std::max(pixels, 1), wanted.weight > 0 ? wanted.weight : QFont::Normal);
    if (!IsWindowsSansFace(wanted.face)) {
        QStringList families{QString::fromStdString(wanted.face)};
        families.append(SansFamilies());
        font.setFamilies(families);
    }
    return font;
}

}  // namespace plat
