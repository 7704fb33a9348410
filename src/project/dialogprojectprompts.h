#pragma once

#include <QPointer>
#include <QWidget>

#include "project/iprojectprompts.h"

// The project prompts as real dialogs and message boxes, modal over the
// given window or, without one, over the application's active window (the
// main window whenever the user is working in it).
class DialogProjectPrompts : public IProjectPrompts {
public:
    explicit DialogProjectPrompts(QWidget* parent = nullptr);

    SaveChoice askToSave(const QString& title, const QString& text,
                         const QString& informativeText) override;
    QString saveFileName(const QString& caption, const QString& directory, const QString& filter,
                         const QString& defaultSuffix) override;
    QString openFileName(const QString& caption, const QString& directory,
                         const QString& filter) override;
    void critical(const QString& title, const QString& text) override;
    bool askCloseWithoutSaving(const QString& title, const QString& text,
                               const QString& informativeText) override;

private:
    QWidget* dialogParent() const;

    // The window may go before the project manager that holds these prompts.
    QPointer<QWidget> parent_;
};
