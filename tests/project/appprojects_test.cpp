// The project manager's life with a user: start-up, saving, the question
// before changes are lost, opening good and bad files, and the recent list.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <functional>
#include <string>
#include <vector>

#include "projecttest.h"
#include "withoutfileaccessoverride.h"

namespace ProjectTests {
namespace {

// Both the save and the open dialog must receive this exact filter as their detail field.
const QString kFilter = "Tavik Diagnostics Project Files (*.tdp)";
// The path is appended to this prefix, and for a refused project also a blank line and the reason.
const QString kLoadError = "There was an error loading the project file:\n";
// Used in place of kLoadError when the chosen path is missing or is a folder.
const QString kNotFound = "Unable to load project. No file was found at: ";

// ---- Start-up ---------------------------------------------------------------

struct StartupCase {
    const char* name;
    const char* storedCurrent;  // "" none, "default", or a name in the documents folder
    const char* fixture;        // copied to the stored current file; null: no file
    // Expected result of loading the file the manager reports as current, and also whether the
    // fake ends up holding modules.
    bool loads;
    // Only named_project_corrupt expects a message; a corrupt default project fails silently.
    bool message;            // the user is told the file could not be loaded
    bool staysOnStoredFile;  // else the manager falls back to the default project
};

class Startup : public ProjectTest, public testing::WithParamInterface<StartupCase> {};

TEST_P(Startup, LoadsTheLastProjectOrFallsBackQuietly) {
    const StartupCase& c = GetParam();
    const std::string stored = c.storedCurrent;
    // An empty storedCurrent leaves path empty, so no setting and no file are written, as on a
    // first run.
    const QString path = stored.empty()        ? QString()
                         : stored == "default" ? defaultPath()
                                               : docs(QString::fromStdString(stored));
    if (!path.isEmpty()) {
        QSettings().setValue("project/current_file", path);
        // Without a fixture the stored setting names a file that does not exist, as in
        // last_project_vanished.
        if (c.fixture) {
            QDir().mkpath(dataDir());
            copyFixture(c.fixture, path);
        }
    }

    AppProjects& manager = createProjects();
    // The data folder must exist after construction even when the test created nothing.
    EXPECT_TRUE(QDir(dataDir()).exists());
    // The test loads the reported current file itself and compares that result with c.loads.
    EXPECT_EQ(manager.loadProjectFile(manager.currentFile()), c.loads);

    // A stored named file that is missing falls back to the default path; for the "default" cases
    // path already equals defaultPath, so both branches agree.
    const QString expectedCurrent = c.staysOnStoredFile ? path : defaultPath();
    EXPECT_EQ(manager.currentFile(), expectedCurrent);
    // A stored "default" counts as unnamed here, so the title is empty and the recent list stays
    // empty.
    const bool named = expectedCurrent != defaultPath();
    EXPECT_EQ(fake.lastTitle(), named ? QFileInfo(path).fileName() : QString());
    EXPECT_EQ(fake.modules.empty(), !c.loads);
    // A named current project heads the list as long as its file is there,
    // even when it could not be read.
    EXPECT_EQ(manager.recentFiles(), named && c.fixture ? QStringList{path} : QStringList());

    const auto shown = criticals();
    // ASSERT stops the test before shown[0] is read when the count differs.
    ASSERT_EQ(shown.size(), c.message ? 1u : 0u);
    if (c.message) {
        EXPECT_EQ(shown[0].title, "Load Failed");
        EXPECT_EQ(shown[0].text, kLoadError + path);
    }
}

// The lambda turns the name field into the test name, so each name must be unique and a valid
// identifier.
INSTANTIATE_TEST_SUITE_P(
    Project, Startup,
    testing::Values(
        StartupCase{"first_run", "", nullptr, false, false, false},
        StartupCase{"last_project_vanished", "site.tdp", nullptr, false, false, false},
        StartupCase{"default_project_corrupt", "default", "corrupt.tdp", false, false, false},
        StartupCase{"default_project", "default", "good.tdp", true, false, true},
        StartupCase{"named_project", "site.tdp", "good.tdp", true, false, true},
        StartupCase{"named_project_corrupt", "site.tdp", "corrupt.tdp", false, true, true}),
    [](const testing::TestParamInfo<StartupCase>& info) { return info.param.name; });

// ---- Saving a project that has no name yet ----------------------------------

enum class SaveEntry { Save, SaveAs, CloseWithPrompt };

struct UnnamedSaveCase {
    const char* name;
    SaveEntry entry;
    // The queued save name is target when true and an empty QString, meaning a cancelled dialog,
    // when false.
    bool named;  // the user gives a name; else cancels the dialog
};

class UnnamedSave : public ProjectTest, public testing::WithParamInterface<UnnamedSaveCase> {};

TEST_P(UnnamedSave, AsksForANameAndKeepsTheDefaultPathWhenCancelled) {
    const UnnamedSaveCase& c = GetParam();
    AppProjects& manager = createProjects();
    fake.modules = goodModules();
    const QString target = docs("site.tdp");
    // Exactly one name is queued, so every variant may open the save dialog only once.
    prompts->saveNames.push_back(c.named ? target : QString());

    // Save and SaveAs give no result here; the initial true is only checked on the close path.
    bool result = true;
    switch (c.entry) {
        case SaveEntry::Save:
            manager.onSave();
            break;
        case SaveEntry::SaveAs:
            manager.onSaveAs();
            break;
        case SaveEntry::CloseWithPrompt:
            // The close path first answers the ask-to-save prompt with Save, which then leads to
            // the same name dialog.
            prompts->saveChoices.push_back(SaveChoice::Save);
            result = manager.saveProjectIfModified(true);
            break;
    }

    // An unnamed project's question carries no file name, unlike the detail checked in the Change
    // cases.
    if (c.entry == SaveEntry::CloseWithPrompt) {
        const auto asked = prompts->callsOf(Kind::AskToSave);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].title, "Save Project");
        EXPECT_EQ(asked[0].text, "The project has been modified.");
        EXPECT_EQ(asked[0].detail, "Do you want to save your changes?");
        // A cancelled name dialog makes saveProjectIfModified return false, so closing does not go
        // on.
        EXPECT_EQ(result, c.named);
    }
    const auto dialogs = prompts->callsOf(Kind::SaveFileName);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Save Project File");
    // The dialog's text field carries the start folder, here the data folder.
    EXPECT_EQ(dialogs[0].text, dataDir());
    EXPECT_EQ(dialogs[0].detail, kFilter);
    EXPECT_EQ(dialogs[0].suffix, "tdp");

