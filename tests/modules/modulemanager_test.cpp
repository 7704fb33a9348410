// The module manager driven as the console and the main window drive it:
// state-device messages through onMessage, requests recorded as emitted,
// projects as property trees read from the fixture files.

#include "modules/modulemanager.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "modules/module507kte.h"
#include "modules/module517qlm.h"
#include "testhelpers.h"

namespace ModulesTest {
namespace {

namespace pt = boost::property_tree;

// One recorded signal emission. Equality compares the module pointers, so two events match only
// when they name the very same module object; modules of equal id do not match.
struct Event {
    std::string what;  // "added", "removed", "selected"
    ModuleBasePtr module;
    bool operator==(const Event& other) const {
        return what == other.what && module == other.module;
    }
};

// gtest uses this to print an Event when an expectation fails, e.g. "added(5)"; a null module, as
// in a cleared selection, prints as "selected(-1)".
void PrintTo(const Event& event, std::ostream* os) {
    *os << event.what << '(' << (event.module ? event.module->deviceId() : -1) << ')';
}

// A manager with its requests and signals recorded. Without a descriptor
// directory it reads an empty one and so offers the built-in types.
struct ManagerRig {
    // Members are built in declaration order, not in this list's order. emptyDir is declared
    // before manager, so its path exists when the manager reads it, and requests is declared after
    // manager because it is built from *manager. Reordering those fields breaks the rig.
    explicit ManagerRig(const QString& descriptorDir = QString())
        : manager(std::make_shared<ModuleManager>(descriptorDir.isEmpty() ? emptyDir.path()
                                                                          : descriptorDir)),
          requests(std::make_unique<RequestLog>(*manager)) {
        ModuleManager* m = manager.get();
        // The manager is the context object, so these connections end with it. Sender and receiver
        // share a thread, so each lambda runs inside the emitting call, and events is already
        // filled when onMessage or a manager method returns.
        QObject::connect(m, &ModuleManager::moduleAdded, m, [this](ModuleBasePtr module) {
            events.push_back({"added", module});
        });
        QObject::connect(m, &ModuleManager::moduleRemoved, m, [this](ModuleBasePtr module) {
            events.push_back({"removed", module});
        });
        QObject::connect(m, &ModuleManager::moduleSelected, m, [this](ModuleBasePtr module) {
            events.push_back({"selected", module});
        });
        QObject::connect(m, &ModuleManager::consoleReady, m, [this] { ++consoleReady; });
    }

    // The console's answer to a device request.
    ModuleBasePtr deviceAdded(std::uint32_t deviceId, std::int32_t deviceType,
                              void* param = nullptr) {
        // A module is taken to be new only if the list grew. The new one is read from the back, so
        // this relies on the manager appending new modules; if nothing was made, this returns
        // null.
        const std::size_t before = manager->modules().size();
        console::DeviceAddedMessage message;
        message.deviceId = deviceId;
        message.deviceType = deviceType;
        message.param = param;
        // The declared size is exactly sizeof the message; other tests show the manager ignores
        // messages whose size is off.
        manager->onMessage(console::MsgDeviceAdded, sizeof(message), &message);
        return manager->modules().size() > before ? manager->modules().back() : nullptr;
    }

    // Answers every recorded device request, in order.
    std::vector<ModuleBasePtr> answerRequests() {
        std::vector<ModuleBasePtr> made;
        // Each request is replayed with its own id, type and param. The id is cast to unsigned, so
        // a request carrying -1 is answered with 4294967295.
        for (const auto& request : requests->of(console::PropAddDevice)) {
            made.push_back(deviceAdded(static_cast<std::uint32_t>(request.add.deviceId),
                                       request.add.deviceType, request.add.param));
        }
        return made;
    }

    // sizeDelta is added to the true size, so a test can declare a wrong size. tdi::UInt32(-8)
    // wraps around and declares 8 bytes less than sizeof.
    void portList(const std::vector<std::string>& names, tdi::UInt32 sizeDelta = 0) {
        console::PortListMessage message;
        for (const auto& name : names) {
            // The port number is parsed from the fourth character on: "COM10" gives 10 and "com2"
            // gives 2. A name shorter than four characters, or without digits there, makes
            // std::stoi throw.
            message.ports.push_back({name, std::stoi(name.substr(3))});
        }
        manager->onMessage(console::MsgPortList, sizeof(message) + sizeDelta, &message);
    }

