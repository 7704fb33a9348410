#pragma once

#include <QColor>
#include <QWidget>
#include <memory>

#include "modules/moduledescriptor.h"

class AddModuleButton;

// One tile of the add-module dialog: a square, checkable button with the
// module type's picture and name on a tinted frame that shows the check.
class AddModuleItem : public QWidget {
    Q_OBJECT

public:
    explicit AddModuleItem(std::shared_ptr<ModuleDescriptor> descriptor, QWidget* parent = nullptr);

    [[nodiscard]] std::shared_ptr<ModuleDescriptor> descriptor() const { return descriptorPtr; }
    [[nodiscard]] bool isChecked() const;
    void setChecked(bool checked);
    [[nodiscard]] AddModuleButton* button() const { return toolButton_; }

signals:
    void selectChanged();
    void doubleClicked(std::shared_ptr<ModuleDescriptor> descriptorPtr);

private slots:
    void on_toolButton_toggled(bool checked);
    void sendDoubleClick();

private:
    std::shared_ptr<ModuleDescriptor> descriptorPtr;
    QWidget* border_ = nullptr;              // child: the tinted frame
    AddModuleButton* toolButton_ = nullptr;  // child of the frame
    QColor baseColour_;
};
