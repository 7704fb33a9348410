// "moduledescriptors.xml" with arbitrary content. Loading never throws and
// never crashes; it gives either the two built-in types or the file's own,
// each with its paths resolved to a resource address or an absolute path.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "modules/moduledescriptor.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "descriptor invariant broken: %s\n", what);
    std::abort();
}

bool resolved(const QString& path) {
    return path.startsWith(QLatin1String("qrc:")) || QDir::isAbsolutePath(path);
}

QTemporaryDir* appDir = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Kept for the whole run and never destroyed (libFuzzer leaves by
    // exit()): the image loader wants an application object.
    new QCoreApplication(*argc, *argv);
    appDir = new QTemporaryDir;
    if (!appDir->isValid()) fail("no temporary folder");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QFile file(appDir->filePath(QStringLiteral("moduledescriptors.xml")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail("cannot write the file");
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    file.close();

    ModuleDescriptor::List descriptors;
    ModuleDescriptor::loadDescriptors(descriptors, appDir->path());

    for (const auto& descriptor : descriptors) {
        if (!descriptor) fail("null descriptor");
        if (!resolved(descriptor->homepage)) fail("home page not resolved");
        for (const ModuleShortcut& shortcut : descriptor->shortcuts) {
            if (!resolved(shortcut.url) || !resolved(shortcut.image)) fail("shortcut not resolved");
        }
    }
    return 0;
}
