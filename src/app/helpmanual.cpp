/*
 * Finds the PDF help manual and asks the given opener to show it. helpManualPath looks beside the
 * program and then in the installed data folder; openHelpManual uses that path and, when no file
 * is found or the opener fails, tells the user in a message box where the file belongs or lies. It
 * returns true only when the opener succeeded.
 */
#include "app/helpmanual.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

#include "modules/installeddatadir.h"

namespace {

// Appended to each candidate folder, so it begins with a slash.
const QLatin1String kManual("/help/0000-MAN-00001.pdf");

QString tr(const char* text) {
    return QCoreApplication::translate("HelpManual", text);
}

void tell(QWidget* parent, const QString& text, const QString& detail) {
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(tr("Help Manual"));
    box.setText(text);
    box.setInformativeText(detail);
    // The path is there to be copied into a file manager or a viewer.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

}  // namespace

QString helpManualPath(const QString& appDir) {
    // The first regular file found wins, so a copy beside the program shadows the installed one; a
    // folder of that name is passed over.
    for (const QString& dir : {appDir, installedDataDir(appDir)}) {
        const QFileInfo file(dir + kManual);
        if (file.exists() && file.isFile()) return file.filePath();
    }
    return QString();
}

bool openHelpManual(QWidget* parent, const UrlOpener& open, const QString& appDir) {
    const QString path = helpManualPath(appDir);
    if (path.isEmpty()) {
        tell(parent, tr("The help manual 0000-MAN-00001.pdf is not installed."),
             tr("It belongs in the folder %1 beside the program or in %2. Installing the "
                "program again puts it back.")
                 .arg(QDir::toNativeSeparators(appDir + QLatin1String("/help")),
                      QDir::toNativeSeparators(installedDataDir(appDir) + QLatin1String("/help"))));
        return false;
    }
    // A false return from the opener means no viewer took the file, which gets its own message
    // naming the path.
    if (open(QUrl::fromUserInput(path))) return true;
    tell(parent, tr("No program to show PDF files was found."),
         tr("The manual is the file\n%1\n\nOpen it with a PDF viewer, or install one (for "
            "example evince or okular).")
             .arg(QDir::toNativeSeparators(path)));
    return false;
}
