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

namespace {

std::string makePrivateHome() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavik-project-tests-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    const std::string home = pattern;
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    // Qt insists on a runtime folder that only the user can enter.
    const std::string runtime = home + "/runtime";
    mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    return home;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const std::string home = makePrivateHome();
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
