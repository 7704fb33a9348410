#pragma once

// Message boxes met while a test acts: each box that comes up modal is
// read (title, text, informative text) and answered with the button of the
// given text, or else its escape button, as a user would.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <vector>

namespace apptest {

struct ShownBox {
    QString title;
    QString text;
    QString informative;
};

inline std::vector<ShownBox> answerBoxes(const std::function<void()>& act,
                                         const QString& button = QString()) {
    std::vector<ShownBox> shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&shown, &button] {
        auto* const box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        shown.push_back({box->windowTitle(), box->text(), box->informativeText()});
        QAbstractButton* choice = box->escapeButton();
        for (QAbstractButton* candidate : box->buttons()) {
            if (!button.isEmpty() && candidate->text().remove(QLatin1Char('&')) == button) {
                choice = candidate;
            }
        }
        if (!choice) choice = box->defaultButton();
        if (!choice && !box->buttons().isEmpty()) choice = box->buttons().constFirst();
        if (choice) choice->click();
    });
    poll.start(50);
    act();
    poll.stop();
    return shown;
}

}  // namespace apptest
