#pragma once

#include <QList>
#include <QWidget>
#include <memory>

#include "modules/moduledescriptor.h"

class AddModuleItem;
class QHBoxLayout;
class QPushButton;
class QScrollArea;

// The application-modal window in which the user picks one or more module
// types, one tile per descriptor of the module manager, and adds them to
// the project: Add adds every checked tile, a double-click adds just its
// own. It deletes itself when closed, so every opening starts afresh and
// the main window learns of the end through destroyed().
class AddModuleDialog : public QWidget {
    Q_OBJECT

public:
    explicit AddModuleDialog(QWidget* parent = nullptr);

    // The tiles in row order.
    [[nodiscard]] QList<AddModuleItem*> tiles() const;

signals:
    void addModule(std::shared_ptr<ModuleDescriptor> moduleDescriptor);

public slots:
    void onModuleSelected();
    void onModuleDblClicked(std::shared_ptr<ModuleDescriptor> moduleDescriptor);
    void on_pushButton_AddModule_clicked();
    void on_pushButton_Cancel_clicked();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void fillTiles();

    // Children, owned through the widget tree.
    QHBoxLayout* tileRow_ = nullptr;
    QScrollArea* scrollArea_ = nullptr;
    QPushButton* addButton_ = nullptr;
};
