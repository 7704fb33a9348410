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
    bool isDefaultPath(const QString& path) const;
    QString startDirectory() const;
    QString askSaveFileName();
    IProjectPrompts::SaveChoice askToSave(const QString& path);

    bool isModified(const QString& path) const;
    bool saveProject(const QString& path, bool promptToSave);
    bool saveAs(const QString& path);
    bool writeProjectFile(const QString& path);
    void reportSaveFailure(const QString& path, const QString& reason);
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
