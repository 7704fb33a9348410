/*
 * Fills itself with one module widget and passes each module that the module manager reports as
 * selected on to that widget.
 */
#include "mainview.h"

#include <QGridLayout>

#include "modules/modulemanager.h"
#include "ui/modulewidget.h"

MainView::MainView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* const layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The layout keeps the module widget at the view's size.
    moduleWidget = new ModuleWidget(this);
    layout->addWidget(moduleWidget, 0, 0);

    // Selection is followed only when a manager exists at construction; main creates one before
    // the window.
    if (const auto manager = moduleManager()) {
        connect(manager.get(), &ModuleManager::moduleSelected, this, &MainView::onModuleSelected);
    }
}

void MainView::onModuleSelected(ModuleBasePtr modulePtr) {
    moduleWidget->setModule(std::move(modulePtr));
}
