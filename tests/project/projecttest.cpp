/*
 * Shared fixture code for the project tests: test modules, per-test setup and teardown, and file
 * helpers. SetUp gives each test a clean temporary root and cleared QSettings. createProjects
 * wires an AppProjects to the shared scripted prompts and the fake save object, and records the
 * signals it emits. saveAs and asksBeforeClosing drive that manager through queued prompt answers.
 * TearDown destroys the manager before checking that every queued answer was used.
 */
#include "projecttest.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

namespace ProjectTests {

std::vector<FakeModule> goodModules() {
    // The names include a non-ASCII text and the XML specials "&" and "<", so a file that
    // round-trips them has escaped and encoded them.
    return {{"507-KTE", 1, "COM3", "Gerätefach Ω Nord"}, {"517-QLM", 2, "<None>", "Hall B & C"}};
}

std::vector<FakeModule> oldModules() {
    return {{"507-KTE", 7, "COM1", "Mast 4"}};
}

void ProjectTest::SetUp() {
    ASSERT_TRUE(root_.isValid());
    // Only "docs" is created here; the data folder under the root is left to the manager.
    ASSERT_TRUE(QDir().mkpath(root_.path() + "/docs"));
    QSettings().clear();
}

void ProjectTest::TearDown() {
    destroyProjects();
    prompts->expectAllAnswersUsed();
    QSettings().clear();
}

AppProjects& ProjectTest::createProjects() {
    // Replaces any earlier manager, which is destroyed by the unique_ptr.
    projects = std::make_unique<AppProjects>(dataDir());
    projects->setPrompts(prompts);
    projects->setSaveObject(&fake);
    QObject::connect(projects.get(), &AppProjects::recentProjectsChanged,
                     [this](const QStringList& list) { recentSignals.push_back(list); });
    QObject::connect(projects.get(), &AppProjects::newProject, [this] { ++newProjectSignals; });
    return *projects;
}

QString ProjectTest::fixture(const QString& name) {
    // The fixtures folder comes from a compile-time string literal joined to "/".
    return QStringLiteral(TAVIK_PROJECT_FIXTURES "/") + name;
}

QString ProjectTest::copyFixture(const QString& name, const QString& destination) {
    // QFile::copy does not overwrite an existing file, so any old destination is removed first.
    QFile::remove(destination);
    EXPECT_TRUE(QFile::copy(fixture(name), destination)) << destination.toStdString();
    // A copy keeps the source's mode, and the sources may be read-only.
    QFile::setPermissions(destination, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return destination;
}

QByteArray ProjectTest::bytesOf(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    // If the open fails, the failure is recorded and an empty array is returned.
    return file.readAll();
}

void ProjectTest::writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // ASSERT returns from this void helper, so a failed open skips the write.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList ProjectTest::entriesOf(const QString& folder) {
    // Sorted by name, so two listings of the same folder compare equal.
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

void ProjectTest::saveAs(const QString& path) {
    // Queues the name that the scripted Save As prompt will answer before the manager asks for it.
    prompts->saveNames.push_back(path);
    projects->onSaveAs();
    ASSERT_EQ(projects->currentFile(), path);
}

std::vector<FakeModule> ProjectTest::modulesIn(const QString& path) {
    // Read with the property tree directly: the manager under test keeps
    // its own settings, and a second one would overwrite them.
    boost::property_tree::ptree tree;
    // read_xml throws if the file cannot be read or parsed.
    boost::property_tree::read_xml(path.toStdString(), tree);
    FakeSaveObject reader;
    EXPECT_TRUE(reader.readProject(tree)) << path.toStdString();
    return reader.modules;
}

bool ProjectTest::asksBeforeClosing() {
    const std::size_t before = prompts->callsOf(Kind::AskToSave).size();
    prompts->saveChoices.push_back(SaveChoice::Cancel);
    const bool closed = projects->saveProjectIfModified(true);
    const bool asked = prompts->callsOf(Kind::AskToSave).size() > before;
    // An unused Cancel is withdrawn, otherwise TearDown's expectAllAnswersUsed would fail.
    if (!asked) prompts->saveChoices.pop_back();
    // If the manager asked, the Cancel must make it return false. If it did not ask, it must
    // return true. So `asked` and `closed` always differ.
    EXPECT_NE(asked, closed) << "a question answered Cancel must stop the close";
    return asked;
}

}  // namespace ProjectTests
