/*
 * Forwards the pages' application commands to the main window. The window owns this object, so
 * window_ is valid for the object's whole life. The project commands fetch the project manager
 * from the window on every call. As a result, nothing needs registering again once the manager
 * appears.
 */
#include "mainwindowcommands.h"

#include "mainwindow.h"
#include "project/appprojects.h"
#include "project/projectsettings.h"

MainWindowCommands::MainWindowCommands(MainWindow* window) : window_(window) {}

// The project commands do nothing until the console has been ready once:
// before that there is no project manager.

void MainWindowCommands::newProject() {
    if (const auto projects = window_->appProjects()) projects->onNewProject();
}

void MainWindowCommands::openProject() {
    if (const auto projects = window_->appProjects()) projects->onOpenProject();
}

void MainWindowCommands::saveProject(bool promptToSave) {
    // The flag is passed through as it stands; whether anything is written is up to
    // saveProjectIfModified.
    if (const auto projects = window_->appProjects()) projects->saveProjectIfModified(promptToSave);
}

void MainWindowCommands::saveProjectAs() {
    if (const auto projects = window_->appProjects()) projects->onSaveAs();
}

bool MainWindowCommands::soundEnabled() const {
    const auto settings = window_->projectSettings();
    // Reports false when the window has no project settings.
    return settings && settings->soundEnabled();
}

void MainWindowCommands::setSoundEnabled(bool enabled) {
    if (const auto settings = window_->projectSettings()) settings->setSoundEnabled(enabled);
}

void MainWindowCommands::closeApplication() {
    // Goes through closeEvent, so it gets the same save question and console wait as the window's
    // close button.
    window_->close();
}

QWidget* MainWindowCommands::dialogParent() const {
    // Dialogs the pages open are parented to, and so shown over, the main window.
    return window_;
}

void MainWindowCommands::openRecentProject(const QString& path) {
    if (const auto projects = window_->appProjects()) projects->onLoadProject(path);
}

QStringList MainWindowCommands::recentProjects() const {
    const auto projects = window_->appProjects();
    // Before the project manager exists, the list is empty.
    return projects ? projects->recentFiles() : QStringList();
}

void MainWindowCommands::saveProjectFile() {
    if (const auto projects = window_->appProjects()) projects->onSave();
}

void MainWindowCommands::addModules() {
    window_->showAddModuleDialog();
}

bool MainWindowCommands::removeSelectedModule() {
    // Also false when there is no module manager or only one module is left.
    return window_->removeSelectedModule();
}

void MainWindowCommands::showHelpManual() {
    window_->showHelpManual();
}

void MainWindowCommands::showAbout() {
    window_->showAbout();
}

QString MainWindowCommands::projectFile() const {
    const auto projects = window_->appProjects();
    // Empty until the project manager exists.
    return projects ? projects->currentFile() : QString();
}
