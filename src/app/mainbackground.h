#pragma once

#include <QWidget>

class QVBoxLayout;

// The backdrop of the main window's client area: a radial gradient around
// the centre, lighter than the theme's window colour, painted behind the
// module view and repainted whenever the size or the palette changes.
class MainBackground : public QWidget {
    Q_OBJECT

public:
    explicit MainBackground(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void adoptApplicationWindowColour();
    void paintGradient();

    QVBoxLayout* verticalLayout = nullptr;
    QWidget* widget_Gradient = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
};
