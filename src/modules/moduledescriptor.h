#pragma once

#include <QCoreApplication>
#include <QImage>
#include <QString>
#include <list>
#include <memory>
#include <vector>

// An extra entry of a module type, read from the descriptor file and kept;
// `url` and `image` are resolved paths.
struct ModuleShortcut {
    QString name;
    QString url;
    QString image;
};

// One module type: what the add-module dialog shows, the page a module of
// this type opens with, and the console device type that makes such a
// module. Created once while loading and never changed afterwards, so it is
// shared freely between the manager, the modules and the dialog.
class ModuleDescriptor {
public:
    using List = std::list<std::shared_ptr<ModuleDescriptor>>;

    QString name;        // heads every data reply text of the type's modules
    QImage image;        // null when the file could not be loaded
    QString homepage;    // resolved address of the first page
    int deviceType = 3;  // 3: 517-QLM, 4: 507-KTE
    std::vector<ModuleShortcut> shortcuts;

    // Reads "moduledescriptors.xml" in `appDir` into `descriptors`; when
    // there is none, the one in the installed data folder (installeddatadir.h).
    // A file that is missing, not well-formed or without a top-level modules
    // element gives the built-in descriptors instead. `appDir` is the
    // executable's directory in the program; tests point it elsewhere.
    static void loadDescriptors(List& descriptors,
                                const QString& appDir = QCoreApplication::applicationDirPath());

    // Appends the 517-QLM and the 507-KTE descriptors, in that order.
    static void addBuiltInDescriptors(List& descriptors);

    // "qrc:" addresses and absolute paths stay as they are; a relative path
    // (an empty one included) is taken relative to `appDir`.
    [[nodiscard]] static QString resolvePath(
        const QString& path, const QString& appDir = QCoreApplication::applicationDirPath());
};
