// Runs the ui tests in a private home: settings, data and documents folders
// and the runtime folder all live in a fresh temporary folder, so neither
// the user's settings nor their documents are touched. A widget
// application on the offscreen platform: the add-module dialog is a real
// window, and no display is needed.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <cstdio>
#include <string>

#include "privatehome.h"

// Qt 5.15 never frees the offscreen platform's screen and cursor, nor the
// connections the web engine makes to that screen while the application
// object starts; LeakSanitizer would fail every run, and the test
// discovery at build time too (which no ctest environment reaches), so the
// binary carries its own suppressions. They name only those two start-up
// paths, which the fast unwinder cannot see through Qt's frames: hence the
// slow one for allocations.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions() {
    return "leak:QGuiApplicationPrivate::createPlatformIntegration\n"
           "leak:QtWebEngineCore::initialize\n";
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const std::string home = testsupport::makePrivateHome("tavik-ui-tests");
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QStandardPaths::setTestModeEnabled(true);

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Tavik Tests");
    QCoreApplication::setApplicationName("ui-tests");

    const int result = RUN_ALL_TESTS();
    QDir(QString::fromStdString(home)).removeRecursively();
    return result;
}
