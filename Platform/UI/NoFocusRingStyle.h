#pragma once

#include <QProxyStyle>

namespace platform::ui {

// Fusion without focus rings: controls never draw the dotted or coloured
// frame that marks keyboard focus.
class NoFocusRingStyle final : public QProxyStyle {
    Q_OBJECT
public:
    NoFocusRingStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

} // namespace platform::ui
