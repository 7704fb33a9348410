#pragma once

#include <QCoreApplication>
#include <QString>

// The user manual "0000-MAN-00001.pdf": in "help" beside the executable,
// else in "help" of the installed data folder (where the Debian package
// puts it, data files being kept out of /usr/bin). Empty when neither holds
// the file.
[[nodiscard]] QString helpManualPath(
    const QString& appDir = QCoreApplication::applicationDirPath());