    QTemporaryDir emptyDir;
    std::vector<Event> events;
    int consoleReady = 0;
    std::shared_ptr<ModuleManager> manager;
    std::unique_ptr<RequestLog> requests;
};

// read_xml throws if the fixture cannot be read or parsed, and get_child throws if there is no
// "project" element. Either error fails the calling test. encodeName turns the path into the local
// 8-bit encoding that the file API expects.
pt::ptree projectFixture(const QString& name) {
    pt::ptree file;
    pt::read_xml(
        QFile::encodeName(fixturePath(QStringLiteral("modules/projects/") + name)).toStdString(),
        file);
    return file.get_child("project");
}

QString descriptorFixture(const QString& name) {
    return fixturePath(QStringLiteral("modules/descriptors/") + name);
}

// Collects (type, id) pairs of the add-device requests in the order they were sent. Each one must
// also be addressed to the state device.
std::vector<std::pair<int, int>> typesAndIds(const RequestLog& requests) {
    std::vector<std::pair<int, int>> found;
    for (const auto& request : requests.of(console::PropAddDevice)) {
        EXPECT_EQ(request.deviceId, console::StateDeviceId);
        found.emplace_back(request.add.deviceType, request.add.deviceId);
    }
    return found;
}

// The element starts empty, so the result holds only what saveSettings writes. Comparing two such
// trees compares every saved setting at once.
pt::ptree savedSettings(const ModuleBase& module) {
    pt::ptree element;
    module.saveSettings(element);
    return element;
}

QString setting(const ModuleBasePtr& module, const char* name) {
    return module->onSettingRequested(QString::fromLatin1(name));
}

// ---- console messages -------------------------------------------------------

TEST(ModuleManagerMessages, ConsoleIsReadyWhenRunningOrStarted) {
    struct Case {
        std::uint32_t state;
        tdi::UInt32 sizeDelta;
        int ready;
    };
    // Only states 0 and 1, at exactly the right size, make consoleReady fire, and it fires once. A
    // size one byte too large {1, 1} or one byte short {0, UInt32(-1)} is ignored even for a ready
    // state.
    const Case cases[] = {{0, 0, 1}, {1, 0, 1}, {2, 0, 0}, {3, 0, 0},
                          {4, 0, 0}, {5, 0, 0}, {1, 1, 0}, {0, tdi::UInt32(-1), 0}};
    for (const auto& c : cases) {
        // int(c.sizeDelta) turns the wrapped delta back into -1 for the trace.
        SCOPED_TRACE("state " + std::to_string(c.state) + ", size delta " +
                     std::to_string(int(c.sizeDelta)));
        ManagerRig rig;
        console::StateMessage message;
        message.state = c.state;
        rig.manager->onMessage(console::MsgState, sizeof(message) + c.sizeDelta, &message);
        EXPECT_EQ(rig.consoleReady, c.ready);
    }
}

TEST(ModuleManagerMessages, DeviceAddedMakesAModuleOfItsType) {
    struct Case {
        std::int32_t deviceType;
        std::uint32_t deviceId;
        const char* name;
        tdi::UInt16 moduleId;
    };
    // The module id is the low 16 bits of the device id: 0x10005 masked to 16 bits is 5. Device id
    // 12 keeps 12.
    const Case cases[] = {{4, 0, "507-KTE", 0}, {3, 12, "517-QLM", 12}, {4, 0x10005, "507-KTE", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManagerRig rig;
        const ModuleBasePtr module = rig.deviceAdded(c.deviceId, c.deviceType);
        ASSERT_TRUE(module);
        EXPECT_EQ(module->descriptor()->name, QString::fromLatin1(c.name));
        EXPECT_EQ(module->deviceId(), c.moduleId);
        if (c.deviceType == 4) {
            EXPECT_NE(dynamic_cast<Module507KTE*>(module.get()), nullptr);
        } else {
            EXPECT_NE(dynamic_cast<Module517QLM*>(module.get()), nullptr);
        }
        // The first module made while nothing is selected is announced and then selected, in that
        // order.
        EXPECT_EQ(rig.events, (std::vector<Event>{{"added", module}, {"selected", module}}));
    }
}

TEST(ModuleManagerMessages, UnknownDeviceTypeIsLoggedAndMakesNothing) {
    // Types 0, 2 and 5 fall beside the known 3 and 4, and -1 is negative. None of them makes a
    // module or signal, and each is logged.
    for (std::int32_t type : {0, 2, 5, -1}) {
        SCOPED_TRACE(type);
        ManagerRig rig;
        LogCapture log;
        EXPECT_FALSE(rig.deviceAdded(0, type));
        EXPECT_TRUE(rig.events.empty());
        EXPECT_TRUE(log.contains(
            QStringLiteral("ModuleManager::onMessage() - unrecognised device type %1").arg(type)))
            << log.lines().join('|').toStdString();
    }
}

TEST(ModuleManagerMessages, DescriptorOfTheTypeDecides) {
    // This descriptor directory holds two type-4 descriptors and no type-3 one.
    ManagerRig rig(descriptorFixture(QStringLiteral("two-kte")));
    LogCapture log;

    // A type without a descriptor makes nothing. The log check below shows that this case is not
    // reported as an unrecognised type.
    EXPECT_FALSE(rig.deviceAdded(0, 3)) << "no 517-QLM descriptor";
    const ModuleBasePtr module = rig.deviceAdded(1, 4);

    ASSERT_TRUE(module);
    EXPECT_EQ(module->descriptor(), rig.manager->descriptors().front()) << "the first of two";
    EXPECT_TRUE(log.lines().filter(QStringLiteral("unrecognised")).isEmpty());
}

// Two modules must each get exactly one port-list update.
TEST(ModuleManagerMessages, PortListReachesEveryModuleSortedAsText) {
    ManagerRig rig;
    const ModuleBasePtr kte = rig.deviceAdded(0, 4);
    const ModuleBasePtr qlm = rig.deviceAdded(1, 3);
    ModuleRecord kteEvents, qlmEvents;
    record(*kte, kteEvents);
    record(*qlm, qlmEvents);

    rig.portList({"COM3", "COM10", "com2", "COM1"});

    // "<None>" leads the list and the rest is in text order, ignoring case. "COM10" comes before
    // "com2" because '1' < '2' at the fourth character. "com2" sits between "COM10" and "COM3",
    // which a case-sensitive order would not allow, since 'C' < 'c'.
    const QStringList expected{QStringLiteral("<None>"), QStringLiteral("COM1"),
                               QStringLiteral("COM10"), QStringLiteral("com2"),
                               QStringLiteral("COM3")};
    for (const ModuleRecord* events : {&kteEvents, &qlmEvents}) {
        ASSERT_EQ(events->portsUpdates.size(), 1u);
        EXPECT_EQ(events->portsUpdates[0].ports, expected);
    }
}

TEST(ModuleManagerMessages, PortListOfTheWrongSizeIsIgnored) {
    ManagerRig rig;
    const ModuleBasePtr kte = rig.deviceAdded(0, 4);
    ModuleRecord events;
    record(*kte, events);

    // One byte too many, then 8 bytes too few. Neither may reach the module.
    rig.portList({"COM1"}, 1);
    rig.portList({"COM1"}, tdi::UInt32(-8));

    EXPECT_TRUE(events.portsUpdates.empty());
}

// The port list arrives before any module exists, so the manager must keep it for modules made
// later.
TEST(ModuleManagerMessages, ModuleAddedHandsThatModuleThePortList) {
    ManagerRig rig;
    rig.portList({"COM2", "COM1"});
    const ModuleBasePtr first = rig.deviceAdded(4, 4);
    const ModuleBasePtr second = rig.deviceAdded(7, 3);
    ModuleRecord firstEvents, secondEvents;
    record(*first, firstEvents);
    record(*second, secondEvents);

    struct Case {
        std::int32_t deviceId;
        tdi::UInt32 size;
        std::size_t firstUpdates, secondUpdates;
    };
    // The same rig runs every case, so the counts are running totals. Only the last case adds the
    // first module's single update; id 9 and the 2-byte size add nothing.
    const Case cases[] = {
        {7, sizeof(std::int32_t), 0, 1},  // the second module only
        {9, sizeof(std::int32_t), 0, 1},  // no such module
        {4, 2, 0, 1},                     // wrong size
        {4, sizeof(std::int32_t), 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.deviceId) + ", size " + std::to_string(c.size));
        std::int32_t deviceId = c.deviceId;
        rig.manager->onMessage(console::MsgModuleAdded, c.size, &deviceId);
        EXPECT_EQ(firstEvents.portsUpdates.size(), c.firstUpdates);
        EXPECT_EQ(secondEvents.portsUpdates.size(), c.secondUpdates);
    }
    // The update the second module got is the list stored from the earlier message, sorted, with
    // "<None>" first.
    EXPECT_EQ(
        secondEvents.portsUpdates[0].ports,
        (QStringList{QStringLiteral("<None>"), QStringLiteral("COM1"), QStringLiteral("COM2")}));
}

// ---- requests, selection and removal ----------------------------------------

TEST(ModuleManagerRequests, EachAddModuleRequestCarriesItsOwnType) {
    ManagerRig rig;
    const auto& descriptors = rig.manager->descriptors();
    // Without descriptor files the manager offers two built-in types. The expected pairs below
    // show the front is type 3 and the back type 4.
    ASSERT_EQ(descriptors.size(), 2u);

    // Two requests in one go, as the add-module dialog makes them.
    rig.manager->AddModule(descriptors.front());
    rig.manager->AddModule(descriptors.back());
    // A null descriptor sends no request.
    rig.manager->AddModule(nullptr);

    const auto requests = rig.requests->of(console::PropAddDevice);
    ASSERT_EQ(requests.size(), 2u);
    // Requests from AddModule carry id -1 and no param; only project loads attach settings.
    EXPECT_EQ(typesAndIds(*rig.requests), (std::vector<std::pair<int, int>>{{3, -1}, {4, -1}}));
    for (const auto& request : requests) {
        EXPECT_EQ(request.add.param, nullptr);
    }
}

TEST(ModuleManagerSelection, FirstModuleIsSelectedAndTheSecondIsNot) {
    ManagerRig rig;
    const ModuleBasePtr first = rig.deviceAdded(0, 4);
    const ModuleBasePtr second = rig.deviceAdded(1, 3);

    EXPECT_EQ(rig.events,
              (std::vector<Event>{{"added", first}, {"selected", first}, {"added", second}}));
    rig.events.clear();
    // Selecting the already selected module again emits nothing, so only one "selected" is
    // expected.
    rig.manager->SelectModule(second);
    rig.manager->SelectModule(second);
    EXPECT_EQ(rig.events, (std::vector<Event>{{"selected", second}}));
}

TEST(ModuleManagerSelection, RemovingModules) {
    ManagerRig rig;
    const ModuleBasePtr first = rig.deviceAdded(0, 4);
    const ModuleBasePtr second = rig.deviceAdded(1, 3);
    rig.events.clear();

    struct Step {
        const char* label;
        ModuleBasePtr module;
        std::vector<Event> events;
    };
    // Removing the selected module first clears the selection, then announces the removal.
    // Removing a module that is no longer listed, or null, emits nothing.
    const Step steps[] = {
        {"the selected one", first, {{"selected", nullptr}, {"removed", first}}},
        {"one not selected", second, {{"removed", second}}},
        {"one no longer listed", first, {}},
        {"nothing", nullptr, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        rig.events.clear();
        rig.manager->RemoveModule(step.module);
        EXPECT_EQ(rig.events, step.events);
    }
    // After these steps the list is empty and the selection is null.
    EXPECT_TRUE(rig.manager->modules().empty());

    // With nothing selected, the next new module is selected again.
    rig.events.clear();
    const ModuleBasePtr third = rig.deviceAdded(2, 4);
    EXPECT_EQ(rig.events, (std::vector<Event>{{"added", third}, {"selected", third}}));
}

TEST(ModuleManagerSelection, RemoveAllModules) {
    ManagerRig rig;
    const ModuleBasePtr first = rig.deviceAdded(0, 4);
    const ModuleBasePtr second = rig.deviceAdded(1, 3);
    rig.manager->SelectModule(second);
    rig.events.clear();

    // Modules go in creation order. The selection is cleared just before the selected one goes, as
    // with RemoveModule.
    rig.manager->removeAllModules();

    EXPECT_EQ(rig.events,
              (std::vector<Event>{{"removed", first}, {"selected", nullptr}, {"removed", second}}));
    EXPECT_TRUE(rig.manager->modules().empty());
}

// A module taken out of the project lets go of its port and its board: the
// client still holds it, and a module of the next project wants that port.
TEST(ModuleManagerSelection, RemovedModuleClosesItsPortAndSendsNoMore) {
    ManagerRig rig;
    const ModuleBasePtr module = rig.deviceAdded(0, 4);
    // The log is attached to the module itself, so it records the module's own port and serial
    // requests.
    RequestLog log(*module);
    module->onSetSerialPort(QStringLiteral("COM7"));
    // The port is reported open and a reply arrives; together they bring the board to Connected
    // before the refresh starts.
    deliverPortStatus(*module, "COM7", true);
    deliverReply(*module, "probe");
    ASSERT_EQ(module->currentBoardStatus(), EBoardStatus::Connected);
    module->onStartDataRefresh({"v 42 00 0100\r\n"});
    const std::size_t writes = log.writes().size();
    // The write count is taken here so that later writes can be detected.
    ASSERT_GE(writes, 2u);  // the probe and the first refresh command

    // Removal must send exactly one close-port request, with the text "<None>", and reset the
    // module's selected port.
    rig.manager->RemoveModule(module);
    const auto closes = log.of(console::PropClosePort);
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0].text, "<None>");
    EXPECT_EQ(module->selectedPort(), QStringLiteral("<None>"));
    // The reply in flight comes back: the cycle does not go on, and the
    // console's word that the port is closed starts no probing.
    deliverReply(*module, "reply");
    deliverPortStatus(*module, "", false);
    EXPECT_EQ(log.writes().size(), writes);
    // The only open-port request is the one made when COM7 was set. The closed-port status that
    // follows starts no new one.
    EXPECT_TRUE(log.of(console::PropOpenPort).size() == 1u);
}

// ---- the project ------------------------------------------------------------

TEST(ModuleManagerProject, SaveWritesTheModulesInCreationOrder) {
    ManagerRig rig;
    // 65535 is kept as it is when saving; its saved order follows creation, not id.
    rig.deviceAdded(65535, 4);
    rig.deviceAdded(9, 3);

    pt::ptree project;
    // saveProject adds a "modules" element to the given tree, with one "module" child holding
    // type, id and settings per module.
    ASSERT_TRUE(rig.manager->saveProject(project));

    const pt::ptree& modules = project.get_child("modules");
    ASSERT_EQ(modules.size(), 2u);
    std::vector<std::pair<std::string, std::string>> typeAndId;
    for (const auto& [key, element] : modules) {
        EXPECT_EQ(key, "module");
        typeAndId.emplace_back(element.get<std::string>("type"), element.get<std::string>("id"));
        EXPECT_TRUE(element.get_child_optional("settings"));
    }
    EXPECT_EQ(typeAndId,
              (std::vector<std::pair<std::string, std::string>>{{"4", "65535"}, {"3", "9"}}));
}

TEST(ModuleManagerProject, SavedProjectLoadsBackWithItsSettings) {
    ManagerRig before;
    const ModuleBasePtr kte = before.deviceAdded(5, 4);
    const ModuleBasePtr qlm = before.deviceAdded(9, 3);
    kte->onSetSerialPort(QStringLiteral("COM7"));
    kte->onSettingUpdated(QStringLiteral("motherboard_video2"), QStringLiteral("Rack B"));
    qlm->onSetBaudRate(19200);
    qlm->onSettingUpdated(QStringLiteral("remote_serial_slot2card1_serial3"),
                          QStringLiteral("Modem"));
    qlm->onSettingUpdated(QStringLiteral("local_motherboard_video1"), QStringLiteral("Hall"));

    // Through the project file's XML, as the project code writes and reads it.
    pt::ptree file;
    // add_child returns the new "project" node, so the manager writes straight into the file tree.
    ASSERT_TRUE(before.manager->saveProject(file.add_child("project", pt::ptree())));
    std::ostringstream xml;
    // The tree goes out as indented XML text and is parsed back, so every setting must survive as
    // text.
    pt::write_xml(xml, file, pt::xml_writer_make_settings<std::string>(' ', 4, "utf-8"));
    std::istringstream in(xml.str());
    pt::ptree readBack;
    pt::read_xml(in, readBack);

    ManagerRig after;
    ASSERT_TRUE(after.manager->loadProject(readBack.get_child("project")));

    // A loaded project requests each module with its saved type and id, not -1.
    EXPECT_EQ(typesAndIds(*after.requests), (std::vector<std::pair<int, int>>{{4, 5}, {3, 9}}));
    const auto requests = after.requests->of(console::PropAddDevice);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].add.param, nullptr);
    EXPECT_NE(requests[1].add.param, nullptr);
    // Each request carries its own settings element. Sharing one element would give both modules
    // the same settings.
    EXPECT_NE(requests[0].add.param, requests[1].add.param) << "each its own copy";

    // The elements go back with the answers, and the modules made from them take the saved ids and
    // settings.
    const auto made = after.answerRequests();
    ASSERT_EQ(made.size(), 2u);
    ASSERT_TRUE(made[0] && made[1]);
    EXPECT_EQ(made[0]->deviceId(), 5);
    EXPECT_EQ(made[1]->deviceId(), 9);
    EXPECT_EQ(setting(made[0], "motherboard_video2"), QStringLiteral("Rack B"));
    EXPECT_EQ(setting(made[1], "remote_serial_slot2card1_serial3"), QStringLiteral("Modem"));
    EXPECT_EQ(savedSettings(*made[0]), savedSettings(*kte));
    EXPECT_EQ(savedSettings(*made[1]), savedSettings(*qlm));
}

