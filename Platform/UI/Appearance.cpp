/*
 * Gives the whole application its look in one call: a style, a palette and a default font.
 * darkPalette() mixes shared system colours with fixed shades and fills the colour groups of a
 * QPalette, two of them alike and the disabled one dimmer. applyAppearance() hands the result to
 * the QApplication, from which widgets take whatever they do not set themselves.
 */
#include "Platform/UI/Appearance.h"

#include <QApplication>

#include "Platform/UI/NoFocusRingStyle.h"
#include "Platform/UI/SystemColors.h"
#include "Platform/UI/TextStyles.h"

namespace platform::ui {

QPalette darkPalette()
{
    const QColor window = SystemColors::windowBackground();
    const QColor base = SystemColors::textBackground();
    const QColor button = SystemColors::controlBackground();
    // The palette needs opaque text colours; white at 0.85 and 0.55 over the
    // window background.
    const QColor text(0xDD, 0xDD, 0xDD);
    const QColor secondary(0x95, 0x95, 0x96);

    QPalette p;
    // Active and Inactive get the same colours, so a window looks no different when it loses
    // focus. The disabled group is not part of this loop and is filled separately below.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, QColor(0x26, 0x26, 0x28));
        p.setColor(group, QPalette::ToolTipBase, QColor(0x2C, 0x2C, 0x2E));
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::PlaceholderText, secondary);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, button);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, SystemColors::red());
        p.setColor(group, QPalette::Link, SystemColors::link());
        p.setColor(group, QPalette::LinkVisited, SystemColors::purple());
        p.setColor(group, QPalette::Highlight, SystemColors::blue());
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::Light, QColor(0x5A, 0x5A, 0x5E));
        p.setColor(group, QPalette::Midlight, QColor(0x48, 0x48, 0x4A));
        p.setColor(group, QPalette::Mid, QColor(0x2C, 0x2C, 0x2E));
        p.setColor(group, QPalette::Dark, QColor(0x12, 0x12, 0x14));
        p.setColor(group, QPalette::Shadow, Qt::black);
    }
    const QColor disabled(0x6E, 0x6E, 0x72);
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::Base, base);
    p.setColor(QPalette::Disabled, QPalette::Button, button);
    // The text roles share one grey while the backgrounds match the enabled ones, so a disabled
    // control is told apart by its text and by a grey selection in place of the blue one.
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Text, disabled);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x3A, 0x3A, 0x3C));
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, disabled);
    return p;
}

void applyAppearance(QApplication& app)
{
    // The style goes in before the palette, so the colours set next are not replaced by those a
    // new style brings.
    app.setStyle(new NoFocusRingStyle); // the application takes ownership
    app.setPalette(darkPalette());
    app.setFont(font(TextStyle::body));
}

} // namespace platform::ui
