#pragma once

#include <QCoreApplication>
#include <QString>
#include <functional>

class QUrl;
class QWidget;

// The user manual "0000-MAN-00001.pdf": in "help" beside the executable,
// else in "help" of the installed data folder (where the Debian package
// puts it, data files being kept out of /usr/bin). Empty when neither holds
// the file.
[[nodiscard]] QString helpManualPath(
    const QString& appDir = QCoreApplication::applicationDirPath());

// Opens a URL with the desktop's handler; false when none could be started.
using UrlOpener = std::function<bool(const QUrl&)>;

// Opens the manual with `open` (the desktop's handler for PDF files). When
// the manual is missing, or no handler could be started, a message box
// modal over `parent` says so and, in the latter case, where the manual
// is, so that the user can open it by other means. True when the manual
// was handed to a handler.
bool openHelpManual(QWidget* parent, const UrlOpener& open,
                    const QString& appDir = QCoreApplication::applicationDirPath());
