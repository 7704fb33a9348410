// The bridge between a real 507-KTE module and a page: the page's requests
// reach the module, and what the module emits reaches the page under the
// bridge's names, driven by console messages as the client delivers them.

#include <gtest/gtest.h>

#include <QStringList>
#include <memory>
#include <string>

#include "console/consoletypes.h"
#include "modules/module507kte.h"
#include "modules/moduledescriptor.h"
#include "printers.h"
#include "ui/htmlcomms.h"

namespace UiTests {
namespace {

// Console messages with records that live only during the call, as the
// client hands them over.
void deliverOutput(ClientDevice& device, std::uint8_t kind, const std::string& bytes) {
    // The bytes live in a heap buffer freed on return, so anything the module keeps from
    // message.data must be copied during onMessage.
    const auto buffer = std::make_unique<std::string>(bytes);
    console::DeviceOutputMessage message;
    message.header.kind = kind;  // 1: status text, 2: reply data
    // Only kind 2 is marked as data; deliverOutput(m, 2, "00 11 22\r") sends isData 1 and length
    // 9.
    message.isData = kind == 2 ? 1 : 0;
    // The length is cut to 16 bits, so more than 65535 bytes would wrap; the tests send a few
    // bytes.
    message.length = static_cast<std::uint16_t>(buffer->size());
    message.data = buffer->c_str();
    device.onMessage(console::MsgDeviceOutput, sizeof(message), &message);
}

// Same port-status message as the list tests build, always with the port open.
void deliverPortOpen(ClientDevice& device, const std::string& portName) {
    console::PortStatusMessage message;
    message.isOpen = 1;
    message.portName = portName;
    device.onMessage(console::MsgPortStatus, sizeof(message), &message);
}

// The connections the module widget makes when it is given a module.
void wire(ModuleBase& module, HtmlComms& comms) {
    // Module to bridge: replies, data, board and port status, the port list, info text and
    // property changes; all connections are in one thread, so the tests see their effects without
    // running the event loop.
    QObject::connect(&module, &ModuleBase::readrecvd, &comms, &HtmlComms::on_readrecvd);
    QObject::connect(&module, &ModuleBase::datarecvd, &comms, &HtmlComms::on_datarecvd);
    QObject::connect(&module, &ModuleBase::boardStatusUpdated, &comms, &HtmlComms::on_boardStatus);
    QObject::connect(&module, &ModuleBase::portStatus, &comms, &HtmlComms::on_portStatus);
    QObject::connect(&module, &ModuleBase::portsUpdated, &comms, &HtmlComms::on_portsUpdated);
    QObject::connect(&module, &ModuleBase::showInfoMsg, &comms, &HtmlComms::info_msg);
    QObject::connect(&module, &ClientDevice::setProperty, &comms, &HtmlComms::onSetProperty);
    // Bridge to module: commands, flush, settings both ways, refresh start and stop, port and baud
    // choice, and the shown screen.
    QObject::connect(&comms, &HtmlComms::execcmd, &module, &ModuleBase::on_execcmd);
    QObject::connect(&comms, &HtmlComms::flushcmd, &module, &ModuleBase::on_flushcmd);
    QObject::connect(&comms, &HtmlComms::setting_requested, &module,
                     &ModuleBase::onSettingRequested);
    QObject::connect(&comms, &HtmlComms::setting_updated, &module, &ModuleBase::onSettingUpdated);
    QObject::connect(&comms, &HtmlComms::startDataRefresh, &module,
                     &ModuleBase::onStartDataRefresh);
    QObject::connect(&comms, &HtmlComms::stopDataRefresh, &module, &ModuleBase::onStopDataRefresh);
    QObject::connect(&comms, &HtmlComms::portSelected, &module, &ModuleBase::onSetSerialPort);
    QObject::connect(&comms, &HtmlComms::portBaudRate, &module, &ModuleBase::onSetBaudRate);
    QObject::connect(&comms, &HtmlComms::screenUpdated, &module, &ModuleBase::onScreenSet);
}

class ModuleWiringTest : public testing::Test {
protected:
    // The module is built from a hand-made descriptor, so no descriptor file is read; every
    // page-facing signal of the bridge is logged to page as its name and argument, in the order
    // emitted.
    void SetUp() override {
        auto descriptor = std::make_shared<ModuleDescriptor>();
        // This name opens every replyrecvd text, as in "507-KTE\r\nv 08 00\r\n00 11 22\r".
        descriptor->name = QStringLiteral("507-KTE");
        descriptor->deviceType = 4;
        module = std::make_unique<Module507KTE>(descriptor, 3);
        wire(*module, comms);
        QObject::connect(&comms, &HtmlComms::updatemoduledata,
                         [this](const QString& t) { page << "updatemoduledata " + t; });
        QObject::connect(&comms, &HtmlComms::replyrecvd,
                         [this](const QString& t) { page << "replyrecvd " + t; });
        QObject::connect(&comms, &HtmlComms::board_status,
                         [this](int s) { page << "board_status " + QString::number(s); });
        QObject::connect(&comms, &HtmlComms::port_status, [this](int s, const QString& port) {
            page << "port_status " + QString::number(s) + " " + port;
        });
        QObject::connect(&comms, &HtmlComms::ports_updated,
                         [this](const QString& t) { page << "ports_updated " + t; });
        QObject::connect(&comms, &HtmlComms::info_msg,
                         [this](const QString& t) { page << "info_msg " + t; });
        QObject::connect(&comms, &HtmlComms::cmd_executed,
                         [this](const QString& t) { page << "cmd_executed " + t; });
    }

