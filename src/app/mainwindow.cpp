#include "mainwindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QIcon>
#include <QSettings>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <iterator>

#include "app/aboutbox.h"
#include "console/client.h"
#include "helpmanual.h"
#include "mainwidget.h"
#include "mainwindowcommands.h"
#include "modules/moduledescriptor.h"
#include "modules/modulemanager.h"
#include "project/appprojects.h"
#include "project/dialogprojectprompts.h"
#include "project/projectsettings.h"
#include "ui/addmoduledialog.h"

namespace pt = boost::property_tree;

// ---- The form --------------------------------------------------------------

namespace Ui {

// The window's actions and central widget. The actions are in no menu or
// tool bar; they are added to the window itself so that their shortcuts
// work wherever the focus is inside it.
class MainWindow {
public:
    QAction* actionSettings = nullptr;
    QAction* actionAddModules = nullptr;
    QAction* actionHelp = nullptr;
    QAction* actionAbout = nullptr;
    QAction* actionSupport = nullptr;
    QAction* actionNewProject = nullptr;
    QAction* actionOpenProject = nullptr;
    QAction* actionSave = nullptr;
    QAction* actionSaveAs = nullptr;
    QAction* actionExit = nullptr;
    MainWidget* centralWidget = nullptr;

    void setupUi(QMainWindow* window) {
        if (window->objectName().isEmpty()) window->setObjectName(QStringLiteral("MainWindow"));
        window->resize(1024, 768);
        window->setWindowIcon(QIcon(QStringLiteral(":/icons/TavikLogo507.png.ico")));

        actionSettings = makeAction(window, "actionSettings", ":/icons/appbar.settings.png", true);
        actionAddModules =
            makeAction(window, "actionAddModules", ":/icons/appbar.modules.png", true);
        actionHelp =
            makeAction(window, "actionHelp", ":/icons/appbar.book.perspective.help.png", false);
        actionAbout = makeAction(window, "actionAbout", ":/icons/appbar.question.png", false);
        actionSupport = makeAction(window, "actionSupport", ":/icons/appbar.message.png", false);
        actionNewProject = makeAction(window, "actionNewProject", nullptr, false);
        actionOpenProject = makeAction(window, "actionOpenProject", nullptr, false);
        actionSave = makeAction(window, "actionSave", ":/icons/appbar.save.png", false);
        actionSaveAs = makeAction(window, "actionSaveAs", nullptr, false);
        actionExit = makeAction(window, "actionExit", nullptr, false);

        centralWidget = new MainWidget(window);
        centralWidget->setObjectName(QStringLiteral("centralWidget"));
        centralWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        window->setCentralWidget(centralWidget);

        retranslateUi(window);
        QMetaObject::connectSlotsByName(window);
    }

    void retranslateUi(QMainWindow* window) {
        window->setWindowTitle(tr("MainWindow"));
        setTexts(actionSettings, tr("Settings"), tr("Settings"));
        setTexts(actionAddModules, tr("Modules"), tr("Add Modules"));
        actionAddModules->setShortcut(QKeySequence(tr("Ctrl+M")));
        setTexts(actionHelp, tr("Help Manual..."), tr("Help"));
        actionHelp->setShortcut(QKeySequence(QKeySequence::HelpContents));
        setTexts(actionAbout, tr("About..."), tr("About"));
        setTexts(actionSupport, tr("Technical Support..."), tr("Technical Support"));
        setTexts(actionNewProject, tr("New Project"), tr("New Project"));
        actionNewProject->setShortcut(QKeySequence(tr("Ctrl+N")));
        setTexts(actionOpenProject, tr("Open Project"), tr("Open Project"));
        actionOpenProject->setShortcut(QKeySequence(tr("Ctrl+O")));
        setTexts(actionSave, tr("Save"), tr("Save Project"));
        actionSave->setShortcut(QKeySequence(tr("Ctrl+S")));
        setTexts(actionSaveAs, tr("Save As..."), tr("Save Project As"));
        actionSaveAs->setShortcut(QKeySequence(tr("Ctrl+Shift+S")));
        setTexts(actionExit, tr("Exit"), tr("Exit"));
        actionExit->setShortcut(QKeySequence(tr("Ctrl+Q")));
    }

private:
    static QString tr(const char* text) { return QCoreApplication::translate("MainWindow", text); }

