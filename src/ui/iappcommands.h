#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// What the pages may ask of the application itself: the project commands,
// the project's sound preference, closing the program, and the rest of the
// ribbon's settings menu (modules, help, about). The main window
// implements it (it owns the project manager and the project settings) and
// registers itself with setAppCommands; the bridge reaches it only through
// appCommands(), so the bridge builds and tests without the main window.
class IAppCommands {
public:
    virtual ~IAppCommands() = default;

    // AppProjects::onNewProject, onOpenProject, saveProjectIfModified and
    // onSaveAs of the running project manager.
    virtual void newProject() = 0;
    virtual void openProject() = 0;
    virtual void saveProject(bool promptToSave) = 0;
    virtual void saveProjectAs() = 0;

    // ProjectSettings::soundEnabled and setSoundEnabled.
    virtual bool soundEnabled() const = 0;
    virtual void setSoundEnabled(bool enabled) = 0;

    // Closes the main window, which runs its close handling (it may still
    // refuse when the user cancels saving).
    virtual void closeApplication() = 0;

    // The window that message boxes are modal over; null for none.
    virtual QWidget* dialogParent() const = 0;

    // ---- the ribbon's settings menu ----

    // AppProjects::onLoadProject of a project from the recent list, and
    // that list (absolute paths, the current project first).
    virtual void openRecentProject(const QString& path) = 0;
    [[nodiscard]] virtual QStringList recentProjects() const = 0;
    // AppProjects::onSave: a project without a name asks for one.
    virtual void saveProjectFile() = 0;
    // The add-module dialog.
    virtual void addModules() = 0;
    // Takes the selected module out of the project and shows another one;
    // the only module of a project stays. True when one was removed.
    virtual bool removeSelectedModule() = 0;
    virtual void showHelpManual() = 0;
    virtual void showAbout() = 0;

    // The project's file (the default project's while it has no name of
    // its own); empty before there is a project.
    [[nodiscard]] virtual QString projectFile() const { return {}; }

protected:
    IAppCommands() = default;
    IAppCommands(const IAppCommands&) = default;
    IAppCommands& operator=(const IAppCommands&) = default;
};

// The process-wide instance. Not owned: the main window sets itself once
// constructed and sets null again in its destructor, so a bridge that
// outlives it finds nothing rather than a dangling window. Null until set;
// every bridge command is then ignored (sound reads as disabled).
IAppCommands* appCommands();
void setAppCommands(IAppCommands* commands);
