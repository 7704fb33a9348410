#pragma once

#include <QCoreApplication>
#include <QString>

// The folder that holds the program's installed data files (the module
// descriptors, the help manual): "share/tavik-diagnostics" next to the
// "bin" folder of the executable, so "/usr/share/tavik-diagnostics" for
// "/usr/bin/tavik-diagnostics". Debian keeps data files out of /usr/bin, so
// an installed program finds them here; files beside the executable (a
// build tree, a copy in a folder of its own) are still looked for first.
// Worked out from the executable's folder rather than fixed at build time,
// so a package unpacked under another root finds its own files.
[[nodiscard]] QString installedDataDir(
    const QString& appDir = QCoreApplication::applicationDirPath());
