#pragma once

// The common ground of the project tests: a private folder for the data
// folder and the user's documents, cleared settings, a project manager
// wired to scripted prompts and a fake save object, and file helpers.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "fakesaveobject.h"
#include "project/appprojects.h"
#include "qtprinters.h"
#include "scriptedprompts.h"

namespace ProjectTests {

using Kind = ScriptedPrompts::Kind;
using SaveChoice = IProjectPrompts::SaveChoice;

// The project held by the fixture file good.tdp.
std::vector<FakeModule> goodModules();
// The project held by the fixture file old.tdp.
std::vector<FakeModule> oldModules();

class ProjectTest : public testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // A fresh project manager, as the main window creates it at start-up.
    AppProjects& createProjects();
    void destroyProjects() { projects.reset(); }

    QString dataDir() const { return root_.path() + "/data"; }
    QString defaultPath() const { return dataDir() + "/default.tdp"; }
    QString docs(const QString& name) const { return root_.path() + "/docs/" + name; }
    static QString fixture(const QString& name);

    // Copies a file from tests/fixtures/projects; returns `destination`.
    static QString copyFixture(const QString& name, const QString& destination);
    static QByteArray bytesOf(const QString& path);
    static void writeBytes(const QString& path, const QByteArray& bytes);
    // The names in a folder, hidden ones included: a temporary file left by
    // a failed save would show here.
    static QStringList entriesOf(const QString& folder);

    // Saves the project under `path` through Save As.
    void saveAs(const QString& path);
    // The modules a fresh fake reads from the file, to check what was saved.
    static std::vector<FakeModule> modulesIn(const QString& path);
    // True when the manager sees the project as changed (it then asks, and
    // is told Cancel).
    bool asksBeforeClosing();

    std::vector<ScriptedPrompts::Call> criticals() const {
        return prompts->callsOf(Kind::Critical);
    }

    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    FakeSaveObject fake;
    std::unique_ptr<AppProjects> projects;
    std::vector<QStringList> recentSignals;  // every recentProjectsChanged
    int newProjectSignals = 0;

private:
    QTemporaryDir root_;
};

}  // namespace ProjectTests