TEST(ModuleManagerProject, GoodProjectFile) {
    ManagerRig rig;
    // good.tdp holds a type-4 module with id 0 and a type-3 module with id 1.
    ASSERT_TRUE(rig.manager->loadProject(projectFixture(QStringLiteral("good.tdp"))));
    EXPECT_EQ(typesAndIds(*rig.requests), (std::vector<std::pair<int, int>>{{4, 0}, {3, 1}}));

    const auto made = rig.answerRequests();
    ASSERT_EQ(made.size(), 2u);
    ASSERT_TRUE(made[0] && made[1]);
    const ModuleBasePtr& kte = made[0];
    const ModuleBasePtr& qlm = made[1];
    EXPECT_EQ(setting(kte, "motherboard_video1"), QStringLiteral("Operating theatre"));
    EXPECT_EQ(setting(kte, "motherboard_video3"), QStringLiteral("Endoscope"));
    EXPECT_EQ(savedSettings(*kte).get<std::string>("settings.port"), "COM3");
    EXPECT_EQ(savedSettings(*qlm).get<std::string>("settings.port"), "COM4");
    EXPECT_EQ(savedSettings(*qlm).get<int>("settings.baudrate"), 9600);
    EXPECT_EQ(setting(qlm, "local_motherboard_video1"), QStringLiteral("Lobby"));
    EXPECT_EQ(setting(qlm, "local_serial_slot1card1_serial1"), QStringLiteral("PLC"));
    EXPECT_EQ(setting(qlm, "remote_ethernet_slot2card4_ethernet4"),
              QStringLiteral("Camera switch"));
    EXPECT_EQ(setting(qlm, "remote_serial_slot2card1_serial1"), QStringLiteral("SERIAL #1"));
    // The first module made from the project is announced first.
    EXPECT_EQ(rig.events.front(), (Event{"added", kte}));
}

