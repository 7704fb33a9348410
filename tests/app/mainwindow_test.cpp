// The main window as the project manager sees it (the project tree it
// writes and reads), its size limits and its keyboard shortcuts. No console
// runs: modules are announced to the manager as the console would.

#include "app/mainwindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <boost/version.hpp>
#include <deque>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/aboutbox.h"
#include "app/helpmanual.h"
#include "console/consoletypes.h"
#include "messageboxes.h"
#include "modules/modulemanager.h"
#include "project/appprojects.h"
#include "project/iprojectprompts.h"
#include "project/projectsettings.h"
#include "withoutfileaccessoverride.h"

namespace {

using boost::property_tree::ptree;

// Parses the text the way a project file is read. Malformed XML makes read_xml throw, so each
// case's XML must be well formed even when its project content is wrong.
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
    // Discard lets a question about unsaved changes pass without writing anything. The question is
    // still recorded, so a case can see that it was put.
    SaveChoice askToSave(const QString&, const QString&, const QString&) override {
        asked.push_back("askToSave");
        return SaveChoice::Discard;
    }
    // An empty name stands for a cancelled dialog, so no save or open follows.
    QString saveFileName(const QString&, const QString&, const QString&, const QString&) override {
        asked.push_back("saveFileName");
        return {};
    }
    QString openFileName(const QString&, const QString&, const QString&) override {
        asked.push_back("openFileName");
        return {};
    }
    void critical(const QString&, const QString&) override { asked.push_back("critical"); }
    // Answers come from closeAnswers in order. Each text shown is kept, so a case can check the
    // reason the dialog gave.
    bool askCloseWithoutSaving(const QString&, const QString& text, const QString&) override {
        asked.push_back("askCloseWithoutSaving");
        closeTexts.push_back(text);
        if (closeAnswers.empty()) return false;
        const bool close = closeAnswers.front();
        closeAnswers.pop_front();
        return close;
    }

    std::deque<bool> closeAnswers;  // to "close without saving?"; none: Cancel
    std::vector<QString> closeTexts;

    // The names of the questions in the order they were put. Cases compare the first entry or the
    // whole list.
    std::vector<std::string> asked;
};

class MainWindowTest : public ::testing::Test {
protected:
    // Clearing the data folder means no default project or remembered file from an earlier case is
    // found. The manager is installed before the window is created and init runs.
    void SetUp() override {
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        // No descriptor file in there: the built-in module types.
        setModuleManager(std::make_shared<ModuleManager>(descriptorDir.path()));
        setMainWindow(std::make_shared<MainWindow>(nullptr));
        window = mainWindow();
        window->init();
    }

    // Clears in reverse order of SetUp: the window first, then the manager's modules are removed
    // while the manager is still installed, then the manager itself.
    void TearDown() override {
        window.reset();
        setMainWindow(nullptr);
        moduleManager()->removeAllModules();
        setModuleManager(nullptr);
    }

    // The console's answer to an add-device request.
    void announceModule(int deviceId, int deviceType) {
        // Builds the device-added message the console would send and passes it as raw bytes with
        // its size. The id is narrowed to the message's unsigned 32-bit field.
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

    // The caller supplies the project node, and writeProject fills it. With id 5 and type 4 the
    // tree gets project.modules.module.type 4 and id 5, and the sound setting is written as the
    // text "false".
    ptree tree;
    tree.add_child("project", ptree());
    ASSERT_TRUE(window->writeProject(tree));

    EXPECT_EQ(tree.get<int>("project.modules.module.type"), 4);
    EXPECT_EQ(tree.get<int>("project.modules.module.id"), 5);
    EXPECT_EQ(tree.get<std::string>("project.project_settings.sound"), "false");
    // count only looks at direct children, so 1 shows that no second top-level project node was
    // added.
    EXPECT_EQ(tree.count("project"), 1u) << "the given project node is filled, not a second one";
}

// deviceRequests is the number of setProperty signals the manager emits during the read. Each
// accepted case names one module and expects one request.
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
    // One module is in use before the read, so both outcomes can be checked: an accepted read
    // removes it, and a refused read keeps it along with its selection and title.
    announceModule(1, 4);  // the project in use before the read
    ASSERT_EQ(moduleManager()->modules().size(), 1u);
    // The spy is created after the announce, so it counts only what the read emits.
    QSignalSpy requests(moduleManager().get(), &ModuleManager::setProperty);

