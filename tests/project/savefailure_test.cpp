// Saves that fail: the user is told why in the system's own words, the old
// file keeps every byte, no temporary file is left behind, and the project
// stays modified so that the next close asks again.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <deque>
#include <functional>
#include <memory>

#include "projecttest.h"
#include "withoutfileaccessoverride.h"

namespace ProjectTests {
namespace {

// Lowers the largest file this process may write, so that the next save
// fails midway through its content whoever runs the test, root
// included. The signal the kernel sends on top of the error would end the
// process; it is ignored while the limit holds.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    sighandler_t previousHandler_ = SIG_DFL;
};

// The user works on current.tdp and changes it; the change is larger than
// the file.
class SaveFailure : public ProjectTest {
public:
    void openAndChangeProject() {
        AppProjects& manager = createProjects();
        ASSERT_TRUE(manager.loadProjectFile(copyFixture("good.tdp", docs("current.tdp"))));
        oldBytes = bytesOf(docs("current.tdp"));
        oldEntries = entriesOf(docs(QString()));
        for (int id = 10; id < 40; ++id) fake.modules.push_back({"517-QLM", id, "COM5", "Added"});
    }

    void expectFailureReported(const QString& target, const QString& reason) {
        const auto shown = criticals();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, "Save Failed");
        const QString lead = "The project could not be saved to:\n" + target + "\n\n";
        EXPECT_TRUE(shown[0].text.startsWith(lead)) << shown[0].text.toStdString();
        const QString shownReason = shown[0].text.mid(lead.size());
        if (reason.isEmpty()) {
            EXPECT_FALSE(shownReason.trimmed().isEmpty()) << "no reason given";
        } else {
            EXPECT_EQ(shownReason, reason);
        }
    }

    // Nothing on disk changed and the project is still the changed one,
    // under its old name.
    void expectNothingLost() {
        EXPECT_EQ(bytesOf(docs("current.tdp")), oldBytes);
        EXPECT_EQ(entriesOf(docs(QString())), oldEntries);
        EXPECT_EQ(projects->currentFile(), docs("current.tdp"));
        EXPECT_EQ(projects->recentFiles(), QStringList{docs("current.tdp")});
        EXPECT_EQ(fake.lastTitle(), "current.tdp");
        EXPECT_TRUE(asksBeforeClosing());
    }

    QByteArray oldBytes;
    QStringList oldEntries;
};

struct SaveFailureCase {
    const char* name;
    // Arranges the failure; returns the path the user saves to (through
    // Save As), or empty for a plain Save of current.tdp, and anything
    // that must live until the save is over.
    std::function<QString(SaveFailure&, std::shared_ptr<void>&)> arrange;
    const char* reason;  // null: any text
};

class SaveFailureTable : public SaveFailure, public testing::WithParamInterface<SaveFailureCase> {};

TEST_P(SaveFailureTable, IsReportedAndLosesNothing) {
    const SaveFailureCase& c = GetParam();
    openAndChangeProject();
    std::shared_ptr<void> hold;
    const QString saveAsTarget = c.arrange(*this, hold);

    if (saveAsTarget.isEmpty()) {
        projects->onSave();
    } else {
        prompts->saveNames.push_back(saveAsTarget);
        projects->onSaveAs();
    }
    hold.reset();
    fake.failWrite = false;

    const QString target = saveAsTarget.isEmpty() ? docs("current.tdp") : saveAsTarget;
    expectFailureReported(target, c.reason ? QString::fromUtf8(c.reason) : QString());
    if (!saveAsTarget.isEmpty()) {
        EXPECT_FALSE(QFileInfo::exists(saveAsTarget));
    }
    expectNothingLost();
}

INSTANTIATE_TEST_SUITE_P(
    Project, SaveFailureTable,
    testing::Values(SaveFailureCase{"file_size_limit_reached_while_writing",
                                    [](SaveFailure&, std::shared_ptr<void>& hold) {
                                        hold = std::make_shared<FileSizeLimit>(512);
                                        return QString();
                                    },
                                    "File too large"},
                    SaveFailureCase{"file_standing_where_the_folder_must_be",
                                    [](SaveFailure& test, std::shared_ptr<void>&) {
                                        test.writeBytes(test.docs("blocker"), "not a folder");
                                        test.oldEntries = test.entriesOf(test.docs(QString()));
                                        return test.docs("blocker/site.tdp");
                                    },
                                    "Not a directory"},
                    SaveFailureCase{"folder_that_takes_no_files",
                                    [](SaveFailure&, std::shared_ptr<void>&) {
                                        // procfs refuses new files, root or not.
                                        return QString("/proc/self/site.tdp");
                                    },
                                    nullptr},
                    SaveFailureCase{"content_not_written",
                                    [](SaveFailure& test, std::shared_ptr<void>&) {
                                        test.fake.failWrite = true;
                                        return QString();
                                    },
                                    "The project's content could not be written."}),
    [](const testing::TestParamInfo<SaveFailureCase>& info) { return info.param.name; });