TEST(ModuleManagerProject, OldProjectFileKeepsTheDefaults) {
    ManagerRig rig;
    ASSERT_TRUE(rig.manager->loadProject(projectFixture(QStringLiteral("old.tdp"))));
    // The old file's second module has id 2, which is kept as saved.
    EXPECT_EQ(typesAndIds(*rig.requests), (std::vector<std::pair<int, int>>{{4, 0}, {3, 2}}));

    const auto made = rig.answerRequests();
    ASSERT_EQ(made.size(), 2u);
    ASSERT_TRUE(made[0] && made[1]);
    // Settings absent from the old file keep their defaults ("VIDEO #1", port "<None>"), while the
    // port and baud rate it does hold are read.
    EXPECT_EQ(setting(made[0], "motherboard_video1"), QStringLiteral("VIDEO #1"));
    EXPECT_EQ(savedSettings(*made[0]).get<std::string>("settings.port"), "<None>");
    EXPECT_EQ(savedSettings(*made[1]).get<std::string>("settings.port"), "COM6");
    EXPECT_EQ(savedSettings(*made[1]).get<int>("settings.baudrate"), 57600);
    EXPECT_EQ(setting(made[1], "remote_ethernet_slot1card1_ethernet2"),
              QStringLiteral("ETHERNET #2"));
}