    const ModuleBasePtr inUse = moduleManager()->modules().front();
    // The title becomes the file name followed by the application name. Refused reads must leave
    // it that way.
    window->setProjectTitle(QStringLiteral("site.tdp"));

    const bool accepted = window->readProject(parseXml(c.xml));

    EXPECT_EQ(accepted, c.accepted) << c.name;
    EXPECT_EQ(window->projectSettings()->soundEnabled(), c.soundAfter) << c.name;
    EXPECT_EQ(requests.count(), c.deviceRequests) << c.name;
    if (c.accepted) {
        // No console runs, so the requested modules never arrive. An accepted read therefore
        // leaves the list empty, which shows the old module was removed.
        EXPECT_TRUE(moduleManager()->modules().empty())
            << c.name << ": the modules of the project in use are removed";
    } else {
        // A file that fails leaves the project in use exactly as it was.
        EXPECT_EQ(moduleManager()->modules(), std::list<ModuleBasePtr>{inUse}) << c.name;
        EXPECT_EQ(moduleManager()->selectedModule(), inUse) << c.name;
        EXPECT_EQ(window->windowTitle(), QStringLiteral("site.tdp - Tavik Diagnostics")) << c.name;
    }
}

// Only the first two cases are accepted, and a missing settings node keeps the sound default of
// true. Every refused case leaves sound true and sends no request: a second module without an id,
// an unknown type or a baud rate of 0 stops the read before anything changes.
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
                 false, true, 0},
        ReadCase{"second module without id",
                 "<project><modules><module><type>4</type><id>0</id></module>"
                 "<module><type>3</type></module></modules>"
                 "<project_settings><sound>false</sound></project_settings></project>",
                 false, true, 0},
        ReadCase{"only unknown types",
                 "<project><modules><module><type>9</type><id>0</id></module></modules>"
                 "<project_settings><sound>false</sound></project_settings></project>",
                 false, true, 0},
        ReadCase{"baud rate 0",
                 "<project><modules><module><type>4</type><id>0</id><settings><port>COM7</port>"
                 "<baudrate>0</baudrate></settings></module></modules></project>",
                 false, true, 0}),
    [](const ::testing::TestParamInfo<ReadCase>& info) {
        // Test names may hold only letters, digits and underscores, so every other character
        // becomes '_'. For example, "baud rate 0" becomes "baud_rate_0".
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// The window is shown and then asked for a size below its minimum. Qt keeps a widget at or above
// its minimum size, so the width stays at least 960 and the height at least 540.
TEST_F(MainWindowTest, NeverSmallerThanTheMinimum) {
    window->show();
    window->resize(640, 400);
    EXPECT_GE(window->width(), 960);
    EXPECT_GE(window->height(), 540);
}

// Clearing removes the modules, restores the sound default of true, and drops the file name from
// the title.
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
    // The recording prompts replace the real dialogs. A shortcut's first question is recorded
    // instead of opening a modal box that would block the run.
    auto prompts = std::make_shared<RecordingPrompts>();
    window->appProjects()->setPrompts(prompts);
    window->show();
    window->activateWindow();
    // Window shortcuts only fire in the active window. Without this wait the key sequence could be
    // lost.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    // The keys are handled before keySequence returns, so the question is already recorded. The
    // Discard and cancel answers keep any file from being written or opened.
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
                             // '+' may not appear in a test name, so "Ctrl+Shift+S" becomes
                             // "Ctrl_Shift_S".
                             std::string name = info.param.keys;
                             for (char& ch : name)
                                 if (ch == '+') ch = '_';
                             return name;
                         });

}  // namespace

