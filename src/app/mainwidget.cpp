/*
 * Lays out only the view, so the backdrop sits outside the layout beneath it.
 */
#include "mainwidget.h"

#include <QResizeEvent>
#include <QVBoxLayout>

#include "mainbackground.h"
#include "mainview.h"

MainWidget::MainWidget(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* const layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    background = new MainBackground(this);
    view = new MainView(this);
    layout->addWidget(view);
}

void MainWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Without this resize, the backdrop would keep its own default size.
    background->resize(event->size());
}
