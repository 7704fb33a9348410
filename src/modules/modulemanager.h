#pragma once

#include <QCoreApplication>
#include <QStringList>
#include <boost/property_tree/ptree_fwd.hpp>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "console/clientdevice.h"
#include "console/consoletypes.h"
#include "modules/modulebase.h"
#include "modules/moduledescriptor.h"

// The one object that knows all modules. Registered under the state
// device's id, it hears the console's state, new devices and port lists;
// it creates a module for every device the console adds, keeps the
// selection, hands every module the port list, and writes the modules into
// the project tree and requests them again from it.
class ModuleManager : public ClientDevice {
    Q_OBJECT
public:
    // Reads the descriptor file in `appDir` (the executable's directory in
    // the program).
    explicit ModuleManager(const QString& appDir = QCoreApplication::applicationDirPath());
    ~ModuleManager() override;

    [[nodiscard]] const ModuleDescriptor::List& descriptors() const { return descriptors_; }
    [[nodiscard]] const std::list<ModuleBasePtr>& modules() const { return modules_; }

    // The modules part of the project element. loadProject lets the
    // property tree's errors through ("No such node" for a missing modules
    // element, a bad or missing type or id); requests made before the
    // error stay made. It is true when at least one device was requested.
    [[nodiscard]] bool saveProject(boost::property_tree::ptree& tree) const;
    [[nodiscard]] bool loadProject(const boost::property_tree::ptree& tree);

    void removeAllModules();

signals:
    void consoleReady();
    void moduleAdded(ModuleBasePtr modulePtr);
    void moduleRemoved(ModuleBasePtr modulePtr);
    void moduleSelected(ModuleBasePtr modulePtr);

public slots:
    void onMessage(tdi::UInt32 msgType, tdi::UInt32 size, void* value) override;
    void AddModule(std::shared_ptr<ModuleDescriptor> moduleDescriptor);
    void SelectModule(ModuleBasePtr modulePtr);
    void RemoveModule(ModuleBasePtr modulePtr);

private:
    void requestDevice(int deviceId, int deviceType, void* param);
    void createModule(const console::DeviceAddedMessage& message);
    [[nodiscard]] std::shared_ptr<ModuleDescriptor> firstDescriptor(int deviceType) const;
    void updateAllPorts();

    std::list<ModuleBasePtr> modules_;    // in creation order
    ModuleDescriptor::List descriptors_;  // in file order
    ModuleBasePtr selectedModule;
    QStringList portNames;  // "<None>", then the last port list sorted
    std::vector<console::PortEntry> portEntries;

    // Module elements sent with device requests, keyed by the pointer that
    // travels as `param`: owned here from the request until the console
    // answers, or until the manager goes if it never does.
    std::map<const void*, std::unique_ptr<boost::property_tree::ptree>> pendingElements;
};

// The process-wide module manager: main creates it before the client and
// sets it here; tests install their own. Null until set.
[[nodiscard]] std::shared_ptr<ModuleManager> moduleManager();
void setModuleManager(std::shared_ptr<ModuleManager> manager);
