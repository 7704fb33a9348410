// Where the Help action finds the manual: beside the executable first, then
// in the installed data folder, as the Debian package lays it out.

#include "app/helpmanual.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

// Makes any missing parent folders, then writes a few PDF header bytes. A failed ASSERT here
// returns from this helper only, so the calling case still runs its own check.
void putFile(const QString& path) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("%PDF-1.4\n");
}

TEST(HelpManual, BesideTheExecutableFirstThenTheInstalledDataFolder) {
    const QString name = QStringLiteral("/help/0000-MAN-00001.pdf");
    struct Case {
        const char* label;
        bool besideProgram;
        bool inDataFolder;
        const char* expected;  // "bin", "data" or "" for none
    };
    // The four cases cover every combination of the two places. When both hold the manual, the
    // copy beside the program wins.
    const Case cases[] = {
        {"only beside the program", true, false, "bin"},
        {"only in the data folder", false, true, "data"},
        {"in both", true, true, "bin"},
        {"nowhere", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a fresh temporary root, so no file from an earlier case is seen. Only bin
        // is passed below, so the data folder has to be found from the bin path, in the share
        // folder under the same root.
        QTemporaryDir root;
        const QString bin = root.path() + QStringLiteral("/usr/bin");
        const QString data = root.path() + QStringLiteral("/usr/share/tavik-diagnostics");
        ASSERT_TRUE(QDir().mkpath(bin));
        if (c.besideProgram) putFile(bin + name);
        if (c.inDataFolder) putFile(data + name);

        // A case that expects "" maps to an empty QString, which is what the lookup returns when
        // the file is in neither place.
        const QString expected = QLatin1String(c.expected) == QLatin1String("bin")    ? bin + name
                                 : QLatin1String(c.expected) == QLatin1String("data") ? data + name
                                                                                      : QString();
        EXPECT_EQ(helpManualPath(bin), expected);
    }
}

// A folder with the manual's file name does not count. The lookup must check for a file, not just
// for an existing path.
TEST(HelpManual, AFolderOfThatNameIsNoManual) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir().mkpath(root.path() + QStringLiteral("/help/0000-MAN-00001.pdf")));
    EXPECT_EQ(helpManualPath(root.path()), QString());
}

}  // namespace
