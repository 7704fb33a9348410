/*
 * Shows each project question as a modal Qt dialog and maps its answer onto the IProjectPrompts
 * return value. The parent is the widget given at construction, or else whichever window is active
 * when the question is asked. Every call blocks until the user answers.
 */
#include "project/dialogprojectprompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

DialogProjectPrompts::DialogProjectPrompts(QWidget* parent) : parent_(parent) {}

QWidget* DialogProjectPrompts::dialogParent() const {
    // The parent is chosen at each call, so with no parent_ the dialog follows the window active
    // at that moment. With none active, the dialog has no parent.
    return parent_ ? parent_.data() : QApplication::activeWindow();
}

IProjectPrompts::SaveChoice DialogProjectPrompts::askToSave(const QString& title,
                                                            const QString& text,
                                                            const QString& informativeText) {
    QMessageBox box(dialogParent());
    box.setWindowTitle(title);
    box.setText(text);
    box.setInformativeText(informativeText);
    box.setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Save);
    switch (box.exec()) {
        case QMessageBox::Save:
            return SaveChoice::Save;
        case QMessageBox::Discard:
            return SaveChoice::Discard;
        // Any other result, such as the box being closed by Escape or by its window's close
        // button, counts as Cancel. No path therefore discards changes without an explicit choice.
        default:
            return SaveChoice::Cancel;
    }
}

QString DialogProjectPrompts::saveFileName(const QString& caption, const QString& directory,
                                           const QString& filter, const QString& defaultSuffix) {
    // An instance rather than QFileDialog::getSaveFileName: only an instance
    // takes a default suffix, and on Linux neither the native nor Qt's own
    // dialog adds one, so "site-a" would be saved where the project filter
    // of the open dialog never shows it.
    QFileDialog dialog(dialogParent(), caption, directory, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(defaultSuffix);
    // A cancelled dialog or an empty selection gives an empty string, which callers treat as
    // cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().constFirst();
}

QString DialogProjectPrompts::openFileName(const QString& caption, const QString& directory,
                                           const QString& filter) {
    // Gives an empty string when the user cancels, as saveFileName does.
    return QFileDialog::getOpenFileName(dialogParent(), caption, directory, filter);
}

void DialogProjectPrompts::critical(const QString& title, const QString& text) {
    // Blocks until the user dismisses the box.
    QMessageBox::critical(dialogParent(), title, text);
}

bool DialogProjectPrompts::askCloseWithoutSaving(const QString& title, const QString& text,
                                                 const QString& informativeText) {
    QMessageBox box(dialogParent());
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(title);
    box.setText(text);
    box.setInformativeText(informativeText);
    QPushButton* const close =
        box.addButton(QCoreApplication::translate("AppProjects", "&Close Without Saving"),
                      QMessageBox::DestructiveRole);
    QPushButton* const cancel = box.addButton(QMessageBox::Cancel);
    // Losing the changes is never what Return or Escape does.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // The clicked button is compared, not exec's result, because the close button is a custom one.
    // Any other way of leaving the box, the window's close button included, gives false.
    return box.clickedButton() == close;
}
