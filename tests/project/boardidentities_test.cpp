// Boards remembered per project file and port in the settings: the bound,
// the most recent kept, and a new project that starts with none.

#include "project/boardidentities.h"

#include <gtest/gtest.h>

#include <QSettings>

namespace ProjectTests {
namespace {

TEST(BoardIdentities, TheMostRecentEntriesStay) {
    QSettings().remove(QStringLiteral("boards"));
    const int n = BoardIdentities::kMaxEntries + 10;
    for (int i = 0; i < n; ++i)
        BoardIdentities::remember(QStringLiteral("/p%1.tdp").arg(i), QStringLiteral("COM1"),
                                  QString::number(i));
    // Remembered again: it moves to the front and is not lost.
    BoardIdentities::remember(QStringLiteral("/p20.tdp"), QStringLiteral("COM1"),
                              QStringLiteral("20b"));
    struct Case {
        int project;
        const char* expected;
    };
    const Case cases[] = {{n - 1, "73"},
                          {20, "20b"},
                          {n - BoardIdentities::kMaxEntries + 1, "11"},
                          {0, ""},
                          {n - BoardIdentities::kMaxEntries - 1, ""}};
    for (const Case& c : cases)
        EXPECT_EQ(BoardIdentities::remembered(QStringLiteral("/p%1.tdp").arg(c.project),
                                              QStringLiteral("COM1")),
                  QString::fromUtf8(c.expected))
            << "project " << c.project;
    QSettings().remove(QStringLiteral("boards"));
}

TEST(BoardIdentities, ForgettingAProjectLeavesTheOthers) {
    QSettings().remove(QStringLiteral("boards"));
    BoardIdentities::remember(QStringLiteral("/default.tdp"), QStringLiteral("COM7"),
                              QStringLiteral("a"));
    BoardIdentities::remember(QStringLiteral("/default.tdp"), QStringLiteral("COM8"),
                              QStringLiteral("b"));
    BoardIdentities::remember(QStringLiteral("/site.tdp"), QStringLiteral("COM7"),
                              QStringLiteral("c"));
    BoardIdentities::forgetProject(QStringLiteral("/default.tdp"));
    EXPECT_EQ(BoardIdentities::remembered(QStringLiteral("/default.tdp"), QStringLiteral("COM7")),
              QString());
    EXPECT_EQ(BoardIdentities::remembered(QStringLiteral("/default.tdp"), QStringLiteral("COM8")),
              QString());
    EXPECT_EQ(BoardIdentities::remembered(QStringLiteral("/site.tdp"), QStringLiteral("COM7")),
              QStringLiteral("c"));
    QSettings().remove(QStringLiteral("boards"));
}

}  // namespace
}  // namespace ProjectTests
