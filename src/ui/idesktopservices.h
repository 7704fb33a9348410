#pragma once

#include <QString>

class QUrl;
class QWidget;

// The desktop services the bridge gives the pages: file dialogs, message
// boxes and the system's file browser. Behind an interface so that tests
// script the user's answers and no real dialog or browser ever opens.
class IDesktopServices {
public:
    virtual ~IDesktopServices() = default;

    // The chosen path, or empty when the user cancelled. No parent widget:
    // the dialogs are the desktop's own.
    virtual QString openFileName(const QString& caption, const QString& directory,
                                 const QString& filter) = 0;
    virtual QString saveFileName(const QString& caption, const QString& directory,
                                 const QString& filter) = 0;
    // A question box with Yes and Cancel, modal over `parent`; true for Yes.
    virtual bool confirm(QWidget* parent, const QString& title, const QString& text) = 0;
    // A warning box with a single OK button, modal over `parent`.
    virtual void alert(QWidget* parent, const QString& title, const QString& text) = 0;
    // Opens a folder in the system's file browser.
    virtual void openFolder(const QUrl& folder) = 0;

protected:
    IDesktopServices() = default;
    IDesktopServices(const IDesktopServices&) = default;
    IDesktopServices& operator=(const IDesktopServices&) = default;
};
