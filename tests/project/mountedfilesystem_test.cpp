// Saves onto a filesystem that is full, and onto one mounted read-only:
// failures that no file mode can fake for root. run-in-private-mounts.sh
// makes both in a private mount namespace and names them in the
// environment; only then are these tests registered, so an ordinary run
// neither lists nor skips them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "projecttest.h"

namespace ProjectTests {
namespace {

const char kFullEnv[] = "TAVIK_TEST_FULL_FS";
const char kReadOnlyEnv[] = "TAVIK_TEST_READONLY_FS";

// Writes until the filesystem has no block left. True when it ran full.
bool fillFilesystem(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(4096, 'x');
    bool full = false;
    // The bound only guards against a filesystem far larger than asked for.
    for (int i = 0; i < 1 << 20 && !full; ++i) {
        const ssize_t written = ::write(fd, block.data(), block.size());
        if (written < 0) full = errno == ENOSPC;
        if (written < 0 && !full) break;
    }
    ::close(fd);
    return full;
}

class FullDisk : public ProjectTest {
public:
    void TestBody() override {
        const QString folder = QString::fromLocal8Bit(std::getenv(kFullEnv));
        const QString path = folder + "/site.tdp";
        const QString filler = folder + "/filler";
        AppProjects& manager = createProjects();
        fake.modules = goodModules();
        saveAs(path);
        const QByteArray oldBytes = bytesOf(path);
        ASSERT_TRUE(fillFilesystem(filler));
        const QStringList oldEntries = entriesOf(folder);

        for (int id = 10; id < 40; ++id) fake.modules.push_back({"517-QLM", id, "COM5", "Added"});
        manager.onSave();

        const auto shown = criticals();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, "Save Failed");
        EXPECT_EQ(shown[0].text,
                  "The project could not be saved to:\n" + path + "\n\nNo space left on device");
        EXPECT_EQ(bytesOf(path), oldBytes);
        EXPECT_EQ(entriesOf(folder), oldEntries);
        EXPECT_TRUE(asksBeforeClosing());

        // Room again: the same save goes through.
        ASSERT_TRUE(QFile::remove(filler));
        manager.onSave();
        EXPECT_EQ(criticals().size(), 1u);
        EXPECT_EQ(modulesIn(path), fake.modules);
        EXPECT_FALSE(asksBeforeClosing());
    }
};

class ReadOnlyFilesystem : public ProjectTest {
public:
    void TestBody() override {
        const QString folder = QString::fromLocal8Bit(std::getenv(kReadOnlyEnv));
        const QString path = folder + "/current.tdp";
        ASSERT_EQ(bytesOf(path), bytesOf(fixture("good.tdp")));
        AppProjects& manager = createProjects();
        ASSERT_TRUE(manager.loadProjectFile(path));
        const QStringList oldEntries = entriesOf(folder);

        fake.modules.push_back({"517-QLM", 10, "COM5", "Added"});
        manager.onSave();

        const auto shown = criticals();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, "Save Failed");
        EXPECT_EQ(shown[0].text,
                  "The project could not be saved to:\n" + path + "\n\nRead-only file system");
        EXPECT_EQ(bytesOf(path), bytesOf(fixture("good.tdp")));
        EXPECT_EQ(entriesOf(folder), oldEntries);
        EXPECT_EQ(manager.currentFile(), path);
        EXPECT_TRUE(asksBeforeClosing());

        // Closing: the save fails again, and the user may close without it.
        prompts->saveChoices = {SaveChoice::Save};
        prompts->closeWithoutSaving = {true};
        EXPECT_TRUE(manager.saveBeforeClosing(true));
        const auto asked = prompts->callsOf(Kind::CloseWithoutSaving);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].text,
                  "The project could not be saved to:\n" + path + "\n\nRead-only file system");
        EXPECT_EQ(bytesOf(path), bytesOf(fixture("good.tdp")));
    }
};

template <class Test>
void registerWhenMounted(const char* environment, const char* name) {
    if (!std::getenv(environment)) return;
    testing::RegisterTest("MountedFilesystem", name, nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ProjectTest* { return new Test; });
}

const bool registered = [] {
    registerWhenMounted<FullDisk>(kFullEnv, "SaveOnAFullDiskIsReportedAndLosesNothing");
    registerWhenMounted<ReadOnlyFilesystem>(kReadOnlyEnv,
                                            "SaveOnAReadOnlyFilesystemIsReportedAndLosesNothing");
    return true;
}();

}  // namespace
}  // namespace ProjectTests