    // No variant, not even a plain Save, may write the unnamed project to the default path.
    EXPECT_FALSE(QFile::exists(defaultPath())) << "a project without a name saved by itself";
    EXPECT_TRUE(criticals().empty());
    if (c.named) {
        EXPECT_EQ(manager.currentFile(), target);
        EXPECT_EQ(modulesIn(target), goodModules());
        EXPECT_EQ(fake.lastTitle(), "site.tdp");
        EXPECT_EQ(manager.recentFiles(), QStringList{target});
        // The ASSERT guards back() against an empty signal list.
        ASSERT_FALSE(recentSignals.empty());
        EXPECT_EQ(recentSignals.back(), QStringList{target});
    } else {
        EXPECT_EQ(manager.currentFile(), defaultPath());
        EXPECT_FALSE(QFile::exists(target));
        EXPECT_TRUE(manager.recentFiles().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Project, UnnamedSave,
    testing::Values(UnnamedSaveCase{"save_cancelled", SaveEntry::Save, false},
                    UnnamedSaveCase{"save_named", SaveEntry::Save, true},
                    UnnamedSaveCase{"save_as_cancelled", SaveEntry::SaveAs, false},
                    UnnamedSaveCase{"save_as_named", SaveEntry::SaveAs, true},
                    UnnamedSaveCase{"close_cancelled", SaveEntry::CloseWithPrompt, false},
                    UnnamedSaveCase{"close_named", SaveEntry::CloseWithPrompt, true}),
    [](const testing::TestParamInfo<UnnamedSaveCase>& info) { return info.param.name; });

// Without the prompt the default project is written in place: no dialog, no recent entry, and
// afterwards nothing counts as changed.
TEST_F(ProjectTest, ClosingTheDefaultProjectWithoutPromptSavesItWhereItIs) {
    AppProjects& manager = createProjects();
    fake.modules = goodModules();
    EXPECT_TRUE(manager.saveProjectIfModified(false));
    EXPECT_EQ(modulesIn(defaultPath()), goodModules());
    EXPECT_EQ(manager.currentFile(), defaultPath());
    EXPECT_TRUE(manager.recentFiles().isEmpty());
    EXPECT_FALSE(asksBeforeClosing());
}

// ---- What counts as a change ------------------------------------------------

struct ChangeCase {
    const char* name;
    // Run on the fake save object after good.tdp has been loaded.
    std::function<void(FakeSaveObject&)> change;
    bool modified;
};

class Change : public ProjectTest, public testing::WithParamInterface<ChangeCase> {};

// Being modified is judged against the file's content, not the edit history, so adding then
// removing a module counts as unchanged.
TEST_P(Change, OnlyADifferenceFromTheFileCounts) {
    const ChangeCase& c = GetParam();
    AppProjects& manager = createProjects();
    // copyFixture returns the destination path, which is loaded here.
    ASSERT_TRUE(manager.loadProjectFile(copyFixture("good.tdp", docs("site.tdp"))));
    const QByteArray before = bytesOf(docs("site.tdp"));

    c.change(fake);

    // When modified, exactly one AskToSave call must be recorded, naming the file in quotes.
    EXPECT_EQ(asksBeforeClosing(), c.modified);
    if (c.modified) {
        const auto asked = prompts->callsOf(Kind::AskToSave);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].detail, "Do you want to save your changes to \"site.tdp\"?");
    }
    // Checking for changes must never write to the file.
    EXPECT_EQ(bytesOf(docs("site.tdp")), before);
}

