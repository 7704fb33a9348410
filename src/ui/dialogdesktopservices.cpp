/*
 * Implements the desktop services with Qt's own static dialogs and message boxes, and opens
 * folders through the desktop's URL handler. File dialogs return the chosen path, or an empty
 * string when the user cancels. Message boxes run modally over the parent they are given.
 */
#include "ui/dialogdesktopservices.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

QString DialogDesktopServices::openFileName(const QString& caption, const QString& directory,
                                            const QString& filter) {
    // The parent is null, as the interface promises, so the dialog belongs to no window. An empty
    // result means the user cancelled.
    return QFileDialog::getOpenFileName(nullptr, caption, directory, filter);
}

QString DialogDesktopServices::saveFileName(const QString& caption, const QString& directory,
                                            const QString& filter) {
    return QFileDialog::getSaveFileName(nullptr, caption, directory, filter);
}

bool DialogDesktopServices::confirm(QWidget* parent, const QString& title, const QString& text) {
    // Closing the box answers Cancel, the escape button of this pair.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::Cancel) ==
           QMessageBox::Yes;
}

void DialogDesktopServices::alert(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text, QMessageBox::Ok);
}

void DialogDesktopServices::openFolder(const QUrl& folder) {
    QDesktopServices::openUrl(folder);
}
