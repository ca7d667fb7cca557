/*
 * Overrides only the radio indicator size and the label spacing; every other metric comes from the
 * proxied application style.
 */
#include "platform/dialog/DialogStyle_qt.h"

namespace plat {

DialogStyle::DialogStyle() = default;

int DialogStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                             const QWidget* widget) const {
    switch (metric) {
        case PM_ExclusiveIndicatorWidth:
        case PM_ExclusiveIndicatorHeight:
            return 13;
        case PM_RadioButtonLabelSpacing:
            return 3;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

}  // namespace plat
