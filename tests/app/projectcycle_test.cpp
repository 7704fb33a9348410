// Projects opened one after the other in one run of the program, with the
// real console on its thread: each opened project gets the console's
// devices afresh, so its modules keep the ids of its file, it is not
// "modified" at once, saving it writes the same bytes, and nothing piles
// up. The console is a process singleton; this test starts and stops it.

#include <gtest/gtest.h>

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <deque>
#include <memory>
#include <vector>

#include "app/mainwindow.h"
#include "console/client.h"
#include "console/console.h"
#include "console/consolethread.h"
#include "modules/moduledescriptor.h"
#include "modules/modulemanager.h"
#include "project/appprojects.h"
#include "project/iprojectprompts.h"
#include "tempportdir.h"

namespace {

constexpr int Patience = 30000;  // ms; generous, never a pass/fail on speed

// A user who only ever names files: any question about unsaved changes, or
// any message, fails the test.
class NamingUser : public IProjectPrompts {
public:
    std::deque<QString> names;

    SaveChoice askToSave(const QString&, const QString&, const QString& question) override {
        ADD_FAILURE() << "asked to save an unchanged project: " << question.toStdString();
        return SaveChoice::Cancel;
    }
    QString saveFileName(const QString&, const QString&, const QString&, const QString&) override {
        if (names.empty()) return QString();
        const QString name = names.front();
        names.pop_front();
        return name;
    }
    QString openFileName(const QString&, const QString&, const QString&) override {
        return QString();
    }
    void critical(const QString& title, const QString& text) override {
        ADD_FAILURE() << title.toStdString() << ": " << text.toStdString();
    }
    bool askCloseWithoutSaving(const QString&, const QString& text, const QString&) override {
        ADD_FAILURE() << text.toStdString();
        return false;
    }
};

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ProjectCycle : public ::testing::Test {
protected:
    void SetUp() override {
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        thread.start();
        // No descriptor file in there: the built-in module types.
        setModuleManager(std::make_shared<ModuleManager>(descriptors.path()));
        QObject::connect(moduleManager().get(), &ModuleManager::moduleAdded,
                         [this](ModuleBasePtr module) { made.push_back(module); });
        client = new gui::Client(&thread);
        setMainWindow(std::make_shared<MainWindow>(client));
        window = mainWindow();
        window->init();
        // Ready at once: the project manager and a fresh project.
        client->startConsole();
        ASSERT_TRUE(window->appProjects());
        window->appProjects()->setPrompts(user);
    }

    void TearDown() override {
        client->stopConsole();
        thread.quit();
        thread.wait(5000);
        delete client;
        window.reset();
        setMainWindow(nullptr);
        moduleManager()->removeAllModules();
        setModuleManager(nullptr);
    }

    // Until the project's modules have all been made.
    bool settled(std::size_t modules) {
        const auto manager = moduleManager();
        return QTest::qWaitFor(
            [&] {
                return manager->modules().size() == modules && !manager->expectingModules() &&
                       !manager->loadingProject();
            },
            Patience);
    }

    std::vector<int> ids() const {
        std::vector<int> found;
        for (const auto& module : moduleManager()->modules()) found.push_back(module->deviceId());
        return found;
    }

    // The console's devices: a request to a missing one reports no device.
    static int consoleDevices() {
        int count = 0;
        for (tdi::UInt16 id = 0; id < 200; ++id) {
            int value = 0;
            if (console::getProperty(id, 0, sizeof value, &value) != console::ResultNoDevice)
                ++count;
        }
        return count;
    }

    int moduleObjects() {
        int alive = 0;
        for (const auto& module : made) alive += module.expired() ? 0 : 1;
        return alive;
    }

    testsupport::TempPortDir ports;
    QTemporaryDir descriptors;
    QTemporaryDir docs;
    gui::ConsoleThread thread;
    gui::Client* client = nullptr;
    std::shared_ptr<MainWindow> window;
    std::shared_ptr<NamingUser> user = std::make_shared<NamingUser>();
    std::vector<std::weak_ptr<ModuleBase>> made;
};

TEST_F(ProjectCycle, ReopenedProjectsKeepTheirIdsAreUnchangedAndNothingPilesUp) {
    AppProjects& projects = *window->appProjects();
    ASSERT_TRUE(settled(1));
    const QString one = docs.filePath("one.tdp");
    const QString two = docs.filePath("two.tdp");
    user->names = {one, two};
    projects.onSaveAs();
    std::shared_ptr<ModuleDescriptor> qlm;
    for (const auto& descriptor : moduleManager()->descriptors())
        if (descriptor->deviceType == 3) qlm = descriptor;
    ASSERT_TRUE(qlm);
    moduleManager()->AddModule(qlm);
    ASSERT_TRUE(settled(2));
    projects.onSaveAs();
    const QByteArray oneBytes = bytesOf(one);
    const QByteArray twoBytes = bytesOf(two);
    ASSERT_FALSE(oneBytes.isEmpty());
    ASSERT_FALSE(twoBytes.isEmpty());

    constexpr int Cycles = 20;
    for (int cycle = 0; cycle < Cycles; ++cycle) {
        SCOPED_TRACE(cycle);
        const bool first = cycle % 2 == 0;
        projects.onLoadProject(first ? one : two);
        // Not modified while its modules are being made, nor after.
        EXPECT_TRUE(projects.saveProjectIfModified(true));
        ASSERT_TRUE(settled(first ? 1 : 2));
        EXPECT_EQ(ids(), first ? std::vector<int>{0} : (std::vector<int>{0, 1}));
        EXPECT_TRUE(projects.saveProjectIfModified(true));
        EXPECT_EQ(projects.currentFile(), first ? one : two);
    }

    // The last one opened was two.tdp: its two modules and nothing else.
    EXPECT_EQ(consoleDevices(), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return moduleObjects() == 2; }, Patience))
        << moduleObjects() << " module objects of " << made.size() << " made";
    projects.onSave();
    EXPECT_EQ(bytesOf(two), twoBytes);
    EXPECT_EQ(bytesOf(one), oneBytes);
}

}  // namespace
