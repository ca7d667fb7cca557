#pragma once

#include <QProxyStyle>

namespace plat {

// The application's style with the radio-button metrics of the classic dialog controls
// (a 13-pixel indicator, 3 pixels before the text): the templates give port buttons just
// that much room beside their text.
class DialogStyle : public QProxyStyle {
  public:
    DialogStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};

}  // namespace plat
