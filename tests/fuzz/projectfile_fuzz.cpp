// A project file with arbitrary content, opened as the main window opens
// one: the project manager reads and parses the file and hands the tree to
// a save object that, like the main window, gives the modules subtree to
// the module manager and the rest to the project settings; the console's
// answers to the device requests are played back at once, so every module
// reads its own settings element too.
//
// Invariants: nothing throws out of the load and nothing crashes; a failed
// load tells the user exactly once, a good one not at all, and a failed one
// leaves the project in use and its file name as they were; a project that
// loaded saves, that saved file loads again, and saving that gives the same
// bytes (what a project file says survives a save unchanged).

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/consoletypes.h"
#include "modules/modulemanager.h"
#include "privatehome.h"
#include "project/appprojects.h"
#include "project/iappsaveobject.h"
#include "project/iprojectprompts.h"
#include "project/projectsettings.h"

namespace {

namespace pt = boost::property_tree;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "project invariant broken: %s\n", what);
    std::abort();
}

class Prompts : public IProjectPrompts {
public:
    QString saveAs;
    int criticals = 0;

    SaveChoice askToSave(const QString&, const QString&, const QString&) override {
        return SaveChoice::Discard;
    }
    QString saveFileName(const QString&, const QString&, const QString&, const QString&) override {
        return saveAs;
    }
    QString openFileName(const QString&, const QString&, const QString&) override {
        return QString();
    }
    void critical(const QString&, const QString&) override { ++criticals; }
    bool askCloseWithoutSaving(const QString&, const QString&, const QString&) override {
        return false;
    }
};

// The main window's part, with the console answering every device request
// the moment it is made.
class SaveObject : public IAppSaveObject {
public:
    explicit SaveObject(const QString& descriptorDir)
        : manager(std::make_shared<ModuleManager>(descriptorDir)) {
        QObject::connect(
            manager.get(), &ClientDevice::setProperty, manager.get(),
            [this](tdi::UInt16, tdi::UInt32 property, tdi::UInt32 size, void* value) {
                if (property == console::PropAddDevice && size == sizeof(console::AddDeviceRequest))
                    requests.push_back(*static_cast<console::AddDeviceRequest*>(value));
            });
    }

    bool writeProject(pt::ptree& tree) override {
        pt::ptree& project = tree.get_child("project");
        return manager->saveProject(project) && settings.writeSettings(project);
    }

    bool readProject(const pt::ptree& tree) override {
        const auto found = tree.find("project");
        if (found == tree.not_found()) return false;
        requests.clear();
        manager->removeAllModules();
        bool loaded = false;
        try {
            loaded = manager->loadProject(found->second) && settings.readSettings(found->second);
        } catch (const std::exception&) {
            loaded = false;
        }
        // Answered even after a failure: requests made before the error
        // are on their way, and their elements must be freed.
        for (const auto& request : requests) {
            console::DeviceAddedMessage message;
            message.deviceId = static_cast<std::uint32_t>(request.deviceId);
            message.deviceType = request.deviceType;
            message.param = request.param;
            manager->onMessage(console::MsgDeviceAdded, sizeof(message), &message);
        }
        return loaded;
    }

    // As the main window: nothing of the project in use is touched for a
    // project the modules cannot be made of.
    QString checkProject(const pt::ptree& tree) const override {
        const auto found = tree.find("project");
        return found == tree.not_found() ? QString() : manager->checkProject(found->second);
    }

    void clearProject() override {
        settings.reset();
        manager->removeAllModules();
    }
    void setProjectTitle(const QString&) override {}

    std::shared_ptr<ModuleManager> manager;
    ProjectSettings settings;
    std::vector<console::AddDeviceRequest> requests;
};

struct Rig {
    QTemporaryDir dir;
    std::shared_ptr<Prompts> prompts = std::make_shared<Prompts>();
    std::unique_ptr<SaveObject> saveObject;
    std::unique_ptr<AppProjects> projects;
};

Rig* rig = nullptr;

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) fail("cannot read a saved project");
    return file.readAll();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    testsupport::makePrivateHome("tavik-project-fuzz");
    QStandardPaths::setTestModeEnabled(true);
    // Both live until the process ends and are never destroyed: libFuzzer
    // leaves by exit(), after Qt's own globals may already be gone.
    new QCoreApplication(*argc, *argv);
    // The modules log every status change; at thousands of inputs a second
    // that buries libFuzzer's own report.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg && type != QtInfoMsg) std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QCoreApplication::setOrganizationName("Tavik Fuzz");
    QCoreApplication::setApplicationName("project-fuzz");
    rig = new Rig;
    if (!rig->dir.isValid()) fail("no temporary folder");
    // No descriptor file there: the built-in module types.
    rig->saveObject = std::make_unique<SaveObject>(rig->dir.filePath("descriptors"));
    rig->projects = std::make_unique<AppProjects>(rig->dir.filePath("data"));
    rig->projects->setPrompts(rig->prompts);
    rig->projects->setSaveObject(rig->saveObject.get());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString input = rig->dir.filePath("input.tdp");
    {
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail("cannot write the input");
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    Prompts& prompts = *rig->prompts;
    prompts.criticals = 0;

    const auto projectText = [] {
        pt::ptree tree;
        tree.add_child("project", pt::ptree());
        if (!rig->saveObject->writeProject(tree)) return std::string();
        std::ostringstream out;
        pt::write_xml(out, tree);
        return out.str();
    };
    const std::string before = projectText();
    const QString fileBefore = rig->projects->currentFile();

    const bool loaded = rig->projects->loadProjectFile(input);
    if (prompts.criticals != (loaded ? 0 : 1)) fail("load failure not told exactly once");
    if (!loaded && (projectText() != before || rig->projects->currentFile() != fileBefore))
        fail("a file that did not load changed the project in use");

    if (loaded) {
        const QString first = rig->dir.filePath("first.tdp");
        const QString second = rig->dir.filePath("second.tdp");
        QFile::remove(first);
        QFile::remove(second);
        prompts.saveAs = first;
        rig->projects->onSaveAs();
        if (prompts.criticals != 0) fail("saving a loaded project failed");
        if (!rig->projects->loadProjectFile(first)) fail("a saved project does not load");
        prompts.saveAs = second;
        rig->projects->onSaveAs();
        if (readAll(first) != readAll(second)) fail("save, load, save changes the file");
    }
    // Module timers and deferred deletions run here rather than pile up.
    QCoreApplication::processEvents();
    return 0;
}