    static QAction* makeAction(QMainWindow* window, const char* name, const char* icon,
                               bool checkable) {
        auto* const action = new QAction(window);
        action->setObjectName(QLatin1String(name));
        action->setCheckable(checkable);
        if (icon) action->setIcon(QIcon(QLatin1String(icon)));
        window->addAction(action);
        return action;
    }

    static void setTexts(QAction* action, const QString& text, const QString& toolTip) {
        action->setText(text);
        action->setToolTip(toolTip);
    }
};

}  // namespace Ui

// ---- Process-wide state ----------------------------------------------------

namespace {

const char kSettingsGroup[] = "mainwindow";
const char kGeometryKey[] = "geometry";
const char kStateKey[] = "windowState";
constexpr int kKteDeviceType = 4;  // a fresh project holds one 507-KTE

// Set by consoleFinished(), a queued call from the console thread's
// finished(); read and written on the widget thread only.
bool consoleHasFinished = false;

std::shared_ptr<MainWindow>& mainWindowInstance() {
    static std::shared_ptr<MainWindow> instance;
    return instance;
}

}  // namespace

std::shared_ptr<MainWindow> mainWindow() {
    return mainWindowInstance();
}

void setMainWindow(std::shared_ptr<MainWindow> window) {
    // Swapped first: the old window's destructor may well ask for the
    // current one.
    std::shared_ptr<MainWindow> old = std::move(mainWindowInstance());
    mainWindowInstance() = std::move(window);
    old.reset();
}

// ---- Construction ----------------------------------------------------------

MainWindow::MainWindow(gui::Client* client, QWidget* parent)
    : QMainWindow(parent),
      ui(std::make_unique<Ui::MainWindow>()),
      client(client),
      urlOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {}

MainWindow::~MainWindow() {
    if (appCommands() == commands.get()) setAppCommands(nullptr);
    ui.reset();
    // The project manager stores its settings as it goes; it must not find
    // this window as its save object any more.
    if (projects) projects->setSaveObject(nullptr);
    projects.reset();
    projectSettings_.reset();
}

void MainWindow::init() {
    projectSettings_ = std::make_shared<ProjectSettings>();
    commands = std::make_unique<MainWindowCommands>(this);
    setAppCommands(commands.get());

    ui->setupUi(this);

    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    const QByteArray geometry = settings.value(QLatin1String(kGeometryKey)).toByteArray();
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    const QByteArray state = settings.value(QLatin1String(kStateKey)).toByteArray();
    if (!state.isEmpty()) restoreState(state);
    settings.endGroup();

    setMinimumSize(960, 540);
    // Ctrl+Q closes as the window's close button does, save prompt included.
    connect(ui->actionExit, &QAction::triggered, this, &QWidget::close);

    if (const auto manager = moduleManager()) {
        connect(manager.get(), &ModuleManager::consoleReady, this, &MainWindow::onConsoleReady);
    }
}

// ---- Console and project start ---------------------------------------------

void MainWindow::consoleFinished() {
    consoleHasFinished = true;
}

