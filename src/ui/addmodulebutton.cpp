/*
 * Tool button that signals left double-clicks; other double-clicks reach no base handler.
 */
#include "ui/addmodulebutton.h"

#include <QMouseEvent>

AddModuleButton::AddModuleButton(QWidget* parent) : QToolButton(parent) {}

void AddModuleButton::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit doubleClicked();
    }
}
