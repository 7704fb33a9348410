#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "project/iprojectprompts.h"

class IAppSaveObject;

// The current project file: new, open, save and save-as, the question
// before changes are discarded, the recent-project list, and all of it
// remembered between runs in the settings group "project". What a project
// holds is the save object's business; this class only moves the tree
// between the save object and the file.
//
// "Modified" is never stored: it is worked out by comparing what the save
// object would write with what the file holds, so a change that was undone
// is no change, and a project whose file does not exist always is one.
class AppProjects : public QObject {
    Q_OBJECT

public:
    // `defaultDirectory`: the application's data folder, which holds the
    // project of a user who has never saved one by name.
    explicit AppProjects(const QString& defaultDirectory, QObject* parent = nullptr);
    // Stores the current file, the dialog directory and the recent list.
    ~AppProjects() override;

    // Not owned. While none is set, loading and saving do nothing.
    void setSaveObject(IAppSaveObject* saveObject);
    // Replaces the dialogs and message boxes. Null restores the real ones,
    // which are modal over the active window.
    void setPrompts(std::shared_ptr<IProjectPrompts> prompts);

    // Replaces the project with the file's. False, with the project as it
    // was, when the file is missing, unreadable or not a project; only a
    // file other than the default project is reported to the user.
    [[nodiscard]] bool loadProjectFile(const QString& path);
    // Saves the current project if it differs from its file, asking first
    // when `promptToSave` is set. False when the user cancelled or the save
    // failed (the user has then been told why).
    bool saveProjectIfModified(bool promptToSave);
    // The same before the program closes, except that a save that fails
    // (a read-only or full data folder, say) asks, with the reason,
    // whether to close without saving. True when the program may close:
    // saved, discarded, or the user chose to close without saving.
    [[nodiscard]] bool saveBeforeClosing(bool promptToSave);

    const QString& currentFile() const { return currentFile_; }
    const QString& defaultProjectPath() const { return defaultProjectPath_; }
    bool isDefaultProject() const { return isDefaultPath(currentFile_); }
    // Absolute paths, the current project first, at most five.
    const QStringList& recentFiles() const { return recentFiles_; }

signals:
    void recentProjectsChanged(QStringList projects);
    void newProject();

public slots:
    void onNewProject();
    void onOpenProject();
    void onLoadProject(QString filename);
    void startNewProject(bool saveProjectInUse = true);
    void onSave();
    void onSaveAs();

private:
    enum class SaveOutcome { Saved, Discarded, Cancelled, Failed };
    // Where a save that failed went, and why.
    struct SaveFailure {
        QString path;
        QString reason;
    };

    bool isDefaultPath(const QString& path) const;
    QString startDirectory() const;
    QString askSaveFileName();
    IProjectPrompts::SaveChoice askToSave(const QString& path);

    bool isModified(const QString& path) const;
    bool saveProject(const QString& path, bool promptToSave);
    // A failure is reported to the user as "Save Failed", unless `failure`
    // is given: it then receives the failure and nothing is shown.
    SaveOutcome save(const QString& path, bool promptToSave, SaveFailure* failure);
    bool saveAs(const QString& path, SaveFailure* failure = nullptr);
    bool writeProjectFile(const QString& path, SaveFailure* failure = nullptr);
    QString saveFailureText(const SaveFailure& failure) const;
    void loadProject(const QString& path, bool promptToSave);

    void updateTitle();
    void updateRecentProjects();
    void removeRecentProject(const QString& path);

    QString currentFile_;
    QString directory_;
    QString defaultDirectory_;
    QStringList recentFiles_;
    QString defaultProjectPath_;
    IAppSaveObject* saveObject_ = nullptr;
    std::shared_ptr<IProjectPrompts> prompts_;
};
