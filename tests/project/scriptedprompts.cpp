/*
 * Implements the scripted prompt double. Each prompt method first appends a Call to calls and then
 * takes the next answer from its own deque. When that deque is empty, it records a non-fatal test
 * failure and returns the answer a cancelled dialog would give: Cancel, an empty file name or
 * false. critical only records. A test fills the deques, runs the code under test, inspects calls
 * through callsOf and ends with expectAllAnswersUsed to catch answers no question consumed.
 */
#include "scriptedprompts.h"

#include <gtest/gtest.h>

namespace ProjectTests {

// Copies the matching records in call order; after askToSave, critical, askToSave,
// callsOf(Kind::AskToSave) holds two entries.
std::vector<ScriptedPrompts::Call> ScriptedPrompts::callsOf(Kind kind) const {
    std::vector<Call> found;
    for (const Call& call : calls) {
        if (call.kind == kind) found.push_back(call);
    }
    return found;
}

void ScriptedPrompts::expectAllAnswersUsed() const {
    EXPECT_TRUE(saveChoices.empty()) << saveChoices.size() << " save question(s) never asked";
    EXPECT_TRUE(saveNames.empty()) << saveNames.size() << " save dialog(s) never shown";
    EXPECT_TRUE(openNames.empty()) << openNames.size() << " open dialog(s) never shown";
    EXPECT_TRUE(closeWithoutSaving.empty())
        << closeWithoutSaving.size() << " close-without-saving question(s) never asked";
}

IProjectPrompts::SaveChoice ScriptedPrompts::askToSave(const QString& title, const QString& text,
                                                       const QString& informativeText) {
    // Recorded before the script is checked, so even an unexpected question appears in calls.
    calls.push_back({Kind::AskToSave, title, text, informativeText, QString()});
    if (saveChoices.empty()) {
        // ADD_FAILURE does not stop the test, so the code under test goes on as if the user had
        // cancelled.
        ADD_FAILURE() << "unexpected save question: " << informativeText.toStdString();
        return SaveChoice::Cancel;
    }
    const SaveChoice choice = saveChoices.front();
    saveChoices.pop_front();
    return choice;
}

QString ScriptedPrompts::saveFileName(const QString& caption, const QString& directory,
                                      const QString& filter, const QString& defaultSuffix) {
    // The only prompt that fills the suffix slot of a Call.
    calls.push_back({Kind::SaveFileName, caption, directory, filter, defaultSuffix});
    if (saveNames.empty()) {
        ADD_FAILURE() << "unexpected save dialog: " << caption.toStdString();
        return QString();
    }
    const QString name = saveNames.front();
    saveNames.pop_front();
    return name;
}

QString ScriptedPrompts::openFileName(const QString& caption, const QString& directory,
                                      const QString& filter) {
    calls.push_back({Kind::OpenFileName, caption, directory, filter, QString()});
    if (openNames.empty()) {
        ADD_FAILURE() << "unexpected open dialog: " << caption.toStdString();
        return QString();
    }
    const QString name = openNames.front();
    openNames.pop_front();
    return name;
}

void ScriptedPrompts::critical(const QString& title, const QString& text) {
    calls.push_back({Kind::Critical, title, text, QString(), QString()});
}

bool ScriptedPrompts::askCloseWithoutSaving(const QString& title, const QString& text,
                                            const QString& informativeText) {
    calls.push_back({Kind::CloseWithoutSaving, title, text, informativeText, QString()});
    if (closeWithoutSaving.empty()) {
        ADD_FAILURE() << "unexpected close-without-saving question: " << text.toStdString();
        // false means Cancel, so an unscripted question keeps the document open.
        return false;
    }
    const bool close = closeWithoutSaving.front();
    closeWithoutSaving.pop_front();
    return close;
}

}  // namespace ProjectTests
