/*
 * Records every call the desktop-services and app-commands interfaces receive, so tests can assert
 * on the calls afterwards. FakeDesktopServices answers file dialogs from a queue of scripted
 * paths, taken front first, and confirm boxes from one flag. Each dialog and box is appended to a
 * vector in call order. FakeAppCommands appends a short text per command to `calls` and answers
 * queries from public fields the test sets. Tests fill the answer fields before the code under
 * test calls in, then read the recorded vectors.
 */
#pragma once

// Stand-ins for the user and the main window: desktop services that answer
// from a script and record what they were asked, and application commands
// that record the calls.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <deque>
#include <vector>

#include "ui/iappcommands.h"
#include "ui/idesktopservices.h"

namespace UiTests {

class FakeDesktopServices : public IDesktopServices {
public:
    // One shown file dialog: `save` tells saveFileName from openFileName, and the other fields are
    // the arguments as passed.
    struct Dialog {
        bool save = false;
        QString caption;
        QString directory;
        QString filter;
    };
    // One message box: `confirm` is true for confirm() and false for alert(); `parent` is the
    // widget the box was asked to sit over.
    struct Box {
        bool confirm = false;
        QWidget* parent = nullptr;
        QString title;
        QString text;
    };

    std::deque<QString> fileAnswers;  // next dialog's path; empty: cancel
    bool confirmAnswer = false;
    // These vectors grow in call order, so index i is the i-th call, which tests rely on when they
    // index boxes.
    std::vector<Dialog> dialogs;
    std::vector<Box> boxes;
    std::vector<QUrl> folders;

    // Records the request first, then takes one scripted answer, so dialogs beyond the queued
    // answers come back as cancelled.
    QString openFileName(const QString& caption, const QString& directory,
                         const QString& filter) override {
        dialogs.push_back({false, caption, directory, filter});
        return nextAnswer();
    }
    QString saveFileName(const QString& caption, const QString& directory,
                         const QString& filter) override {
        dialogs.push_back({true, caption, directory, filter});
        return nextAnswer();
    }
    // Every confirm returns the same confirmAnswer until the test changes it.
    bool confirm(QWidget* parent, const QString& title, const QString& text) override {
        boxes.push_back({true, parent, title, text});
        return confirmAnswer;
    }
    void alert(QWidget* parent, const QString& title, const QString& text) override {
        boxes.push_back({false, parent, title, text});
    }
    void openFolder(const QUrl& folder) override { folders.push_back(folder); }

private:
    // Pops from the front, so answers come out in the order tests pushed them; an empty queue
    // yields a null QString.
    QString nextAnswer() {
        if (fileAnswers.empty()) return QString();
        QString answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    }
};

class FakeAppCommands : public IAppCommands {
public:
    // "new", "open", "save true", "save-as", "close", "recent <path>",
    // "save-file", "add-modules", "remove", "help", "about"
    QStringList calls;
    // Gets one entry per setSoundEnabled call, in order, while `sound` keeps only the latest
    // value, which soundEnabled reports.
    std::vector<bool> soundSettings;
    bool sound = false;
    // Returned by dialogParent; null unless a test sets it.
    QWidget* window = nullptr;
    QStringList recent;
    bool removes = true;  // what removeSelectedModule answers

    void newProject() override { calls << QStringLiteral("new"); }
    void openProject() override { calls << QStringLiteral("open"); }
    void saveProject(bool promptToSave) override {
        calls << (promptToSave ? QStringLiteral("save true") : QStringLiteral("save false"));
    }
    void saveProjectAs() override { calls << QStringLiteral("save-as"); }
    bool soundEnabled() const override { return sound; }
    void setSoundEnabled(bool enabled) override {
        soundSettings.push_back(enabled);
        sound = enabled;
    }
    void closeApplication() override { calls << QStringLiteral("close"); }
    QWidget* dialogParent() const override { return window; }
    void openRecentProject(const QString& path) override {
        calls << QStringLiteral("recent ") + path;
    }
    QStringList recentProjects() const override { return recent; }
    void saveProjectFile() override { calls << QStringLiteral("save-file"); }
    void addModules() override { calls << QStringLiteral("add-modules"); }
    // Records the call whether or not it succeeds, then answers with `removes`.
    bool removeSelectedModule() override {
        calls << QStringLiteral("remove");
        return removes;
    }
    void showHelpManual() override { calls << QStringLiteral("help"); }
    void showAbout() override { calls << QStringLiteral("about"); }
    // Backs projectFile(), letting a test switch the current project between calls.
    QString projectFile() const override { return project; }
    QString project;
};

}  // namespace UiTests
