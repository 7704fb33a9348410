#pragma once

// Answers the project manager's questions from a script and records every
// question and message, so that a test decides what the user clicks and
// checks what the user was shown. No dialog is ever opened.

#include <deque>
#include <string>
#include <vector>

#include "project/iprojectprompts.h"

namespace ProjectTests {

class ScriptedPrompts : public IProjectPrompts {
public:
    enum class Kind { AskToSave, SaveFileName, OpenFileName, Critical, CloseWithoutSaving };

    struct Call {
        Kind kind;
        QString title;   // or the dialog's caption
        QString text;    // or the dialog's start directory
        QString detail;  // informative text, or the dialog's filter
        QString suffix;  // the save dialog's default suffix
    };

    // The answers, used in order. A question without an answer left fails
    // the test and is answered Cancel (or with no file).
    std::deque<SaveChoice> saveChoices;
    std::deque<QString> saveNames;  // empty: the user cancelled the dialog
    std::deque<QString> openNames;
    std::deque<bool> closeWithoutSaving;  // true: close, false: Cancel

    std::vector<Call> calls;

    std::vector<Call> callsOf(Kind kind) const;
    // Fails the test for every scripted answer that no question used.
    void expectAllAnswersUsed() const;

    SaveChoice askToSave(const QString& title, const QString& text,
                         const QString& informativeText) override;
    QString saveFileName(const QString& caption, const QString& directory, const QString& filter,
                         const QString& defaultSuffix) override;
    QString openFileName(const QString& caption, const QString& directory,
                         const QString& filter) override;
    void critical(const QString& title, const QString& text) override;
    bool askCloseWithoutSaving(const QString& title, const QString& text,
                               const QString& informativeText) override;
};

}  // namespace ProjectTests