    // The page picks a port on the 507-KTE stack view and the port opens;
    // the board answers the start command.
    void connectBoard() {
        // The screen is set before the port is picked; the sequence this produces is the one
        // AConnectionReachesThePage pins down.
        comms.screenIsKTE(true);
        comms.update_port_selection(QStringLiteral("COM1"));
        deliverPortOpen(*module, "COM1");
        deliverOutput(*module, 2, "A5 stack\r");
    }

    HtmlComms comms;  // first: outlives the module's connections to it
    std::unique_ptr<ModuleBase> module;
    QStringList page;
};

// The whole connection in order: port status goes 4 then 1 for COM1, board status 1 then 2, with
// the start command between them, compared as it stands.
TEST_F(ModuleWiringTest, AConnectionReachesThePage) {
    connectBoard();
    EXPECT_EQ(page, (QStringList{
                        "port_status 4 COM1",
                        "info_msg Attempting Connection...",
                        "board_status 1",
                        "cmd_executed EZWBB_XCZLSGFVTTN_AXCSW\r\n",
                        "port_status 1 COM1",
                        "board_status 2",
                    }));
}

// Status text of kind 1 reaches the page unchanged as updatemoduledata; reply data of kind 2
// becomes replyrecvd joined from "507-KTE\r\n", the command sent "v 08 00\r\n", and the reply with
// its own "\r".
TEST_F(ModuleWiringTest, RepliesCrossOverToThePageNames) {
    connectBoard();
    page.clear();
    comms.exec(QStringLiteral("v 08 00\r\n"));
    deliverOutput(*module, 1, "COMMAND SUCCESSFUL");
    deliverOutput(*module, 2, "00 11 22\r");
    EXPECT_EQ(page, (QStringList{
                        "cmd_executed v 08 00\r\n",
                        "updatemoduledata COMMAND SUCCESSFUL",
                        "replyrecvd 507-KTE\r\nv 08 00\r\n00 11 22\r",
                    }));
}

TEST_F(ModuleWiringTest, TheRefreshListRunsThroughTheModule) {
    connectBoard();
    page.clear();
    // The list is split on ",," into "v 08 00\r\n" and "v 09 00\r\n"; each reply sends the next
    // command, wrapping to the first, so the third command sent is "v 08 00" again.
    comms.start_data_refresh(QStringLiteral("v 08 00\r\n,,v 09 00\r\n"));
    deliverOutput(*module, 2, "08\r");
    deliverOutput(*module, 2, "09\r");
    comms.stop_data_refresh();
    // The reply still in flight ends the cycle: nothing more is sent.
    deliverOutput(*module, 2, "08 again\r");
    // After the stop, the reply still in flight reaches the page neither as replyrecvd nor as a
    // new command.
    EXPECT_EQ(page, (QStringList{
                        "cmd_executed v 08 00\r\n",
                        "replyrecvd 507-KTE\r\nv 08 00\r\n08\r",
                        "cmd_executed v 09 00\r\n",
                        "replyrecvd 507-KTE\r\nv 09 00\r\n09\r",
                        "cmd_executed v 08 00\r\n",
                    }));
}

TEST_F(ModuleWiringTest, SettingsAndPortsGoBothWays) {
    const QString name = QStringLiteral("motherboard_video1");
    // The answer comes from the wired module, "VIDEO #1" before any update, then the stored value;
    // the bridge alone answers empty, as the last test shows.
    EXPECT_EQ(comms.request_setting(name), QStringLiteral("VIDEO #1"));
    comms.update_setting(name, QStringLiteral("Camera A"));
    EXPECT_EQ(comms.request_setting(name), QStringLiteral("Camera A"));

    module->updatePorts({QStringLiteral("<None>"), QStringLiteral("COM1")});
    ASSERT_FALSE(page.isEmpty());
    // selected is empty because this test picks no port; the ports keep the order given, and the
    // baud rate is sent as text.
    EXPECT_EQ(page.last(),
              R"(ports_updated {"selected":"", "baudrate":"115200", "ports":["<None>", "COM1"]})");
}

TEST(HtmlCommsAlone, AnUnansweredSettingRequestIsEmpty) {
    HtmlComms comms;
    // With no module connected to setting_requested, nothing fills the answer and request_setting
    // returns a null QString.
    EXPECT_EQ(comms.request_setting(QStringLiteral("motherboard_video1")), QString());
}

}  // namespace
}  // namespace UiTests
