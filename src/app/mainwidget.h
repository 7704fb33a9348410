#pragma once

#include <QWidget>

class MainBackground;
class MainView;

// The main window's client area: the gradient backdrop, kept at the full
// size outside any layout, and the module view laid over it.
class MainWidget : public QWidget {
    Q_OBJECT

public:
    explicit MainWidget(QWidget* parent = nullptr);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    MainBackground* background = nullptr;  // child, created first so it stays beneath
    MainView* view = nullptr;              // child
};