TEST_F(SaveFailure, SaveIntoReadOnlyFolderIsReportedAndLosesNothing) {
    openAndChangeProject();
    const QString folder = docs(QString());
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    {
        // As root, the mode only counts without the override.
        testsupport::WithoutFileAccessOverride modesApply;
        ASSERT_FALSE(modesApply.failed());
        projects->onSave();
    }
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    expectFailureReported(docs("current.tdp"), "Permission denied");
    expectNothingLost();
}

TEST_F(SaveFailure, SaveAfterTheCauseIsGoneSucceeds) {
    openAndChangeProject();
    {
        FileSizeLimit limit(512);
        projects->onSave();
    }
    ASSERT_EQ(criticals().size(), 1u);

    projects->onSave();

    EXPECT_EQ(criticals().size(), 1u);
    EXPECT_EQ(modulesIn(docs("current.tdp")), fake.modules);
    EXPECT_EQ(entriesOf(docs(QString())), oldEntries);
    EXPECT_FALSE(asksBeforeClosing());
}

// ---- Closing after a save that fails ----------------------------------------
//
// Every close of the program saves a modified project first. When that save
// cannot succeed (a data folder that takes no file), refusing the close
// would keep the program open for good: the user is asked instead, with
// the reason, whether to close without saving.

const QString kCloseQuestion =
    "Close without saving? The changes since the project was last saved will be lost.";

struct CloseCase {
    const char* name;
    bool named;                      // current.tdp, else the default project
    std::deque<SaveChoice> choices;  // the save question of a named project
    std::deque<bool> answers;        // to "close without saving?", in turn
    std::vector<bool> mayClose;      // what each close attempt returns
};

class CloseAfterFailedSave : public SaveFailure, public testing::WithParamInterface<CloseCase> {};

TEST_P(CloseAfterFailedSave, AsksWithTheReasonAndClosesOnlyWhenTold) {
    const CloseCase& c = GetParam();
    QString target;
    QString folder;
    if (c.named) {
        openAndChangeProject();
        target = docs("current.tdp");
        folder = docs(QString());
    } else {
        createProjects();
        fake.modules = goodModules();
        target = defaultPath();
        folder = dataDir();
        oldEntries = entriesOf(folder);
    }
    prompts->saveChoices = c.choices;
    prompts->closeWithoutSaving = c.answers;
    ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    std::vector<bool> mayClose;
    {
        // As root, the mode only counts without the override.
        testsupport::WithoutFileAccessOverride modesApply;
        ASSERT_FALSE(modesApply.failed());
        for (std::size_t i = 0; i < c.mayClose.size(); ++i) {
            // The named project asks about saving once per close.
            if (c.named && prompts->saveChoices.empty())
                prompts->saveChoices.push_back(SaveChoice::Save);
            mayClose.push_back(projects->saveBeforeClosing(c.named));
        }
    }
    QFile::setPermissions(folder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    EXPECT_EQ(mayClose, c.mayClose);
    EXPECT_TRUE(criticals().empty()) << "one question, not a message and then a question";
    const auto asked = prompts->callsOf(Kind::CloseWithoutSaving);
    ASSERT_EQ(asked.size(), c.mayClose.size());
    for (const auto& call : asked) {
        EXPECT_EQ(call.title, "Save Failed");
        EXPECT_EQ(call.text,
                  "The project could not be saved to:\n" + target + "\n\nPermission denied");
        EXPECT_EQ(call.detail, kCloseQuestion);
    }
    // Nothing was written, and the project is still the changed one.
    EXPECT_EQ(entriesOf(folder), oldEntries);
    if (c.named) {
        EXPECT_EQ(bytesOf(target), oldBytes);
    }
    EXPECT_EQ(projects->currentFile(), target);
}

INSTANTIATE_TEST_SUITE_P(
    Project, CloseAfterFailedSave,
    testing::Values(
        CloseCase{"default_project_closes_without_saving", false, {}, {true}, {true}},
        CloseCase{"default_project_cancel_then_close", false, {}, {false, true}, {false, true}},
        CloseCase{"named_project_saved_on_request", true, {}, {false, true}, {false, true}}),
    [](const testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

// A close that is not troubled by a failure asks nothing more than before.
TEST_F(ProjectTest, ClosingAnUnchangedOrSavedProjectAsksNothingMore) {
    AppProjects& manager = createProjects();
    fake.modules = goodModules();
    EXPECT_TRUE(manager.saveBeforeClosing(false)) << "the default project is saved";
    EXPECT_EQ(modulesIn(defaultPath()), goodModules());
    EXPECT_TRUE(manager.saveBeforeClosing(false)) << "unchanged";

    saveAs(docs("site.tdp"));
    fake.modules.pop_back();
    prompts->saveChoices = {SaveChoice::Cancel, SaveChoice::Discard};
    EXPECT_FALSE(manager.saveBeforeClosing(true));
    EXPECT_TRUE(manager.saveBeforeClosing(true));
    EXPECT_TRUE(prompts->callsOf(Kind::CloseWithoutSaving).empty());
    EXPECT_TRUE(criticals().empty());
}

}  // namespace
}  // namespace ProjectTests
