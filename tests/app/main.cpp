// A widget application as the program runs it, with the settings and the
// data folder of a throw-away directory, so no test reads or writes the
// user's own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/metatypes.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("TavikTests"));
    QApplication::setApplicationName(QStringLiteral("Tavik Diagnostics"));
    QStandardPaths::setTestModeEnabled(true);
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    registerMetaTypes();
    return RUN_ALL_TESTS();
}
