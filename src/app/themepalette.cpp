#include "themepalette.h"

#include <QColor>

namespace {

const QColor kHighlight(53, 141, 222);
const QColor kLightText(235, 235, 235);

// Text roles in the order they are applied: the "all groups" colour first,
// then the disabled one where it differs.
void applyText(QPalette& palette, const QColor& disabledText, const QColor& disabledButtonText) {
    palette.setColor(QPalette::WindowText, kLightText);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    palette.setColor(QPalette::Text, kLightText);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    palette.setColor(QPalette::ButtonText, kLightText);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabledButtonText);
    palette.setColor(QPalette::Link, kLightText);
    palette.setColor(QPalette::LinkVisited, kLightText);
}

}  // namespace

QPalette themePalette(const QString& theme) {
    const QString name = theme.toLower();
    if (name == QLatin1String("ocean")) {
        // Qt derives every role from the button colour; the translucent
        // window colour is made opaque again by MainBackground.
        QPalette palette(QColor(7, 38, 59, 220));
        palette.setColor(QPalette::Highlight, kHighlight);
        palette.setColor(QPalette::Shadow, QColor(7, 38, 59, 255));
        const QColor disabled(255, 255, 255);
        applyText(palette, disabled, disabled.darker(200));
        return palette;
    }
    if (name == QLatin1String("night")) {
        QPalette palette(QColor(43, 43, 43, 220));
        palette.setColor(QPalette::Highlight, kHighlight);
        const QColor disabled(190, 190, 190);
        applyText(palette, disabled, disabled.darker(200));
        palette.setColor(QPalette::Disabled, QPalette::Button,
                         palette.color(QPalette::Disabled, QPalette::Button).darker(200));
        return palette;
    }
    return QPalette();
}
