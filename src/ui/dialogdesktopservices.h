#pragma once

#include "ui/idesktopservices.h"

// The desktop services as the real dialogs, message boxes and file browser.
class DialogDesktopServices : public IDesktopServices {
public:
    QString openFileName(const QString& caption, const QString& directory,
                         const QString& filter) override;
    QString saveFileName(const QString& caption, const QString& directory,
                         const QString& filter) override;
    bool confirm(QWidget* parent, const QString& title, const QString& text) override;
    void alert(QWidget* parent, const QString& title, const QString& text) override;
    void openFolder(const QUrl& folder) override;
};