void MainWindow::onConsoleReady() {
    if (projects) {
        // After a reset the modules of the new project are on their way;
        // only a project that will hold none gets the fresh module.
        const auto manager = moduleManager();
        if (manager && manager->modules().empty() && !manager->expectingModules()) {
            startFreshProject();
        }
        return;
    }

    projects = std::make_shared<AppProjects>(
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    // Questions and messages about the project are modal over this window.
    projects->setPrompts(std::make_shared<DialogProjectPrompts>(this));
    AppProjects* const manager = projects.get();
    connect(ui->actionNewProject, &QAction::triggered, manager, &AppProjects::onNewProject);
    connect(ui->actionOpenProject, &QAction::triggered, manager, &AppProjects::onOpenProject);
    connect(ui->actionSave, &QAction::triggered, manager, &AppProjects::onSave);
    connect(ui->actionSaveAs, &QAction::triggered, manager, &AppProjects::onSaveAs);
    connect(manager, &AppProjects::newProject, this, &MainWindow::startFreshProject);
    manager->setSaveObject(this);
    // A last project that cannot be loaded is not the fresh project's: that
    // one is the default project, so the file is never overwritten unless
    // the user saves there by name.
    if (!manager->loadProjectFile(manager->currentFile())) manager->startNewProject(false);
}

// Every device of the project being replaced goes with a console reset, as
// do the client's registrations of its modules; the module manager holds
// the new project's requests until the console is ready again. Without a
// console (a test) there is nothing to reset.
void MainWindow::restartConsole() {
    const auto manager = moduleManager();
    if (!client || !manager) return;
    if (manager->beginConsoleReset()) {
        QMetaObject::invokeMethod(client, &gui::Client::onNewProject, Qt::QueuedConnection);
    }
}

void MainWindow::startFreshProject() {
    const auto manager = moduleManager();
    if (!manager) return;
    for (const auto& descriptor : manager->descriptors()) {
        if (descriptor->deviceType == kKteDeviceType) {
            manager->AddModule(descriptor);
            return;
        }
    }
}

// ---- Actions ---------------------------------------------------------------

void MainWindow::on_actionAddModules_triggered(bool triggered) {
    if (!triggered) return;
    if (!addModuleDialog) {
        auto* const dialog = new AddModuleDialog(this);
        addModuleDialog = dialog;
        connect(dialog, &QObject::destroyed, this, &MainWindow::onAddModuleDialogDestroyed);
        if (const auto manager = moduleManager()) {
            connect(dialog, &AddModuleDialog::addModule, manager.get(), &ModuleManager::AddModule);
        }
    }
    addModuleDialog->show();
}

void MainWindow::onAddModuleDialogDestroyed() {
    addModuleDialog.clear();
    const QSignalBlocker blocker(ui->actionAddModules);
    ui->actionAddModules->setChecked(false);
}

void MainWindow::on_actionHelp_triggered(bool) {
    showHelpManual();
}

void MainWindow::on_actionSupport_triggered(bool) {}

void MainWindow::on_actionAbout_triggered(bool) {
    showAbout();
}

void MainWindow::showAddModuleDialog() {
    {
        // Checked as a click on the action would leave it; the dialog's end
        // unchecks it again.
        const QSignalBlocker blocker(ui->actionAddModules);
        ui->actionAddModules->setChecked(true);
    }
    on_actionAddModules_triggered(true);
}

void MainWindow::showHelpManual() {
    openHelpManual(this, urlOpener);
}

void MainWindow::showAbout() {
    showAboutBox(this);
}

void MainWindow::setUrlOpener(UrlOpener opener) {
    urlOpener = std::move(opener);
}

bool MainWindow::removeSelectedModule() {
    const auto manager = moduleManager();
    if (!manager) return false;
    const ModuleBasePtr selected = manager->selectedModule();
    const auto& modules = manager->modules();
    const auto found = std::find(modules.begin(), modules.end(), selected);
    if (!selected || found == modules.end() || modules.size() < 2) return false;
    // The module after it takes its place, or the one before at the end.
    const auto next = std::next(found);
    const ModuleBasePtr shown = next != modules.end() ? *next : *std::prev(found);
    manager->RemoveModule(selected);
    manager->SelectModule(shown);
    return true;
}

// ---- Closing ---------------------------------------------------------------

void MainWindow::closeEvent(QCloseEvent* event) {
    // The default project is saved without asking; a named one asks first.
    // A save that fails asks whether to close without it, so a data folder
    // that takes no file never keeps the program open.
    if (projects && !projects->saveBeforeClosing(!projects->isDefaultProject())) {
        event->ignore();
        return;
    }
    qDebug() << "MainWindow() closing";

    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    settings.setValue(QLatin1String(kGeometryKey), saveGeometry());
    settings.setValue(QLatin1String(kStateKey), saveState(0));
    settings.endGroup();

    emit closeConsole();
    emit closing();
    waitForConsoleThread();
    QMainWindow::closeEvent(event);
}

// Pumps this thread's events until the console thread's finished() has
// been delivered. The client lives on the console thread, which is how the
// thread is known here; a thread that is not running (never started, or
// already done) is not waited for, so a window without a console closes.
void MainWindow::waitForConsoleThread() {
    QThread* const consoleThread = client ? client->thread() : nullptr;
    if (!consoleThread || consoleThread == QThread::currentThread()) return;
    // Wakes the wait now and then, in case the thread ends without the
    // queued notification ever arriving (it is connected by main).
    QTimer wake;
    wake.start(100);
    while (!consoleHasFinished && consoleThread->isRunning()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// ---- Project content -------------------------------------------------------

namespace {

// The tree as the module manager would build it: an element that holds
// elements has no text of its own. A file read without trimming keeps the
// layout between the elements as such text, which written back would no
// longer compare equal to the file.
pt::ptree withoutLayout(pt::ptree tree) {
    if (!tree.empty()) {
        if (tree.data().find_first_not_of(" \t\r\n") == std::string::npos) tree.data().clear();
        for (auto& child : tree) child.second = withoutLayout(std::move(child.second));
    }
    return tree;
}

}  // namespace

bool MainWindow::writeProject(pt::ptree& tree) {
    const auto manager = moduleManager();
    if (!manager || !projectSettings_) return false;
    try {
        auto found = tree.find("project");
        pt::ptree& project =
            found == tree.not_found() ? tree.add_child("project", pt::ptree()) : found->second;
        // While an opened project's modules are still being made, the
        // project is the file's: it is not modified, and a save writes
        // what was opened rather than the modules made so far.
        if (loadingProject && manager->loadingProject()) {
            project.add_child("modules", loadingProject->get_child("modules"));
            return projectSettings_->writeSettings(project);
        }
        loadingProject.reset();
        return manager->saveProject(project) && projectSettings_->writeSettings(project);
    } catch (const std::exception& error) {
        qDebug() << "MainWindow::writeProject() -" << error.what();
        return false;
    }
}

QString MainWindow::checkProject(const pt::ptree& tree) const {
    const auto manager = moduleManager();
    if (!manager) return tr("There are no module types to make the project's modules of.");
    const auto found = tree.find("project");
    if (found == tree.not_found()) return tr("The file holds no project.");
    return manager->checkProject(found->second);
}

// Nothing of the project in use is touched before the whole file has been
// found good: a file that fails leaves modules, settings and title as
// they were.
bool MainWindow::readProject(const pt::ptree& tree) {
    const auto manager = moduleManager();
    if (!manager || !projectSettings_) return false;
    const QString problem = checkProject(tree);
    if (!problem.isEmpty()) {
        qDebug().noquote() << "MainWindow::readProject() -" << problem;
        return false;
    }
    const pt::ptree& project = tree.find("project")->second;
    try {
        manager->removeAllModules();
        restartConsole();
        loadingProject = withoutLayout(project);
        return manager->loadProject(project) && projectSettings_->readSettings(project);
    } catch (const std::exception& error) {
        qDebug() << "MainWindow::readProject() -" << error.what();
        return false;
    }
}

void MainWindow::clearProject() {
    if (projectSettings_) projectSettings_->reset();
    if (const auto manager = moduleManager()) manager->removeAllModules();
    loadingProject.reset();
    restartConsole();
    setProjectTitle(QString());
}

void MainWindow::setProjectTitle(const QString& name) {
    const QString application = QCoreApplication::applicationName();
    setWindowTitle(name.isEmpty() ? application : name + QLatin1String(" - ") + application);
}
