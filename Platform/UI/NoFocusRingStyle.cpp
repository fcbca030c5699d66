/*
 * Wraps the Fusion style and filters out focus decoration, passing other drawing and hints through
 * to it. The proxy owns the wrapped style.
 */
#include "Platform/UI/NoFocusRingStyle.h"

#include <QStyleFactory>

namespace platform::ui {

NoFocusRingStyle::NoFocusRingStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void NoFocusRingStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const
{
    if (element == PE_FrameFocusRect)
        return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

int NoFocusRingStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                                QStyleHintReturn* returnData) const
{
    // Zero reports no mask and a focus frame that is not above its widget; returnData is left
    // untouched.
    if (hint == SH_FocusFrame_Mask || hint == SH_FocusFrame_AboveWidget)
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace platform::ui
