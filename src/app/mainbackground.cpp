/*
 * Builds one auto-filled child widget inside a margin-free layout and uses a radial gradient as
 * that child's window brush. The constructor gives this widget an opaque copy of the application's
 * window colour. When the application palette changes, event() does this again and repaints.
 * resizeEvent repaints too, so the gradient's centre and radius follow the size. paintGradient
 * reads this widget's own palette, so the opaque colour has to be in place before the gradient is
 * built from it.
 */
#include "mainbackground.h"

#include <QApplication>
#include <QEvent>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <algorithm>

MainBackground::MainBackground(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("MainBackground"));
    resize(713, 459);
    setWindowTitle(tr("Form"));
    setAutoFillBackground(false);

    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    widget_Gradient = new QWidget(this);
    widget_Gradient->setObjectName(QStringLiteral("widget_Gradient"));
    widget_Gradient->setAutoFillBackground(true);
    verticalLayout_2 = new QVBoxLayout(widget_Gradient);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setContentsMargins(2, 2, 2, 2);
    verticalLayout->addWidget(widget_Gradient);

    adoptApplicationWindowColour();
}

bool MainBackground::event(QEvent* event) {
    // The base handler runs first, and the opaque colour set afterwards is the one that stands.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::ApplicationPaletteChange) {
        adoptApplicationWindowColour();
        paintGradient();
    }
    return handled;
}

void MainBackground::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    paintGradient();
}

// The themes' window colour is translucent (the palette is built from a
// button colour with alpha 220); a backdrop must be opaque.
void MainBackground::adoptApplicationWindowColour() {
    QColor colour = QApplication::palette().color(QPalette::Window);
    // When the application's colour is already opaque, the widget's own palette is left as it is.
    if (colour.alpha() == 255) return;
    colour.setAlpha(255);
    QPalette own = palette();
    own.setBrush(QPalette::Window, colour);
    setPalette(own);
}

void MainBackground::paintGradient() {
    QColor base = palette().color(QPalette::Window);
    // An invalid colour leaves the child's previous brush in place.
    if (!base.isValid()) return;
    int hue = 0, saturation = 0, value = 0, alpha = 0;
    base.getHsv(&hue, &saturation, &value, &alpha);
    // Brighter towards the centre; capped, as a value above 255 is no colour.
    QColor centre = QColor::fromHsv(hue, 65, std::min(value + 50, 255), alpha);
    centre.setAlpha(255);
    base.setAlpha(255);

    // The radius is twice the shorter side. At 713 by 459, the centre is (356.5, 229.5) and the
    // radius is 918, so a corner about 424 away is only about 0.46 of the way to the base colour.
    QRadialGradient gradient(width() / 2.0, height() / 2.0, 2.0 * std::min(width(), height()));
    gradient.setColorAt(0, centre);
    gradient.setColorAt(1, base);
    QPalette gradientPalette = widget_Gradient->palette();
    gradientPalette.setBrush(QPalette::Window, QBrush(gradient));
    widget_Gradient->setPalette(gradientPalette);
}
