#pragma once

#include <QString>

// Every question and message the project manager puts to the user goes
// through here, so that the texts are decided by AppProjects and the
// answers can be scripted where no one is there to click.
class IProjectPrompts {
public:
    enum class SaveChoice { Save, Discard, Cancel };

    virtual ~IProjectPrompts() = default;

    // Save, Discard or Cancel, with Save as the default button. Closing the
    // box counts as Cancel.
    virtual SaveChoice askToSave(const QString& title, const QString& text,
                                 const QString& informativeText) = 0;
    // The chosen path, or empty when the user cancelled. A name typed
    // without a suffix gets `defaultSuffix`.
    virtual QString saveFileName(const QString& caption, const QString& directory,
                                 const QString& filter, const QString& defaultSuffix) = 0;
    virtual QString openFileName(const QString& caption, const QString& directory,
                                 const QString& filter) = 0;
    virtual void critical(const QString& title, const QString& text) = 0;
    // After a save that failed while the program closes: true when the
    // user chose to close without saving, false for Cancel (the default,
    // also when the box is closed).
    virtual bool askCloseWithoutSaving(const QString& title, const QString& text,
                                       const QString& informativeText) = 0;

protected:
    IProjectPrompts() = default;
    IProjectPrompts(const IProjectPrompts&) = default;
    IProjectPrompts& operator=(const IProjectPrompts&) = default;
};
