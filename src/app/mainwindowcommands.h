#pragma once

#include "ui/iappcommands.h"

class MainWindow;

// The application commands of the pages' bridge, carried out on the main
// window, its project manager and its project settings. A class of its own
// because the main window's signal newProject() would otherwise stand in
// for the command of the same name.
class MainWindowCommands : public IAppCommands {
public:
    explicit MainWindowCommands(MainWindow* window);

    void newProject() override;
    void openProject() override;
    void saveProject(bool promptToSave) override;
    void saveProjectAs() override;
    bool soundEnabled() const override;
    void setSoundEnabled(bool enabled) override;
    void closeApplication() override;
    QWidget* dialogParent() const override;
    void openRecentProject(const QString& path) override;
    QStringList recentProjects() const override;
    void saveProjectFile() override;
    void addModules() override;
    bool removeSelectedModule() override;
    void showHelpManual() override;
    void showAbout() override;
    QString projectFile() const override;

private:
    MainWindow* window_;  // owns this object
};
