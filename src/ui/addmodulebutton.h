#pragma once

#include <QToolButton>

// The button of an add-module tile. A left double-click adds the tile's
// module at once; double-clicks of other buttons are ignored.
class AddModuleButton : public QToolButton {
    Q_OBJECT

public:
    explicit AddModuleButton(QWidget* parent = nullptr);

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};