TEST(ModuleManagerProject, SavedTypesRequestOneDevicePerDescriptorOfTheType) {
    struct Case {
        const char* descriptors;  // null: the built-in ones
        const char* project;
        bool requested;
        std::vector<std::pair<int, int>> typesAndIds;
    };
    // Per module, one request is sent for each descriptor of its type. With two type-4
    // descriptors, good.tdp's type-4 module is requested twice and its type-3 module not at all.
    // With no known type in play, loadProject returns false and sends nothing.
    const Case cases[] = {
        {nullptr, "unknown-type.tdp", false, {}},
        {"two-kte", "good.tdp", true, {{4, 0}, {4, 0}}},
        {"empty", "good.tdp", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.descriptors ? c.descriptors : "built-in") + ", " + c.project);
        ManagerRig rig(c.descriptors ? descriptorFixture(QString::fromLatin1(c.descriptors))
                                     : QString());
        EXPECT_EQ(rig.manager->loadProject(projectFixture(QString::fromLatin1(c.project))),
                  c.requested);
        EXPECT_EQ(typesAndIds(*rig.requests), c.typesAndIds);
    }
}

TEST(ModuleManagerProject, BrokenProjectRaisesThePropertyTreeError) {
    struct Case {
        const char* project;
        const char* message;
        std::vector<std::pair<int, int>> madeBefore;
    };
    // Errors are the property-tree exceptions, matched by a substring of their messages.
    // corrupt-id.tdp's first module (type 3, id 5) is requested before its second module fails.
    const Case cases[] = {
        {"no-modules.tdp", "No such node (modules)", {}},
        {"corrupt-id.tdp", "No such node (id)", {{3, 5}}},
        {"corrupt-type.tdp", "conversion of data to type", {{4, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project);
        ManagerRig rig;
        const pt::ptree project = projectFixture(QString::fromLatin1(c.project));
        // A load that returns instead of throwing is itself a failure.
        try {
            (void)rig.manager->loadProject(project);
            ADD_FAILURE() << "no error raised";
        } catch (const pt::ptree_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        // Requests made before the error stay made; their elements are
        // still the manager's and go with it.
        EXPECT_EQ(typesAndIds(*rig.requests), c.madeBefore);
    }
}

// Wraps module XML into a parsed project tree, so cases can be written inline without fixture
// files.
pt::ptree projectXml(const std::string& modules) {
    std::istringstream in("<project><modules>" + modules + "</modules></project>");
    pt::ptree file;
    pt::read_xml(in, file);
    return file.get_child("project");
}

// The check that comes before anything of the project in use is removed:
// it accepts exactly the projects the load makes modules of, and names
// what is wrong with the others.
TEST(ModuleManagerProject, CheckNamesWhatTheLoadWouldTripOver) {
    // The body of a valid type-4 module with id 0, reused by several cases.
    const std::string kte = "<type>4</type><id>0</id>";
    struct Case {
        const char* label;
        pt::ptree project;
        const char* reason;  // "" when the project loads
    };
    // An empty reason means accepted. Modules are numbered from 1, so a fault in the second module
    // reads "Module 2". Ids -1 and 65535 are both rejected, a baud rate of 0 or a non-number is
    // rejected, and an unknown type beside a known one is accepted.
    const Case cases[] = {
        {"good.tdp", projectFixture(QStringLiteral("good.tdp")), ""},
        {"old.tdp", projectFixture(QStringLiteral("old.tdp")), ""},
        {"no-modules.tdp", projectFixture(QStringLiteral("no-modules.tdp")),
         "The file lists no modules (it has no \"modules\" element)."},
        {"corrupt-id.tdp", projectFixture(QStringLiteral("corrupt-id.tdp")),
         "Module 2 has no valid id."},
        {"corrupt-type.tdp", projectFixture(QStringLiteral("corrupt-type.tdp")),
         "Module 2 has no valid type."},
        {"unknown-type.tdp", projectFixture(QStringLiteral("unknown-type.tdp")),
         "The file holds no module of a type this program knows."},
        {"empty modules", projectXml(""), "The file lists no modules."},
        {"an unknown type beside a known one",
         projectXml("<module><type>7</type><id>0</id></module><module>" + kte + "</module>"), ""},
        {"id past the console's last", projectXml("<module><type>4</type><id>65535</id></module>"),
         "Module 1 has no valid id."},
        {"negative id", projectXml("<module><type>4</type><id>-1</id></module>"),
         "Module 1 has no valid id."},
        {"baud rate 9600",
         projectXml("<module>" + kte + "<settings><baudrate>9600</baudrate></settings></module>"),
         ""},
        {"baud rate 0",
         projectXml("<module>" + kte + "<settings><baudrate>0</baudrate></settings></module>"),
         "Module 1 has the baud rate \"0\", which no serial port can use."},
        {"baud rate not a number",
         projectXml("<module>" + kte + "</module><module>" + kte +
                    "<settings><baudrate>fast</baudrate></settings></module>"),
         "Module 2 has the baud rate \"fast\", which no serial port can use."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ManagerRig rig;
        // checkProject returns an empty string for a project it accepts, and a message otherwise.
        EXPECT_EQ(rig.manager->checkProject(c.project).toStdString(), c.reason);
        // all holds every request of any kind, so the check must send nothing at all.
        EXPECT_TRUE(rig.requests->all.empty()) << "the check requests nothing";
        // What the check accepts, the load takes without an error.
        if (std::string(c.reason).empty()) {
            // Each accepted project must also load and return true.
            EXPECT_TRUE(rig.manager->loadProject(c.project));
        }
    }
}

// A new project resets the console, which destroys every device. Requests
// made meanwhile wait for the console to be ready, and announcements of
// devices from before the reset make no module.
TEST(ModuleManagerReset, RequestsWaitForTheConsoleAndOldDevicesMakeNoModule) {
    ManagerRig rig;
    EXPECT_FALSE(rig.manager->hasRequestedDevices());
    rig.manager->AddModule(rig.manager->descriptors().back());
    // hasRequestedDevices is true once a device has been asked for.
    EXPECT_TRUE(rig.manager->hasRequestedDevices());
    EXPECT_TRUE(rig.manager->expectingModules());
    const auto before = rig.requests->of(console::PropAddDevice);
    ASSERT_EQ(before.size(), 1u);

    // The reset reports true because a device had been requested, and it clears the requested
    // devices.
    EXPECT_TRUE(rig.manager->beginConsoleReset()) << "a device was requested";
    EXPECT_FALSE(rig.manager->hasRequestedDevices()) << "the reset clears them";
    // During the reset this load and this AddModule are held back; the count stays at the one
    // request sent before.
    ASSERT_TRUE(rig.manager->loadProject(projectFixture(QStringLiteral("good.tdp"))));
    rig.manager->AddModule(rig.manager->descriptors().front());
    EXPECT_EQ(rig.requests->of(console::PropAddDevice).size(), 1u) << "nothing sent yet";
    EXPECT_TRUE(rig.manager->loadingProject());
    // The answer to the request before the reset arrives late.
    EXPECT_FALSE(rig.deviceAdded(0, 4));
    EXPECT_TRUE(rig.manager->modules().empty());
    // The user opens yet another project before the console is back: no
    // second reset, and what was asked for the replaced one is forgotten.
    EXPECT_FALSE(rig.manager->beginConsoleReset());
    EXPECT_FALSE(rig.manager->loadingProject());
    ASSERT_TRUE(rig.manager->loadProject(projectFixture(QStringLiteral("good.tdp"))));
    rig.manager->AddModule(rig.manager->descriptors().front());

    // Ready again: the requests go first, in order, then the news.
    std::vector<std::size_t> sentWhenReady;
    // The count is taken when consoleReady fires. 4 means the held-back requests were all sent
    // before the signal.
    QObject::connect(rig.manager.get(), &ModuleManager::consoleReady, rig.manager.get(), [&] {
        sentWhenReady.push_back(rig.requests->of(console::PropAddDevice).size());
    });
    console::StateMessage ready;
    ready.state = console::StateReady;
    rig.manager->onMessage(console::MsgState, sizeof(ready), &ready);
    EXPECT_EQ(sentWhenReady, std::vector<std::size_t>{4u});
    const auto after = rig.requests->of(console::PropAddDevice);
    // One request from before the reset, plus the second project's two and the later AddModule.
    // The first held-back batch was never sent.
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{after[1].add.deviceType, after[1].add.deviceId},
                                                {after[2].add.deviceType, after[2].add.deviceId},
                                                {after[3].add.deviceType, after[3].add.deviceId}}),
              (std::vector<std::pair<int, int>>{{4, 0}, {3, 1}, {3, -1}}));
    EXPECT_TRUE(rig.manager->expectingModules());

    // The console answers: the project's modules carry their settings.
    const ModuleBasePtr kte = rig.deviceAdded(0, 4, after[1].add.param);
    const ModuleBasePtr qlm = rig.deviceAdded(1, 3, after[2].add.param);
    ASSERT_TRUE(kte && qlm);
    EXPECT_EQ(setting(kte, "motherboard_video1"), QStringLiteral("Operating theatre"));
    // loadingProject ends once the project's own modules exist. expectingModules stays true until
    // the module added by hand arrives.
    EXPECT_FALSE(rig.manager->loadingProject());
    EXPECT_TRUE(rig.manager->expectingModules()) << "the added 517-QLM is still to come";
    ASSERT_TRUE(rig.deviceAdded(2, 3));
    EXPECT_FALSE(rig.manager->expectingModules());
    EXPECT_EQ(rig.manager->modules().size(), 3u);
}

// A module type whose device would make no module is never asked for: the
// console makes none of most such types and would leave the request
// unanswered for good.
TEST(ModuleManagerRequests, DescriptorOfATypeWithoutModuleRequestsNothing) {
    // The "types" fixture offers descriptors of several types. Only types 3 and 4 may be
    // requested, and at least one must be.
    ManagerRig rig(descriptorFixture(QStringLiteral("types")));
    for (const auto& descriptor : rig.manager->descriptors()) rig.manager->AddModule(descriptor);
    std::vector<int> types;
    for (const auto& request : rig.requests->of(console::PropAddDevice))
        types.push_back(request.add.deviceType);
    for (const int type : types) EXPECT_TRUE(type == 3 || type == 4) << type;
    EXPECT_FALSE(types.empty());
}

TEST(ModuleManagerProject, OnlyElementsTheManagerSentAreReadAndEachOnlyOnce) {
    ManagerRig rig;
    ASSERT_TRUE(rig.manager->loadProject(projectFixture(QStringLiteral("good.tdp"))));
    const auto requests = rig.requests->of(console::PropAddDevice);
    ASSERT_EQ(requests.size(), 2u);
    // The params are settings elements that the manager sent with its requests.
    void* const kteElement = requests[0].add.param;

    // A console that answers a request with a type that makes no module
    // still ends the element's journey.
    LogCapture log;
    // Type 9 makes no module, but the element it came with is used up and not read afterwards.
    EXPECT_FALSE(rig.deviceAdded(0, 9, requests[1].add.param));

    const ModuleBasePtr first = rig.deviceAdded(0, 4, kteElement);
    ASSERT_TRUE(first);
    EXPECT_EQ(setting(first, "motherboard_video1"), QStringLiteral("Operating theatre"));

    // The same pointer again is no longer the manager's: it is not read.
    const ModuleBasePtr again = rig.deviceAdded(1, 4, kteElement);
    ASSERT_TRUE(again);
    EXPECT_EQ(setting(again, "motherboard_video1"), QStringLiteral("VIDEO #1"));

    // Nor is a tree it never sent; it stays its owner's.
    pt::ptree foreign;
    foreign.put("settings.port", "COM9");
    foreign.put("settings.slot_count", 1);
    foreign.put("settings.slots.0", "Foreign");
    // The manager never sent this tree, so it does not read it. The assertion below shows the tree
    // is left unchanged.
    const ModuleBasePtr stranger = rig.deviceAdded(2, 4, &foreign);
    ASSERT_TRUE(stranger);
    EXPECT_EQ(setting(stranger, "motherboard_video1"), QStringLiteral("VIDEO #1"));
    EXPECT_EQ(foreign.get<std::string>("settings.slots.0"), "Foreign");
}

}  // namespace
}  // namespace ModulesTest
