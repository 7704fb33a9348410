#pragma once

#include <QMainWindow>
#include <QPointer>
#include <memory>

#include "project/iappsaveobject.h"

class AppProjects;
class MainWindowCommands;
class ProjectSettings;
class QCloseEvent;

namespace gui {
class Client;
}  // namespace gui

namespace Ui {
class MainWindow;
}  // namespace Ui

// The application's only top-level window. Its client area is the module
// view; it has no menus or bars, but its actions answer their keyboard
// shortcuts (New, Open, Save, Save As). It owns the project manager and the
// project settings, holds the project's content for the project manager,
// remembers its geometry, and at closing waits for the console thread.
class MainWindow : public QMainWindow, public IAppSaveObject {
    Q_OBJECT

public:
    // Stores the client (not owned) and nothing else; init() builds the rest.
    explicit MainWindow(gui::Client* client, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Once, right after construction and after the window has been made
    // the process-wide one (the module view finds it while being built).
    void init();

    // Null until the console first reported ready.
    [[nodiscard]] std::shared_ptr<AppProjects> appProjects() const { return projects; }
    [[nodiscard]] std::shared_ptr<ProjectSettings> projectSettings() const {
        return projectSettings_;
    }

    bool writeProject(boost::property_tree::ptree& tree) override;
    bool readProject(const boost::property_tree::ptree& tree) override;
    void clearProject() override;
    void setProjectTitle(const QString& name) override;

signals:
    void newProject();
    void showSettings(bool show);
    void closeConsole();
    void closing();

public slots:
    void consoleFinished();

private slots:
    void onConsoleReady();
    void on_actionAddModules_triggered(bool triggered);
    void on_actionHelp_triggered(bool triggered);
    void on_actionSupport_triggered(bool triggered);
    void on_actionAbout_triggered(bool triggered);
    void onAddModuleDialogDestroyed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void startFreshProject();
    void waitForConsoleThread();

    std::unique_ptr<Ui::MainWindow> ui;
    gui::Client* client = nullptr;
    QPointer<QWidget> addModuleDialog;
    std::shared_ptr<ProjectSettings> projectSettings_;
    std::shared_ptr<AppProjects> projects;
    // What the pages' bridge may ask of the application, registered while
    // this window exists.
    std::unique_ptr<MainWindowCommands> commands;
};

// The process-wide main window: main creates it and sets it here. Null
// until set; setting another releases the earlier one.
[[nodiscard]] std::shared_ptr<MainWindow> mainWindow();
void setMainWindow(std::shared_ptr<MainWindow> window);