// Added by the Change and Answer cases to make the project differ from its file.
const FakeModule kExtra{"507-KTE", 9, "COM9", "Spare"};

INSTANTIATE_TEST_SUITE_P(
    Project, Change,
    testing::Values(
        ChangeCase{"nothing", [](FakeSaveObject&) {}, false},
        ChangeCase{"module_added", [](FakeSaveObject& f) { f.modules.push_back(kExtra); }, true},
        ChangeCase{"module_added_and_removed",
                   [](FakeSaveObject& f) {
                       // The push and pop leave the list equal to the one that was loaded.
                       f.modules.push_back(kExtra);
                       f.modules.pop_back();
                   },
                   false},
        ChangeCase{"sound_switched_on", [](FakeSaveObject& f) { f.settings.setSoundEnabled(true); },
                   true},
        ChangeCase{"sound_switched_on_and_off",
                   [](FakeSaveObject& f) {
                       // Switching back to the loaded value undoes the change.
                       f.settings.setSoundEnabled(true);
                       f.settings.setSoundEnabled(false);
                   },
                   false},
        ChangeCase{"modules_reordered",
                   [](FakeSaveObject& f) { std::swap(f.modules[0], f.modules[1]); }, true},
        ChangeCase{"name_changed_and_changed_back",
                   [](FakeSaveObject& f) {
                       // The original name is kept so it can be restored after the non-ASCII one.
                       const std::string name = f.modules[0].name;
                       // A non-ASCII name that is later restored must compare as unchanged, while
                       // the non_ascii_name_changed case must still count as a change.
                       f.modules[0].name = "Gerätefach Ω Süd";
                       f.modules[0].name = name;
                   },
                   false},
        ChangeCase{"non_ascii_name_changed",
                   [](FakeSaveObject& f) { f.modules[0].name = "Gerätefach Ω Süd"; }, true}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

// ---- The file ----------------------------------------------------------------

TEST_F(ProjectTest, SavedFileHasTheProjectLayoutAndReadsBackUnchanged) {
    // The saved file must match good.tdp byte for byte, so layout, order and encoding of the
    // writer are pinned by that fixture.
    AppProjects& manager = createProjects();
    fake.modules = goodModules();
    fake.settings.setSoundEnabled(false);
    saveAs(docs("site.tdp"));

    EXPECT_EQ(bytesOf(docs("site.tdp")), bytesOf(fixture("good.tdp")));

    // Clearing the modules and flipping the sound setting before loading proves both come back
    // from the file.
    fake.modules.clear();
    fake.settings.setSoundEnabled(true);
    ASSERT_TRUE(manager.loadProjectFile(docs("site.tdp")));
    EXPECT_EQ(fake.modules, goodModules());
    EXPECT_FALSE(fake.settings.soundEnabled());
}

TEST_F(ProjectTest, SettingsCarryTheProjectToTheNextRun) {
    createProjects();
    fake.modules = goodModules();
    saveAs(docs("site.tdp"));
    // Settings are read only after the manager is destroyed, so the check covers what remains
    // stored once it is gone.
    destroyProjects();

    QSettings settings;
    EXPECT_EQ(settings.value("project/current_file").toString(), docs("site.tdp"));
    EXPECT_EQ(settings.value("project/directory").toString(), dataDir());
    EXPECT_EQ(settings.value("project/recent_files").toStringList(), QStringList{docs("site.tdp")});

    // The modules are cleared so the next manager's load must read them from the file again.
    fake.modules.clear();
    AppProjects& next = createProjects();
    EXPECT_EQ(next.currentFile(), docs("site.tdp"));
    EXPECT_EQ(next.recentFiles(), QStringList{docs("site.tdp")});
    ASSERT_TRUE(next.loadProjectFile(next.currentFile()));
    EXPECT_EQ(fake.modules, goodModules());
}

// ---- Where the dialogs start --------------------------------------------------

struct StartDirectoryCase {
    const char* name;
    // @data and @docs are replaced by resolve; null means nothing is stored.
    const char* stored;  // under the test's folder; "@data" stands for the data folder
    const char* expected;
};

class StartDirectory : public ProjectTest,
                       public testing::WithParamInterface<StartDirectoryCase> {};

TEST_P(StartDirectory, DialogsStartInTheRememberedFolderButNotInsideTheDataFolder) {
    const StartDirectoryCase& c = GetParam();
    const auto resolve = [this](const char* spelled) {
        QString path = QString::fromUtf8(spelled);
        path.replace("@data", dataDir());
        path.replace("@docs", docs(QString()).chopped(1));
        return path;
    };
    if (c.stored) QSettings().setValue("project/directory", resolve(c.stored));
    AppProjects& manager = createProjects();
    // Both dialogs are cancelled with empty names, so neither saves nor opens anything.
    prompts->saveNames.push_back(QString());
    prompts->openNames.push_back(QString());

    manager.onSaveAs();
    manager.onOpenProject();

    const QString expected = resolve(c.expected);
    // Only the two dialogs are recorded: the save dialog first, then the one titled Open Project
    // File.
    ASSERT_EQ(prompts->calls.size(), 2u);
    for (const auto& call : prompts->calls) {
        EXPECT_EQ(call.text, expected);
        EXPECT_EQ(call.detail, kFilter);
    }
    EXPECT_EQ(prompts->calls[1].title, "Open Project File");
    // Cancelling both dialogs leaves the default project current.
    EXPECT_EQ(manager.currentFile(), defaultPath());
}

// inside_data_folder shows that a remembered folder below the data folder is replaced by the data
// folder itself.
INSTANTIATE_TEST_SUITE_P(
    Project, StartDirectory,
    testing::Values(StartDirectoryCase{"nothing_stored", nullptr, "@data"},
                    StartDirectoryCase{"documents", "@docs/sites", "@docs/sites"},
                    StartDirectoryCase{"inside_data_folder", "@data/backups", "@data"}),
    [](const testing::TestParamInfo<StartDirectoryCase>& info) { return info.param.name; });

// ---- The recent list ---------------------------------------------------------

struct StoredRecentCase {
    const char* name;
    const char* current;  // a name in the documents folder, or "default"
    std::vector<const char*> stored;
    // Stored entries not listed here point at files that do not exist.
    std::vector<const char*> files;  // project files that exist
    std::vector<const char*> expected;
};

class StoredRecent : public ProjectTest, public testing::WithParamInterface<StoredRecentCase> {
public:
    // "default" maps to the default project path; every other name lives in the documents folder.
    QString resolve(const std::string& name) {
        if (name == "default") return defaultPath();
        return docs(QString::fromStdString(name));
    }
    QStringList resolveAll(const std::vector<const char*>& names) {
        QStringList paths;
        for (const char* name : names) paths << resolve(name);
        return paths;
    }
};

TEST_P(StoredRecent, HoldsOnlyExistingNamedProjectsOnceEachCurrentFirstAtMostFive) {
    const StoredRecentCase& c = GetParam();
    QDir().mkpath(dataDir());
    // folder.tdp is a directory, so the folder_not_a_project case has a path that exists but is
    // not a project file.
    QDir().mkpath(docs("folder.tdp"));
    // Every existing file gets the content of good.tdp.
    for (const char* name : c.files) copyFixture("good.tdp", resolve(name));
    QSettings().setValue("project/current_file", resolve(c.current));
    QSettings().setValue("project/recent_files", resolveAll(c.stored));

    AppProjects& manager = createProjects();

    EXPECT_EQ(manager.recentFiles(), resolveAll(c.expected));
}

// In duplicates_dropped, "./b.tdp" names the same file as b.tdp and must be dropped; in
// current_beyond_five_comes_first, f moves to the front and the list is then cut to five, so e is
// dropped.
INSTANTIATE_TEST_SUITE_P(
    Project, StoredRecent,
    testing::Values(
        StoredRecentCase{"current_first",
                         "c.tdp",
                         {"a.tdp", "b.tdp", "c.tdp"},
                         {"a.tdp", "b.tdp", "c.tdp"},
                         {"c.tdp", "a.tdp", "b.tdp"}},
        StoredRecentCase{"vanished_dropped",
                         "default",
                         {"a.tdp", "gone.tdp", "b.tdp"},
                         {"a.tdp", "b.tdp"},
                         {"a.tdp", "b.tdp"}},
        StoredRecentCase{"duplicates_dropped",
                         "default",
                         {"a.tdp", "b.tdp", "a.tdp", "./b.tdp"},
                         {"a.tdp", "b.tdp"},
                         {"a.tdp", "b.tdp"}},
        StoredRecentCase{"default_never_listed",
                         "default",
                         {"default", "a.tdp"},
                         {"default", "a.tdp"},
                         {"a.tdp"}},
        StoredRecentCase{
            "folder_not_a_project", "default", {"folder.tdp", "a.tdp"}, {"a.tdp"}, {"a.tdp"}},
        StoredRecentCase{"at_most_five",
                         "default",
                         {"a.tdp", "b.tdp", "c.tdp", "d.tdp", "e.tdp", "f.tdp", "g.tdp"},
                         {"a.tdp", "b.tdp", "c.tdp", "d.tdp", "e.tdp", "f.tdp", "g.tdp"},
                         {"a.tdp", "b.tdp", "c.tdp", "d.tdp", "e.tdp"}},
        StoredRecentCase{"current_beyond_five_comes_first",
                         "f.tdp",
                         {"a.tdp", "b.tdp", "c.tdp", "d.tdp", "e.tdp", "f.tdp"},
                         {"a.tdp", "b.tdp", "c.tdp", "d.tdp", "e.tdp", "f.tdp"},
                         {"f.tdp", "a.tdp", "b.tdp", "c.tdp", "d.tdp"}},
        StoredRecentCase{"current_vanished", "gone.tdp", {"a.tdp"}, {"a.tdp"}, {"a.tdp"}}),
    [](const testing::TestParamInfo<StoredRecentCase>& info) { return info.param.name; });

TEST_F(ProjectTest, RecentListFollowsSavesOpensAndVanishedFiles) {
    AppProjects& manager = createProjects();
    fake.modules = goodModules();
    QStringList saved;
    // Each saveAs puts its file at the front, so after six saves the list holds p6 to p2 and p1
    // has been pushed out.
    for (const char* name : {"p1.tdp", "p2.tdp", "p3.tdp", "p4.tdp", "p5.tdp", "p6.tdp"}) {
        saveAs(docs(name));
        saved.prepend(docs(name));
    }
    EXPECT_EQ(manager.recentFiles(), saved.mid(0, 5));

    // After p4 is deleted and p2 reopened, p2 moves to the front and p4 is dropped, leaving four
    // entries; p1 does not come back.
    QFile::remove(docs("p4.tdp"));
    manager.onLoadProject(docs("p2.tdp"));
    const QStringList afterOpen{docs("p2.tdp"), docs("p6.tdp"), docs("p5.tdp"), docs("p3.tdp")};
    EXPECT_EQ(manager.recentFiles(), afterOpen);

    // Starting a new project changes neither the list nor the last list signalled.
    manager.onNewProject();
    EXPECT_EQ(manager.currentFile(), defaultPath());
    EXPECT_EQ(manager.recentFiles(), afterOpen);
    EXPECT_EQ(recentSignals.back(), afterOpen);
    EXPECT_TRUE(criticals().empty());
}

// ---- Files that cannot be opened --------------------------------------------

// The user works on current.tdp, with other.tdp also in the recent list,
// and tries to open something else.
class OpenFixture : public ProjectTest {
public:
    // Loads other.tdp from old.tdp first, then current.tdp from good.tdp, so the recent list shows
    // current before other; an ASSERT here returns only from this helper.
    void openCurrentProject() {
        AppProjects& manager = createProjects();
        ASSERT_TRUE(manager.loadProjectFile(copyFixture("old.tdp", docs("other.tdp"))));
        ASSERT_TRUE(manager.loadProjectFile(copyFixture("good.tdp", docs("current.tdp"))));
        ASSERT_EQ(manager.recentFiles(), (QStringList{docs("current.tdp"), docs("other.tdp")}));
        ASSERT_FALSE(fake.settings.soundEnabled());
        // The saved bytes later prove that nothing wrote to current.tdp.
        currentBytes = bytesOf(docs("current.tdp"));
    }

    // The current project, its file and its place are all as they were.
    void expectCurrentProjectKept() {
        EXPECT_EQ(projects->currentFile(), docs("current.tdp"));
        EXPECT_EQ(fake.modules, goodModules());
        EXPECT_FALSE(fake.settings.soundEnabled());
        EXPECT_EQ(fake.lastTitle(), "current.tdp");
        EXPECT_EQ(bytesOf(docs("current.tdp")), currentBytes);
    }

    // Exactly one critical message, titled Load Failed, with the given text.
    void expectOneMessage(const QString& text) {
        const auto shown = criticals();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, "Load Failed");
        EXPECT_EQ(shown[0].text, text);
    }

    QByteArray currentBytes;
};

enum class BadFile { Fixture, Empty, Folder, Missing };

struct BadFileCase {
    const char* name;
    BadFile kind;
    const char* fixture;
    // Folders and missing paths report kNotFound, while empty or damaged files report kLoadError.
    bool notFound;  // reported as missing rather than as unloadable
};

class OpenBadFile : public OpenFixture, public testing::WithParamInterface<BadFileCase> {};

TEST_P(OpenBadFile, ShowsTheLoadErrorAndKeepsTheProjectAndTheRecentList) {
    const BadFileCase& c = GetParam();
    openCurrentProject();
    const QString bad = docs("bad.tdp");
    // Each kind leaves something different at bad.tdp; Missing leaves nothing there at all.
    switch (c.kind) {
        case BadFile::Fixture:
            copyFixture(c.fixture, bad);
            break;
        case BadFile::Empty:
            writeBytes(bad, QByteArray());
            break;
        case BadFile::Folder:
            QDir().mkpath(bad);
            break;
        case BadFile::Missing:
            break;
    }
    prompts->openNames.push_back(bad);

    projects->onOpenProject();

    expectOneMessage((c.notFound ? kNotFound : kLoadError) + bad);
    expectCurrentProjectKept();
    // A new file that fails to open is not added to the recent list.
    EXPECT_EQ(projects->recentFiles(), (QStringList{docs("current.tdp"), docs("other.tdp")}));
}

INSTANTIATE_TEST_SUITE_P(
    Project, OpenBadFile,
    testing::Values(BadFileCase{"truncated", BadFile::Fixture, "corrupt.tdp", false},
                    BadFileCase{"malformed", BadFile::Fixture, "malformed.tdp", false},
                    BadFileCase{"no_project_element", BadFile::Fixture, "foreign.tdp", false},
                    BadFileCase{"content_rejected", BadFile::Fixture, "rejected.tdp", false},
                    BadFileCase{"binary", BadFile::Fixture, "binary.tdp", false},
                    BadFileCase{"empty", BadFile::Empty, nullptr, false},
                    BadFileCase{"folder", BadFile::Folder, nullptr, true},
                    BadFileCase{"missing", BadFile::Missing, nullptr, true}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return info.param.name; });

// The save object's check comes before it replaces anything: a project it
// refuses is never read, and the user learns why.
TEST_F(OpenFixture, ProjectTheSaveObjectRefusesIsNeverReadAndTheReasonIsShown) {
    openCurrentProject();
    const QString other = copyFixture("good.tdp", docs("refused.tdp"));
    // An unchanged read count after opening proves the refused file's content was never read.
    const int readsBefore = fake.reads;
    fake.rejectReason = "Module 1 has no valid id.";
    prompts->openNames.push_back(other);

    projects->onOpenProject();

    EXPECT_EQ(fake.reads, readsBefore);
    // The message joins the load error, a blank line and the reason set on the fake.
    expectOneMessage(kLoadError + other + "\n\nModule 1 has no valid id.");
    expectCurrentProjectKept();
    // The refused open leaves nothing that counts as a change.
    EXPECT_FALSE(asksBeforeClosing());
}

TEST_F(OpenFixture, UnreadableFileShowsTheLoadErrorAndKeepsTheProject) {
    openCurrentProject();
    const QString bad = copyFixture("good.tdp", docs("locked.tdp"));
    // Empty permissions leave the file unreadable, which the guard below makes count even for
    // root.
    ASSERT_TRUE(QFile::setPermissions(bad, QFileDevice::Permissions()));

    {
        // As root, the mode only counts without the override.
        testsupport::WithoutFileAccessOverride modesApply;
        ASSERT_FALSE(modesApply.failed());
        // The load runs while modesApply is still in scope.
        projects->onLoadProject(bad);
    }

    expectOneMessage(kLoadError + bad);
    expectCurrentProjectKept();
    EXPECT_EQ(projects->recentFiles(), (QStringList{docs("current.tdp"), docs("other.tdp")}));
}

enum class Damage { Corrupted, Deleted };

struct RecentDamageCase {
    const char* name;
    Damage damage;
    bool notFound;
};

class OpenDamagedRecent : public OpenFixture,
                          public testing::WithParamInterface<RecentDamageCase> {};

// A recent entry that fails to load is dropped, and the shorter list is signalled; a new file that
// fails is never added at all.
TEST_P(OpenDamagedRecent, ShowsTheErrorAndDropsTheEntry) {
    const RecentDamageCase& c = GetParam();
    openCurrentProject();
    const QString other = docs("other.tdp");
    if (c.damage == Damage::Corrupted) {
        // The path still exists but now holds corrupt content, so it is reported as unloadable
        // rather than as missing.
        copyFixture("corrupt.tdp", other);
    } else {
        QFile::remove(other);
    }

    projects->onLoadProject(other);

    expectOneMessage((c.notFound ? kNotFound : kLoadError) + other);
    expectCurrentProjectKept();
    EXPECT_EQ(projects->recentFiles(), QStringList{docs("current.tdp")});
    ASSERT_FALSE(recentSignals.empty());
    EXPECT_EQ(recentSignals.back(), QStringList{docs("current.tdp")});
}

INSTANTIATE_TEST_SUITE_P(Project, OpenDamagedRecent,
                         testing::Values(RecentDamageCase{"corrupted", Damage::Corrupted, false},
                                         RecentDamageCase{"deleted", Damage::Deleted, true}),
                         [](const testing::TestParamInfo<RecentDamageCase>& info) {
                             return info.param.name;
                         });

// The missing default project produces no prompt or message and leaves the modules untouched.
TEST_F(ProjectTest, OpeningTheMissingDefaultProjectDoesNothing) {
    AppProjects& manager = createProjects();
    fake.modules = goodModules();
    manager.onLoadProject(defaultPath());
    EXPECT_TRUE(prompts->calls.empty());
    EXPECT_EQ(fake.modules, goodModules());
    EXPECT_EQ(manager.currentFile(), defaultPath());
}

// ---- The sound preference across projects -----------------------------------

TEST_F(ProjectTest, ProjectWithoutSettingsKeepsTheSoundPreferenceUntilANewProject) {
    AppProjects& manager = createProjects();
    ASSERT_TRUE(manager.loadProjectFile(copyFixture("good.tdp", docs("site.tdp"))));
    ASSERT_FALSE(fake.settings.soundEnabled());

    // Loading old.tdp keeps the sound setting at false rather than resetting it.
    manager.onLoadProject(copyFixture("old.tdp", docs("old.tdp")));
    EXPECT_EQ(manager.currentFile(), docs("old.tdp"));
    EXPECT_EQ(fake.modules, oldModules());
    EXPECT_FALSE(fake.settings.soundEnabled());

    // The file lacks the settings the project would now write: a change.
    prompts->saveChoices.push_back(SaveChoice::Discard);
    // Only a new project with the changes discarded sets sound back on and signals newProject
    // once.
    manager.onNewProject();
    EXPECT_TRUE(fake.settings.soundEnabled());
    EXPECT_EQ(newProjectSignals, 1);
}

// ---- The answer to "save your changes?" -------------------------------------

enum class Action { New, Open };

struct AnswerCase {
    const char* name;
    Action action;
    SaveChoice answer;
    bool proceeds;
    bool saves;
};

class Answer : public OpenFixture, public testing::WithParamInterface<AnswerCase> {};

TEST_P(Answer, DecidesWhetherTheProjectIsSavedAndTheActionGoesOn) {
    const AnswerCase& c = GetParam();
    openCurrentProject();
    // kExtra makes the project differ from current.tdp, and changed records the expected unsaved
    // state.
    fake.modules.push_back(kExtra);
    std::vector<FakeModule> changed = fake.modules;
    prompts->saveChoices.push_back(c.answer);

    if (c.action == Action::New) {
        projects->onNewProject();
    } else {
        prompts->openNames.push_back(docs("other.tdp"));
        projects->onOpenProject();
    }

    const auto asked = prompts->callsOf(Kind::AskToSave);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].detail, "Do you want to save your changes to \"current.tdp\"?");
    EXPECT_TRUE(criticals().empty());

    // Save writes the changed modules to current.tdp; Discard and Cancel leave its bytes as they
    // were.
    if (c.saves) {
        EXPECT_EQ(modulesIn(docs("current.tdp")), changed);
    } else {
        EXPECT_EQ(bytesOf(docs("current.tdp")), currentBytes);
    }

    // On Cancel the manager stays on current.tdp with the unsaved modules and signals no new
    // project.
    if (!c.proceeds) {
        EXPECT_EQ(projects->currentFile(), docs("current.tdp"));
        EXPECT_EQ(fake.modules, changed);
        EXPECT_EQ(newProjectSignals, 0);
    } else if (c.action == Action::New) {
        EXPECT_EQ(projects->currentFile(), defaultPath());
        EXPECT_TRUE(fake.modules.empty());
        EXPECT_EQ(fake.lastTitle(), QString());
        EXPECT_EQ(newProjectSignals, 1);
    } else {
        EXPECT_EQ(projects->currentFile(), docs("other.tdp"));
        EXPECT_EQ(fake.modules, oldModules());
        EXPECT_EQ(fake.lastTitle(), "other.tdp");
    }
}

// Each action is crossed with each answer; only Cancel stops the action, and only Save writes the
// file.
INSTANTIATE_TEST_SUITE_P(
    Project, Answer,
    testing::Values(AnswerCase{"new_save", Action::New, SaveChoice::Save, true, true},
                    AnswerCase{"new_discard", Action::New, SaveChoice::Discard, true, false},
                    AnswerCase{"new_cancel", Action::New, SaveChoice::Cancel, false, false},
                    AnswerCase{"open_save", Action::Open, SaveChoice::Save, true, true},
                    AnswerCase{"open_discard", Action::Open, SaveChoice::Discard, true, false},
                    AnswerCase{"open_cancel", Action::Open, SaveChoice::Cancel, false, false}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return info.param.name; });

}  // namespace
}  // namespace ProjectTests
