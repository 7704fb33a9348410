#pragma once

#include <QMainWindow>
#include <QPointer>
#include <boost/property_tree/ptree.hpp>
#include <memory>
#include <optional>

#include "app/helpmanual.h"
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
// view; it has no menus or bars: its actions answer their keyboard
// shortcuts (New, Open, Save, Save As, Add Modules, Help, Exit), and the
// pages reach them through the ribbon's settings menu (IAppCommands). It
// owns the project manager and the project settings, holds the project's
// content for the project manager, remembers its geometry, and at closing
// waits for the console thread.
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
    [[nodiscard]] QString checkProject(const boost::property_tree::ptree& tree) const override;

    // How the help manual is handed to the desktop (QDesktopServices by
    // default); tests put their own here.
    void setUrlOpener(UrlOpener opener);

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

public slots:
    // The actions without their action, for the pages' settings menu.
    void showAddModuleDialog();
    void showHelpManual();
    void showAbout();
    // Takes the selected module out of the project and shows another; the
    // project's only module stays (without one nothing would be shown).
    // False when nothing was removed.
    bool removeSelectedModule();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void startFreshProject();
    void restartConsole();
    void waitForConsoleThread();

    std::unique_ptr<Ui::MainWindow> ui;
    gui::Client* client = nullptr;
    QPointer<QWidget> addModuleDialog;
    std::shared_ptr<ProjectSettings> projectSettings_;
    std::shared_ptr<AppProjects> projects;
    // What the pages' bridge may ask of the application, registered while
    // this window exists.
    std::unique_ptr<MainWindowCommands> commands;
    UrlOpener urlOpener;
    // The project element of the file being opened, until every module it
    // asked for has been made: until then it is what the project holds.
    std::optional<boost::property_tree::ptree> loadingProject;
};

// The process-wide main window: main creates it and sets it here. Null
// until set; setting another releases the earlier one.
[[nodiscard]] std::shared_ptr<MainWindow> mainWindow();
void setMainWindow(std::shared_ptr<MainWindow> window);
