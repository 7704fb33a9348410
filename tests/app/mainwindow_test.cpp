// The main window as the project manager sees it (the project tree it
// writes and reads), its size limits and its keyboard shortcuts. No console
// runs: modules are announced to the manager as the console would.

#include "app/mainwindow.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QKeySequence>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/consoletypes.h"
#include "modules/modulemanager.h"
#include "project/appprojects.h"
#include "project/iprojectprompts.h"
#include "project/projectsettings.h"

namespace {

using boost::property_tree::ptree;

ptree parseXml(const std::string& text) {
    std::istringstream in(text);
    ptree tree;
    boost::property_tree::read_xml(in, tree);
    return tree;
}

// Records which question was put; answers as a user who discards changes
// and cancels every file dialog, so nothing is written and nothing opens.
class RecordingPrompts : public IProjectPrompts {
public:
    SaveChoice askToSave(const QString&, const QString&, const QString&) override {
        asked.push_back("askToSave");
        return SaveChoice::Discard;
    }
    QString saveFileName(const QString&, const QString&, const QString&, const QString&) override {
        asked.push_back("saveFileName");
        return {};
    }
    QString openFileName(const QString&, const QString&, const QString&) override {
        asked.push_back("openFileName");
        return {};
    }
    void critical(const QString&, const QString&) override { asked.push_back("critical"); }
    bool askCloseWithoutSaving(const QString&, const QString&, const QString&) override {
        asked.push_back("askCloseWithoutSaving");
        return false;
    }

    std::vector<std::string> asked;
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        // No descriptor file in there: the built-in module types.
        setModuleManager(std::make_shared<ModuleManager>(descriptorDir.path()));
        setMainWindow(std::make_shared<MainWindow>(nullptr));
        window = mainWindow();
        window->init();
    }

    void TearDown() override {
        window.reset();
        setMainWindow(nullptr);
        moduleManager()->removeAllModules();
        setModuleManager(nullptr);
    }

    // The console's answer to an add-device request.
    void announceModule(int deviceId, int deviceType) {
        console::DeviceAddedMessage message;
        message.deviceId = static_cast<std::uint32_t>(deviceId);
        message.deviceType = deviceType;
        moduleManager()->onMessage(console::MsgDeviceAdded, sizeof(message), &message);
    }

    QTemporaryDir descriptorDir;
    std::shared_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, WritesModulesAndProjectSettingsIntoTheProjectNode) {
    announceModule(5, 4);
    window->projectSettings()->setSoundEnabled(false);

    ptree tree;
    tree.add_child("project", ptree());
    ASSERT_TRUE(window->writeProject(tree));

    EXPECT_EQ(tree.get<int>("project.modules.module.type"), 4);
    EXPECT_EQ(tree.get<int>("project.modules.module.id"), 5);
    EXPECT_EQ(tree.get<std::string>("project.project_settings.sound"), "false");
    EXPECT_EQ(tree.count("project"), 1u) << "the given project node is filled, not a second one";
}

struct ReadCase {
    const char* name;
    const char* xml;
    bool accepted;
    bool soundAfter;  // the preference starts as true
    int deviceRequests;
};

class MainWindowReadTest : public MainWindowTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(MainWindowReadTest, ReplacesModulesAndReadsSettings) {
    const ReadCase& c = GetParam();
    announceModule(1, 4);  // the project in use before the read
    ASSERT_EQ(moduleManager()->modules().size(), 1u);
    QSignalSpy requests(moduleManager().get(), &ModuleManager::setProperty);

    const bool accepted = window->readProject(parseXml(c.xml));

    EXPECT_EQ(accepted, c.accepted) << c.name;
    EXPECT_EQ(window->projectSettings()->soundEnabled(), c.soundAfter) << c.name;
    EXPECT_EQ(requests.count(), c.deviceRequests) << c.name;
    if (c.accepted) {
        EXPECT_TRUE(moduleManager()->modules().empty())
            << c.name << ": the modules of the project in use are removed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Trees, MainWindowReadTest,
    ::testing::Values(
        ReadCase{"module and settings",
                 "<project><modules><module><type>4</type><id>0</id></module></modules>"
                 "<project_settings><sound>false</sound></project_settings></project>",
                 true, false, 1},
        ReadCase{"settings missing",
                 "<project><modules><module><type>3</type><id>0</id></module></modules>"
                 "</project>",
                 true, true, 1},
        ReadCase{"no project node", "<other/>", false, true, 0},
        ReadCase{"no modules node",
                 "<project><project_settings><sound>false</sound></project_settings></project>",
                 false, true, 0},
        ReadCase{"module type not a number",
                 "<project><modules><module><type>x</type><id>0</id></module></modules>"
                 "<project_settings><sound>false</sound></project_settings></project>",
                 false, true, 0}),
    [](const ::testing::TestParamInfo<ReadCase>& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST_F(MainWindowTest, NeverSmallerThanTheMinimum) {
    window->show();
    window->resize(640, 400);
    EXPECT_GE(window->width(), 960);
    EXPECT_GE(window->height(), 540);
}

TEST_F(MainWindowTest, ClearingResetsSettingsRemovesModulesAndTitles) {
    announceModule(2, 4);
    window->projectSettings()->setSoundEnabled(false);
    window->setProjectTitle(QStringLiteral("bench.tdp"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("bench.tdp - Tavik Diagnostics"));

    window->clearProject();

    EXPECT_TRUE(moduleManager()->modules().empty());
    EXPECT_TRUE(window->projectSettings()->soundEnabled());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tavik Diagnostics"));
}

struct ShortcutCase {
    const char* keys;
    const char* prompt;  // the first question the project manager puts
};

class MainWindowShortcutTest : public MainWindowTest,
                               public ::testing::WithParamInterface<ShortcutCase> {};

// The actions are in no menu; their shortcuts are the only way to them.
TEST_P(MainWindowShortcutTest, ShortcutReachesTheProjectManager) {
    const ShortcutCase& c = GetParam();
    emit moduleManager()->consoleReady();  // creates the project manager
    ASSERT_TRUE(window->appProjects());
    auto prompts = std::make_shared<RecordingPrompts>();
    window->appProjects()->setPrompts(prompts);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    QTest::keySequence(window.get(), QKeySequence(QString::fromLatin1(c.keys)));

    ASSERT_FALSE(prompts->asked.empty()) << c.keys << ": nothing asked";
    EXPECT_EQ(prompts->asked.front(), c.prompt) << c.keys;
}

INSTANTIATE_TEST_SUITE_P(Keys, MainWindowShortcutTest,
                         ::testing::Values(
                             // The default project has never been written, so
                             // it counts as modified: New asks first.
                             ShortcutCase{"Ctrl+N", "askToSave"},
                             ShortcutCase{"Ctrl+O", "openFileName"},
                             // Saving the unnamed default project asks for a name.
                             ShortcutCase{"Ctrl+S", "saveFileName"},
                             ShortcutCase{"Ctrl+Shift+S", "saveFileName"}),
                         [](const ::testing::TestParamInfo<ShortcutCase>& info) {
                             std::string name = info.param.keys;
                             for (char& ch : name)
                                 if (ch == '+') ch = '_';
                             return name;
                         });

}  // namespace
