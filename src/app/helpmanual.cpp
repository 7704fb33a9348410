#include "app/helpmanual.h"

#include <QFileInfo>

#include "modules/installeddatadir.h"

QString helpManualPath(const QString& appDir) {
    static const QLatin1String manual("/help/0000-MAN-00001.pdf");
    for (const QString& dir : {appDir, installedDataDir(appDir)}) {
        const QFileInfo file(dir + manual);
        if (file.exists() && file.isFile()) return file.filePath();
    }
    return QString();
}
