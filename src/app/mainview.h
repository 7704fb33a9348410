#pragma once

#include <QWidget>

#include "modules/modulebase.h"

class ModuleWidget;

// The area that shows the selected module's pages.
class MainView : public QWidget {
    Q_OBJECT

public:
    explicit MainView(QWidget* parent = nullptr);

private slots:
    void onModuleSelected(ModuleBasePtr modulePtr);

private:
    ModuleWidget* moduleWidget = nullptr;  // child
};
