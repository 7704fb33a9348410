// Runs the project tests in a private home: the settings, the data folders
// and the runtime folder all live in a fresh temporary folder, so the
// user's own settings and projects are never touched.
//
// A core application, not a widget one: every question goes to scripted
// prompts, so nothing here needs a widget, and a dialog that slipped
// through would stop the run at once instead of waiting for a click. It
// also keeps the platform plugin out, whose screen objects Qt 5.15 never
// frees (LeakSanitizer reports them at exit).

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <cstdio>
#include <string>

#include "privatehome.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const std::string home = testsupport::makePrivateHome("tavik-project-tests");
    // Should a widget ever be made, it needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QStandardPaths::setTestModeEnabled(true);

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Tavik Tests");
    QCoreApplication::setApplicationName("project-tests");

    const int result = RUN_ALL_TESTS();
    QDir(QString::fromStdString(home)).removeRecursively();
    return result;
}