namespace {

// ---- What the keyboard and the settings menu reach ---------------------------

TEST_F(MainWindowTest, HelpAddModulesAndExitAnswerTheirKeys) {
    emit moduleManager()->consoleReady();  // the project manager, a fresh project
    auto prompts = std::make_shared<RecordingPrompts>();
    window->appProjects()->setPrompts(prompts);
    std::vector<QUrl> opened;
    // The opener is replaced, so F1 can never start a real viewer. Any URL it is asked to open is
    // recorded.
    window->setUrlOpener([&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    // F1: the build tree holds no manual beside this test, and says so.
    const auto help =
        apptest::answerBoxes([&] { QTest::keySequence(window.get(), QKeySequence("F1")); });
    ASSERT_EQ(help.size(), 1u);
    EXPECT_EQ(help[0].title, "Help Manual");
    EXPECT_EQ(help[0].text, "The help manual 0000-MAN-00001.pdf is not installed.");
    // No manual file exists, so nothing was handed to the opener.
    EXPECT_TRUE(opened.empty());

    // Ctrl+M: the add-module dialog. (No window manager gives the window
    // its focus back after the box.)
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keySequence(window.get(), QKeySequence("Ctrl+M"));
    QWidget* dialog = nullptr;
    // The dialog is found by title among the visible top-level widgets. A dialog is a top-level
    // window even when the main window is its parent.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowTitle() == "Add Module(s)") dialog = top;
    ASSERT_NE(dialog, nullptr) << "no add-module dialog";
    dialog->close();
    // QTRY_VERIFY keeps processing events until no child named AddModuleDialog remains. The closed
    // dialog must actually be destroyed, not just hidden, before the next key is sent.
    QTRY_VERIFY(window->findChildren<QWidget*>("AddModuleDialog").isEmpty());

    // Ctrl+Q: the window's close, with the default project saved first.
    ASSERT_TRUE(window->isVisible());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The data folder is writable here, so Ctrl+Q saves the default project without a question and
    // then closes the window.
    QTest::keySequence(window.get(), QKeySequence("Ctrl+Q"));
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(QFileInfo::exists(window->appProjects()->defaultProjectPath()));
    EXPECT_TRUE(prompts->asked.empty());
}

// The default project lives in the data folder; when that takes no file,
// closing asks whether to close without saving, and Cancel keeps the
// window: it never ends in a close that cannot happen.
TEST_F(MainWindowTest, ClosingWithAReadOnlyDataFolderAsksAndClosesWithoutSaving) {
    emit moduleManager()->consoleReady();
    auto prompts = std::make_shared<RecordingPrompts>();
    // The first close question gets Cancel and the second gets close, in that order.
    prompts->closeAnswers = {false, true};
    window->appProjects()->setPrompts(prompts);
    const QString folder = QFileInfo(window->appProjects()->defaultProjectPath()).absolutePath();
    // Leaves the owner only read and execute rights on the folder, so the default project cannot
    // be written there.
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    window->show();
    {
        // Both close attempts run only while modesApply is alive. If failed() reports true, the
        // case stops before any close.
        testsupport::WithoutFileAccessOverride modesApply;
        ASSERT_FALSE(modesApply.failed());
        EXPECT_FALSE(window->close()) << "Cancel keeps the window";
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->close()) << "close without saving";
    }
    // Write rights are restored so the folder can be removed again, as SetUp does for the next
    // case.
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(prompts->asked,
              (std::vector<std::string>{"askCloseWithoutSaving", "askCloseWithoutSaving"}));
    ASSERT_EQ(prompts->closeTexts.size(), 2u);
    // The dialog's text ends with the system's error message after a blank line. Here that message
    // is "Permission denied".
    EXPECT_TRUE(prompts->closeTexts[0].endsWith("\n\nPermission denied"))
        << prompts->closeTexts[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(window->appProjects()->defaultProjectPath()));
}

// A last project that cannot be read is reported once; the fresh project
// that replaces it is the default project, so Ctrl+S asks for a name and
// the unreadable file is never written.
TEST_F(MainWindowTest, UnreadableLastProjectLendsTheFreshProjectNoName) {
    // Writes a project file cut off partway, with its tags never closed, so reading it must fail.
    QTemporaryDir docs;
    const QString site = docs.filePath("site.tdp");
    {
        QFile file(site);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\"?>\n<project><modules><module><type>4</type>");
    }
    // The bytes are read back now, so the end of the case can show the file was never rewritten.
    const QByteArray bytes = [&] {
        QFile file(site);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    // The remembered last project points at the broken file. Settings go to the temporary folder
    // set up in main.
    QSettings().setValue("project/current_file", site);
    QSignalSpy requests(moduleManager().get(), &ModuleManager::setProperty);

    // consoleReady loads the remembered project. Its failure must show exactly one "Load Failed"
    // box.
    const auto shown = apptest::answerBoxes([] { emit moduleManager()->consoleReady(); });
    // The setting is removed right away, so no later case tries to load this file.
    QSettings().remove("project");

    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Load Failed");
    EXPECT_EQ(shown[0].text, "There was an error loading the project file:\n" + site);
    const auto projects = window->appProjects();
    EXPECT_TRUE(projects->isDefaultProject());
    EXPECT_EQ(window->windowTitle(), "Tavik Diagnostics");
    EXPECT_EQ(requests.count(), 1) << "one fresh 507-KTE";

    auto prompts = std::make_shared<RecordingPrompts>();
    projects->setPrompts(prompts);
    // The fresh project is the default one, so saving asks for a name. The cancelled dialog means
    // nothing is written, and the broken file keeps its bytes.
    projects->onSave();
    EXPECT_EQ(prompts->asked, std::vector<std::string>{"saveFileName"});
    QFile file(site);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
}

// The modules keep their announce order, indices 0, 1 and 2.
TEST_F(MainWindowTest, RemovingTheShownModuleShowsItsNeighbourAndKeepsTheLast) {
    announceModule(0, 4);
    announceModule(1, 4);
    announceModule(2, 3);
    const std::vector<ModuleBasePtr> modules(moduleManager()->modules().begin(),
                                             moduleManager()->modules().end());
    struct Step {
        int select;  // index into modules
        bool removed;
        int shownAfter;
    };
    // Removing index 1 shows the next module, index 2. Removing index 2, now the last, shows the
    // one before it, index 0. When only index 0 is left, removal is refused and it stays selected.
    const Step steps[] = {{1, true, 2}, {2, true, 0}, {0, false, 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.select);
        moduleManager()->SelectModule(modules[step.select]);
        EXPECT_EQ(window->removeSelectedModule(), step.removed);
        EXPECT_EQ(moduleManager()->selectedModule(), modules[step.shownAfter]);
    }
    EXPECT_EQ(moduleManager()->modules(), std::list<ModuleBasePtr>{modules[0]});
}

TEST(AboutBox, NamesVersionBuildQtBoostAndTheLicencesOfWhatItCarries) {
    const QString text = aboutText();
    const QRegularExpression date("^\\d{4}-\\d{2}-\\d{2}$");
    // The build date must look like YYYY-MM-DD, digits only.
    EXPECT_TRUE(date.match(buildDate()).hasMatch()) << buildDate().toStdString();
    // BOOST_VERSION packs the version as major times 100000 plus minor times 100 plus patch.
    // Dividing by 100000, taking /100 modulo 1000, and taking modulo 100 rebuild the dotted form.
    // The last four parts name bundled libraries and their licences.
    for (const QString& part :
         {QStringLiteral("Tavik Diagnostics " TAVIK_VERSION), "Build date:</td><td>" + buildDate(),
          QString::fromLatin1(qVersion()),
          QStringLiteral("Boost:</td><td>%1.%2.%3")
              .arg(BOOST_VERSION / 100000)
              .arg(BOOST_VERSION / 100 % 1000)
              .arg(BOOST_VERSION % 100),
          QStringLiteral("Font Awesome 4.7"), QStringLiteral("SIL Open Font License 1.1"),
          QStringLiteral("uPlot 1.6"), QStringLiteral("MIT (Expat) License")}) {
        EXPECT_TRUE(text.contains(part)) << part.toStdString() << " not in " << text.toStdString();
    }
}

// The manual goes to the desktop's handler; where none starts, the user
// learns where the file is.
TEST(HelpManual, OpensWithTheDesktopOrSaysWhereTheManualIs) {
    // The manual goes in help/ below a temporary folder, and that folder is passed as the
    // program's folder.
    QTemporaryDir bin;
    const QString manual = bin.filePath("help/0000-MAN-00001.pdf");
    ASSERT_TRUE(QDir().mkpath(bin.filePath("help")));
    {
        QFile file(manual);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
    }
    // The same call is made twice: once with an opener that reports a started handler, once with
    // one that reports none.
    for (const bool handler : {true, false}) {
        SCOPED_TRACE(handler);
        std::vector<QUrl> asked;
        bool opened = false;
        const auto shown = apptest::answerBoxes([&] {
            opened = openHelpManual(
                nullptr,
                [&](const QUrl& url) {
                    asked.push_back(url);
                    return handler;
                },
                bin.path());
        });
        // The result follows the opener. When it fails, one box says no PDF program was found, and
        // its informative text gives the manual's path.
        EXPECT_EQ(opened, handler);
        EXPECT_EQ(asked, std::vector<QUrl>{QUrl::fromLocalFile(manual)});
        ASSERT_EQ(shown.size(), handler ? 0u : 1u);
        if (!handler) {
            EXPECT_EQ(shown[0].text, "No program to show PDF files was found.");
            EXPECT_TRUE(shown[0].informative.contains(manual))
                << shown[0].informative.toStdString();
        }
    }
}

}  // namespace
