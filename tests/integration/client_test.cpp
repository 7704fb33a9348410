// The client's device map: who receives a console message, and when a
// module becomes reachable. The console itself is not started here; the
// client's slots are driven directly and through the module manager.

#include "console/client.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "console/consolethread.h"
#include "modules/module507kte.h"
#include "modules/modulemanager.h"
#include "tempportdir.h"

namespace {

using namespace console;

class ClientMap : public ::testing::Test {
protected:
    void SetUp() override {
        thread.start();
        setModuleManager(std::make_shared<ModuleManager>(QString::fromStdString(dir.path())));
        client = std::make_unique<gui::Client>(&thread);
    }
    void TearDown() override {
        thread.quit();
        thread.wait(5000);
        client.reset();
        setModuleManager(nullptr);
    }

    // Raises "COMMAND SUCCESSFUL" for `device` as its generic device would.
    void raiseText(tdi::UInt16 device) {
        static const char text[] = "COMMAND SUCCESSFUL";
        DeviceOutputMessage message;
        message.header.kind = 1;
        message.length = sizeof text - 1;
        message.data = text;
        client->onMessage(device, MsgDeviceOutput, sizeof message, &message);
    }

    ModuleBasePtr newModule(tdi::UInt16 id) {
        return std::make_shared<Module507KTE>(moduleManager()->descriptors().back(), id);
    }

    void announce(const ModuleBasePtr& module) {
        QSignalSpy spy(module.get(), &ModuleBase::portsUpdated);
        emit moduleManager()->moduleAdded(module);
        // Registered on the console thread, then announced to the manager,
        // which hands the module its port list.
        spy.wait(10000);
    }

    testsupport::TempPortDir dir;
    gui::ConsoleThread thread;
    std::unique_ptr<gui::Client> client;
};

TEST_F(ClientMap, ALaterModuleUnderTheSameIdReplacesTheEarlierOne) {
    ModuleBasePtr first = newModule(3), second = newModule(3);
    // Only modules the manager holds are told their ports; these two are
    // not, so wait for the registration another way.
    QSignalSpy firstText(first.get(), &ModuleBase::readrecvd);
    QSignalSpy secondText(second.get(), &ModuleBase::readrecvd);
    emit moduleManager()->moduleAdded(first);
    emit moduleManager()->moduleAdded(second);
    QElapsedTimer t;
    t.start();
    while (secondText.isEmpty() && t.elapsed() < 10000) {
        raiseText(3);
        QTest::qWait(20);
    }
    ASSERT_FALSE(secondText.isEmpty());
    const int before = firstText.count();
    raiseText(3);
    QTest::qWait(50);
    EXPECT_EQ(firstText.count(), before) << "the replaced module still receives";
    EXPECT_EQ(secondText.last().at(0).toString(), "COMMAND SUCCESSFUL");
}

TEST_F(ClientMap, ANewProjectLeavesOnlyTheManagerReachable) {
    // A module the manager creates from a device-added message.
    DeviceAddedMessage added;
    added.deviceId = 5;
    added.deviceType = 4;
    moduleManager()->onMessage(MsgDeviceAdded, sizeof added, &added);
    ASSERT_EQ(moduleManager()->modules().size(), 1u);
    ModuleBasePtr module = moduleManager()->modules().front();
    QSignalSpy text(module.get(), &ModuleBase::readrecvd);
    QSignalSpy ports(module.get(), &ModuleBase::portsUpdated);
    ASSERT_TRUE(ports.wait(10000));  // registered and announced

    raiseText(5);
    ASSERT_EQ(text.count(), 1);

    QMetaObject::invokeMethod(client.get(), &gui::Client::onNewProject,
                              Qt::BlockingQueuedConnection);
    raiseText(5);
    QTest::qWait(50);
    EXPECT_EQ(text.count(), 1) << "a module is still reachable after a new project";

    PortListMessage list;
    list.ports = {{"COM4", 4}};
    client->onMessage(StateDeviceId, MsgPortList, sizeof list, &list);
    EXPECT_TRUE(ports.count() >= 2 || ports.wait(10000)) << "the manager is no longer reachable";
}

TEST_F(ClientMap, ModuleAddedArrivesOnlyOnceTheModuleIsReachable) {
    DeviceAddedMessage added;
    added.deviceId = 9;
    added.deviceType = 4;
    moduleManager()->onMessage(MsgDeviceAdded, sizeof added, &added);
    ModuleBasePtr module = moduleManager()->modules().front();
    QSignalSpy text(module.get(), &ModuleBase::readrecvd);
    // The manager hands the port list on MsgModuleAdded: at that moment a
    // message for the module must already reach it.
    QObject::connect(module.get(), &ModuleBase::portsUpdated, module.get(),
                     [this] { raiseText(9); });
    QSignalSpy ports(module.get(), &ModuleBase::portsUpdated);
    ASSERT_TRUE(ports.wait(10000));
    EXPECT_EQ(text.count(), 1);
}

TEST(ClientCopies, RecordsOfTheWrongSizeAreNotCopied) {
    const std::string text = "w 43 01 01 01\r\n";
    EXPECT_TRUE(gui::copyRequest(PropWriteText, sizeof text, &text));
    EXPECT_FALSE(gui::copyRequest(PropWriteText, 4, &text));
    PortSettings settings;
    settings.portName = "COM3";
    auto copy = gui::copyRequest(PropOpenPort, sizeof settings, &settings);
    settings.portName = "COM9";
    ASSERT_TRUE(copy);
    EXPECT_EQ(static_cast<PortSettings*>(copy.get())->portName, "COM3");

    char reply[] = "12 34 ";
    DeviceOutputMessage message;
    message.header.kind = 2;
    message.isData = 1;
    message.length = 6;
    message.data = reply;
    auto owned = gui::copyMessage(MsgDeviceOutput, sizeof message, &message);
    reply[0] = 'X';  // the processor reuses its buffer
    ASSERT_TRUE(owned);
    const auto* out = static_cast<const DeviceOutputMessage*>(owned.get());
    EXPECT_EQ(std::string(out->data, out->length), "12 34 ");
    EXPECT_FALSE(gui::copyMessage(MsgDeviceOutput, sizeof message - 1, &message));
}

}  // namespace
