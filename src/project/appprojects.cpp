#include "project/appprojects.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cerrno>
#include <cstddef>
#include <exception>
#include <optional>
#include <sstream>
#include <string>

#include "project/boardidentities.h"
#include "project/dialogprojectprompts.h"
#include "project/iappsaveobject.h"

namespace pt = boost::property_tree;

namespace {

const char kSettingsGroup[] = "project";
const char kCurrentFileKey[] = "current_file";
const char kDirectoryKey[] = "directory";
const char kRecentFilesKey[] = "recent_files";

const char kProjectElement[] = "project";
const char kDefaultProjectName[] = "default.tdp";
const char kProjectSuffix[] = "tdp";
const int kMaxRecentFiles = 5;

QString projectFilter() {
    return QCoreApplication::translate("AppProjects", "Tavik Diagnostics Project Files (*.tdp)");
}

// Recent entries and the current file are kept in one spelling, so that
// "a/./b.tdp" and "a/b.tdp" are seen to be the same project.
QString absoluteClean(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// ---- The project tree and its XML form ----------------------------------

// A tree whose child "project" the save object has filled, or nothing when
// it could not.
std::optional<pt::ptree> writeTree(IAppSaveObject* saveObject) {
    if (!saveObject) return std::nullopt;
    pt::ptree tree;
    tree.add_child(kProjectElement, pt::ptree());
    try {
        if (!saveObject->writeProject(tree)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return tree;
}

std::optional<std::string> toXml(const pt::ptree& tree) {
    std::ostringstream out;
    try {
        pt::write_xml(out, tree, pt::xml_writer_make_settings<std::string>(' ', 4, "utf-8"));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return out.str();
}

// The text is taken as UTF-8 bytes and handed through unchanged: the tree
// holds std::string, so no decoding step can alter what was written.
std::optional<pt::ptree> parseXml(const std::string& text) {
    std::istringstream in(text);
    pt::ptree tree;
    try {
        pt::read_xml(in, tree);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return tree;
}

// find() rather than get_child(): the element name is matched as it is,
// never taken apart as a dotted path.
const pt::ptree* projectNode(const pt::ptree& tree) {
    const auto it = tree.find(kProjectElement);
    return it == tree.not_found() ? nullptr : &it->second;
}

std::optional<std::string> readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes.toStdString();
}

// True when the save object took the file's project. A file that is not a
// project, or whose project the save object would not take, never reaches
// readProject, which replaces the project in use; `reason` then says what
// the save object found wrong with it, when it said.
bool readProjectFile(IAppSaveObject* saveObject, const QString& path, QString* reason) {
    const auto text = readFile(path);
    if (!text) return false;
    const auto tree = parseXml(*text);
    if (!tree || !projectNode(*tree)) return false;
    try {
        *reason = saveObject->checkProject(*tree);
        if (!reason->isEmpty()) return false;
        return saveObject->readProject(*tree);
    } catch (const std::exception&) {
        return false;
    }
}

// ---- Writing a file whole or not at all ----------------------------------

// After the rename the new name lives only in the folder's entry; syncing
// the folder makes it survive a power cut as well as the file's content.
void syncDirectory(const QString& directory) {
    const int fd =
        ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Every byte to the descriptor, through short writes and interruptions.
// 0, or the errno of the failure.
int writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

// QSaveFile puts a temporary file in the target's folder and renames it
// over the target only in commit(), so the target is either the old file
// or the complete new one, whatever goes wrong and whenever; a failure
// leaves no temporary file behind.
//
// The content goes straight to the temporary file's descriptor, not
// through QSaveFile::write: Qt 5.15 buffers it, and when the buffer's
// flush inside commit() fails midway (a full disk, the file size limit)
// commit() still renames the truncated file over the old one. Written and
// synced here first, every failure is seen before anything is renamed.
// `reason` receives the system's own text of the error.
bool replaceFile(const QString& path, const std::string& bytes, QString* reason) {
    // QSaveFile turns down a file it may not replace in words of its own;
    // the system says why (a read-only file system, a write-protected file).
    const QByteArray nativePath = QFile::encodeName(path);
    if (QFileInfo::exists(path) &&
        ::faccessat(AT_FDCWD, nativePath.constData(), W_OK, AT_EACCESS)) {
        *reason = qt_error_string(errno);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *reason = file.errorString();
        return false;
    }
    int error = writeAll(file.handle(), bytes.data(), bytes.size());
    if (error == 0 && ::fsync(file.handle()) != 0) error = errno;
    if (error != 0) {
        *reason = qt_error_string(error);
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *reason = file.errorString();
        return false;
    }
    syncDirectory(QFileInfo(QFileInfo(path).canonicalFilePath()).absolutePath());
    return true;
}

}  // namespace

// ---- Construction and settings ---------------------------------------------

AppProjects::AppProjects(const QString& defaultDirectory, QObject* parent)
    : QObject(parent),
      defaultDirectory_(defaultDirectory),
      defaultProjectPath_(absoluteClean(defaultDirectory + QLatin1Char('/') + kDefaultProjectName)),
      prompts_(std::make_shared<DialogProjectPrompts>()) {
    QDir().mkpath(defaultDirectory_);

    QSettings settings;
    settings.beginGroup(kSettingsGroup);
    currentFile_ = settings.value(kCurrentFileKey, QString()).toString();
    directory_ = settings.value(kDirectoryKey, defaultDirectory_).toString();
    recentFiles_ = settings.value(kRecentFilesKey, QStringList()).toStringList();
    settings.endGroup();

    if (currentFile_.isEmpty()) currentFile_ = defaultProjectPath_;
    updateRecentProjects();
}

AppProjects::~AppProjects() {
    QSettings settings;
    settings.beginGroup(kSettingsGroup);
    settings.setValue(kCurrentFileKey, currentFile_);
    settings.setValue(kDirectoryKey, directory_);
    settings.setValue(kRecentFilesKey, recentFiles_);
    settings.endGroup();
}

void AppProjects::setSaveObject(IAppSaveObject* saveObject) {
    saveObject_ = saveObject;
}

void AppProjects::setPrompts(std::shared_ptr<IProjectPrompts> prompts) {
    prompts_ = prompts ? std::move(prompts) : std::make_shared<DialogProjectPrompts>();
}

bool AppProjects::isDefaultPath(const QString& path) const {
    return !path.isEmpty() && absoluteClean(path) == defaultProjectPath_;
}

// The data folder and what lies below it are the program's own; a
// remembered folder in there is not where the user keeps projects, so the
// dialogs start at the data folder itself.
QString AppProjects::startDirectory() const {
    if (!defaultDirectory_.isEmpty() && directory_.contains(defaultDirectory_)) {
        return defaultDirectory_;
    }
    return directory_;
}

// ---- Questions -------------------------------------------------------------

QString AppProjects::askSaveFileName() {
    const QString directory = startDirectory();
    QDir().mkpath(directory);
    return prompts_->saveFileName(tr("Save Project File"), directory, projectFilter(),
                                  kProjectSuffix);
}

IProjectPrompts::SaveChoice AppProjects::askToSave(const QString& path) {
    const QString question =
        path.isEmpty() || isDefaultPath(path)
            ? tr("Do you want to save your changes?")
            : tr("Do you want to save your changes to \"%1\"?").arg(QFileInfo(path).fileName());
    return prompts_->askToSave(tr("Save Project"), tr("The project has been modified."), question);
}

// ---- Saving ----------------------------------------------------------------

bool AppProjects::isModified(const QString& path) const {
    if (path.isEmpty()) return false;
    if (!QFileInfo::exists(path)) return true;

    const auto tree = writeTree(saveObject_);
    if (!tree) return false;
    // The would-be file goes through the same writer and reader as the file
    // on disk, so both sides are compared as stored.
    const auto text = toXml(*tree);
    const auto written = text ? parseXml(*text) : std::nullopt;
    const auto storedText = readFile(path);
    const auto stored = storedText ? parseXml(*storedText) : std::nullopt;
    if (!written || !stored) return false;

    const pt::ptree* writtenProject = projectNode(*written);
    const pt::ptree* storedProject = projectNode(*stored);
    if (!writtenProject || !storedProject) return true;
    // Names, values and order of every element.
    return *writtenProject != *storedProject;
}

bool AppProjects::saveProjectIfModified(bool promptToSave) {
    if (!isModified(currentFile_)) return true;
    return saveProject(currentFile_, promptToSave);
}

// Closing must always be able to end: were a failed save simply refused, a
// data folder that takes no file would keep the program open for good.
bool AppProjects::saveBeforeClosing(bool promptToSave) {
    if (!isModified(currentFile_)) return true;
    SaveFailure failure;
    switch (save(currentFile_, promptToSave, &failure)) {
        case SaveOutcome::Saved:
        case SaveOutcome::Discarded:
            return true;
        case SaveOutcome::Cancelled:
            return false;
        case SaveOutcome::Failed:
            break;
    }
    return prompts_->askCloseWithoutSaving(
        tr("Save Failed"), saveFailureText(failure),
        tr("Close without saving? The changes since the project was last saved will be lost."));
}

bool AppProjects::saveProject(const QString& path, bool promptToSave) {
    const SaveOutcome outcome = save(path, promptToSave, nullptr);
    return outcome == SaveOutcome::Saved || outcome == SaveOutcome::Discarded;
}

AppProjects::SaveOutcome AppProjects::save(const QString& path, bool promptToSave,
                                           SaveFailure* failure) {
    if (!QFileInfo::exists(path)) QDir().mkpath(startDirectory());

    QString target = path;
    if (promptToSave) {
        switch (askToSave(path)) {
            case IProjectPrompts::SaveChoice::Discard:
                return SaveOutcome::Discarded;
            case IProjectPrompts::SaveChoice::Cancel:
                return SaveOutcome::Cancelled;
            case IProjectPrompts::SaveChoice::Save:
                break;
        }
        // The default project is never saved by asking: the user is asked
        // for a name of their own.
        if (isDefaultPath(path)) {
            target = askSaveFileName();
            if (target.isEmpty()) return SaveOutcome::Cancelled;
        }
    }
    if (!saveObject_) return SaveOutcome::Cancelled;
    const bool saved = target == path ? writeProjectFile(path, failure) : saveAs(target, failure);
    return saved ? SaveOutcome::Saved : SaveOutcome::Failed;
}

// The project takes the new name only once it has been written there: a
// failed save leaves it under its old name, still modified.
bool AppProjects::saveAs(const QString& path, SaveFailure* failure) {
    if (!saveObject_ || !writeProjectFile(path, failure)) return false;
    currentFile_ = absoluteClean(path);
    updateRecentProjects();
    updateTitle();
    return true;
}

bool AppProjects::writeProjectFile(const QString& path, SaveFailure* failure) {
    SaveFailure failed{path, QString()};
    const auto tree = writeTree(saveObject_);
    const auto text = tree ? toXml(*tree) : std::nullopt;
    if (!text) {
        failed.reason = tr("The project's content could not be written.");
    } else {
        const QFileInfo target(path);
        if (!target.exists()) QDir().mkpath(target.absolutePath());
        if (replaceFile(path, *text, &failed.reason)) return true;
    }
    if (failure) {
        *failure = failed;
    } else {
        prompts_->critical(tr("Save Failed"), saveFailureText(failed));
    }
    return false;
}

QString AppProjects::saveFailureText(const SaveFailure& failure) const {
    return tr("The project could not be saved to:\n%1\n\n%2").arg(failure.path, failure.reason);
}

// ---- Loading ---------------------------------------------------------------

void AppProjects::loadProject(const QString& path, bool promptToSave) {
    if (!saveObject_) return;
    const QString missing = tr("Unable to load project. No file was found at: ");
    if (QFileInfo(path).isFile()) {
        if (promptToSave && isModified(currentFile_) && !saveProject(currentFile_, true)) return;
        // The question may have stood open for a while.
        if (!QFileInfo(path).isFile()) {
            prompts_->critical(tr("Load Failed"), missing + path);
            return;
        }
        static_cast<void>(loadProjectFile(path));
        return;
    }
    if (isDefaultPath(path)) return;
    prompts_->critical(tr("Load Failed"), missing + path);
    removeRecentProject(path);
    updateRecentProjects();
}

bool AppProjects::loadProjectFile(const QString& path) {
    if (!saveObject_) return false;
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        currentFile_ = defaultProjectPath_;
        updateTitle();
        updateRecentProjects();
        return false;
    }
    QString reason;
    if (readProjectFile(saveObject_, path, &reason)) {
        currentFile_ = absoluteClean(path);
        updateTitle();
        updateRecentProjects();
        return true;
    }
    // The default project is the program's own: when it cannot be read,
    // the caller starts a fresh one without troubling the user.
    if (!isDefaultPath(path)) {
        QString text = tr("There was an error loading the project file:\n") + path;
        if (!reason.isEmpty()) text += QLatin1String("\n\n") + reason;
        prompts_->critical(tr("Load Failed"), text);
    }
    removeRecentProject(path);
    updateTitle();
    updateRecentProjects();
    return false;
}

// ---- Slots -----------------------------------------------------------------

void AppProjects::onNewProject() {
    startNewProject(true);
}

void AppProjects::onOpenProject() {
    const QString path =
        prompts_->openFileName(tr("Open Project File"), startDirectory(), projectFilter());
    if (!path.isEmpty()) loadProject(path, true);
}

void AppProjects::onLoadProject(QString filename) {
    loadProject(filename, true);
}

void AppProjects::startNewProject(bool saveProjectInUse) {
    if (saveProjectInUse && isModified(currentFile_) && !saveProject(currentFile_, true)) return;
    currentFile_ = defaultProjectPath_;
    // The boards the last default project saw are not this project's.
    BoardIdentities::forgetProject(currentFile_);
    if (saveObject_) {
        saveObject_->clearProject();
        saveObject_->setProjectTitle(QString());
    }
    updateRecentProjects();
    emit newProject();
}

void AppProjects::onSave() {
    if (!isDefaultPath(currentFile_)) {
        saveProject(currentFile_, false);
        return;
    }
    const QString path = askSaveFileName();
    if (!path.isEmpty()) saveAs(path);
}

void AppProjects::onSaveAs() {
    const QString path = askSaveFileName();
    if (!path.isEmpty()) saveAs(path);
}

// ---- Title and recent list -------------------------------------------------

void AppProjects::updateTitle() {
    if (!saveObject_) return;
    const bool unnamed = currentFile_.isEmpty() || isDefaultPath(currentFile_);
    saveObject_->setProjectTitle(unnamed ? QString() : QFileInfo(currentFile_).fileName());
}

void AppProjects::updateRecentProjects() {
    QStringList recent;
    const auto consider = [this, &recent](const QString& path) {
        if (recent.size() >= kMaxRecentFiles || path.isEmpty()) return;
        if (!QFileInfo(path).isFile() || isDefaultPath(path)) return;
        const QString absolute = absoluteClean(path);
        if (!recent.contains(absolute)) recent.append(absolute);
    };
    consider(currentFile_);
    for (const QString& path : qAsConst(recentFiles_)) consider(path);

    if (recent != recentFiles_) recentFiles_ = recent;
    emit recentProjectsChanged(recentFiles_);
}

void AppProjects::removeRecentProject(const QString& path) {
    recentFiles_.removeAll(path);
    recentFiles_.removeAll(absoluteClean(path));
}
