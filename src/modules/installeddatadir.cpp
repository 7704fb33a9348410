#include "modules/installeddatadir.h"

#include <QDir>

QString installedDataDir(const QString& appDir) {
    // TAVIK_DATA_FROM_BIN is the data folder relative to the executable's,
    // from the install layout ("../share/tavik-diagnostics").
    return QDir::cleanPath(appDir + QLatin1Char('/') + QStringLiteral(TAVIK_DATA_FROM_BIN));
}
