#include "modules/moduledescriptor.h"

#include <QFile>
#include <QFileInfo>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <string>

#include "modules/installeddatadir.h"

namespace {

namespace pt = boost::property_tree;

const char stackView[] = "qrc:/html/507-KTE/stack-view.html";
const char qlmHome[] = "qrc:/html/517-QLM/main-view.html";
constexpr int qlmDeviceType = 3;

// The 507-KTE stack view was once the 517-QLM's home page too, and a
// descriptor file kept from then still names it; it shows nothing of a
// 517-QLM, so such a module opens the 517-QLM's own pages instead.
QString homePageFor(int deviceType, const QString& homepage) {
    if (deviceType == qlmDeviceType && homepage == QLatin1String(stackView)) {
        return QString::fromLatin1(qlmHome);
    }
    return homepage;
}

QString text(const pt::ptree& element, const char* key) {
    return QString::fromStdString(element.get<std::string>(key, std::string()));
}

std::shared_ptr<ModuleDescriptor> descriptorFrom(const pt::ptree& element, const QString& appDir) {
    auto descriptor = std::make_shared<ModuleDescriptor>();
    descriptor->name = text(element, "name");
    descriptor->image = QImage(ModuleDescriptor::resolvePath(text(element, "image"), appDir));
    descriptor->homepage = ModuleDescriptor::resolvePath(text(element, "homepage"), appDir);
    // The translator accepts surrounding blanks but nothing else beside the
    // number, so "4x" falls back to the default like a missing type.
    descriptor->deviceType = element.get<int>("type", 3);
    descriptor->homepage = homePageFor(descriptor->deviceType, descriptor->homepage);

    if (const auto shortcuts = element.get_child_optional("shortcuts")) {
        for (const auto& [key, shortcut] : *shortcuts) {
            if (key != "shortcut") {
                continue;
            }
            descriptor->shortcuts.push_back(
                {text(shortcut, "name"),
                 ModuleDescriptor::resolvePath(text(shortcut, "url"), appDir),
                 ModuleDescriptor::resolvePath(text(shortcut, "image"), appDir)});
        }
    }
    return descriptor;
}

}  // namespace

void ModuleDescriptor::loadDescriptors(List& descriptors, const QString& appDirectory) {
    // Beside the executable first; an installed program keeps the file in
    // its data folder instead, and paths in it are relative to that folder.
    QString appDir = appDirectory;
    if (!QFileInfo::exists(appDir + QStringLiteral("/moduledescriptors.xml"))) {
        const QString dataDir = installedDataDir(appDir);
        if (QFileInfo::exists(dataDir + QStringLiteral("/moduledescriptors.xml"))) {
            appDir = dataDir;
        }
    }
    const QString fileName = appDir + QStringLiteral("/moduledescriptors.xml");
    pt::ptree file;
    try {
        pt::read_xml(QFile::encodeName(fileName).toStdString(), file);
    } catch (const pt::ptree_error&) {
        // Missing or not well-formed: the program still offers its two types.
        addBuiltInDescriptors(descriptors);
        return;
    }

    const auto modules = file.get_child_optional("modules");
    if (!modules) {
        addBuiltInDescriptors(descriptors);
        return;
    }
    // An empty modules element is a deliberate "no module types"; the
    // built-in ones are not added then.
    for (const auto& [key, element] : *modules) {
        if (key == "module") {
            descriptors.push_back(descriptorFrom(element, appDir));
        }
    }
}

void ModuleDescriptor::addBuiltInDescriptors(List& descriptors) {
    auto qlm = std::make_shared<ModuleDescriptor>();
    qlm->name = QStringLiteral("517-QLM");
    qlm->image = QImage(QStringLiteral(":/icons/517-QLM.png"));
    qlm->homepage = QString::fromLatin1(qlmHome);
    qlm->deviceType = qlmDeviceType;
    descriptors.push_back(qlm);

    auto kte = std::make_shared<ModuleDescriptor>();
    kte->name = QStringLiteral("507-KTE");
    kte->image = QImage(QStringLiteral(":/icons/507-KTE.png"));
    kte->homepage = QString::fromLatin1(stackView);
    kte->deviceType = 4;
    descriptors.push_back(kte);
}

QString ModuleDescriptor::resolvePath(const QString& path, const QString& appDir) {
    if (path.startsWith(QLatin1String("qrc:"))) {
        return path;
    }
    // QFileInfo counts ":/..." resource paths as absolute, so they stay too.
    if (QFileInfo(path).isRelative()) {
        return appDir + QLatin1Char('/') + path;
    }
    return path;
}
