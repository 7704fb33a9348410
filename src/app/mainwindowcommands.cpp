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
    if (const auto projects = window_->appProjects()) projects->saveProjectIfModified(promptToSave);
}

void MainWindowCommands::saveProjectAs() {
    if (const auto projects = window_->appProjects()) projects->onSaveAs();
}

bool MainWindowCommands::soundEnabled() const {
    const auto settings = window_->projectSettings();
    return settings && settings->soundEnabled();
}

void MainWindowCommands::setSoundEnabled(bool enabled) {
    if (const auto settings = window_->projectSettings()) settings->setSoundEnabled(enabled);
}

void MainWindowCommands::closeApplication() {
    window_->close();
}

QWidget* MainWindowCommands::dialogParent() const {
    return window_;
}
