// The bridge's view of the project's modules, for the ribbon's module
// switcher: the list the pages read, the news when what it shows changes,
// choosing a module, and removing the one shown after asking.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/consoletypes.h"
#include "fakes.h"
#include "modules/modulemanager.h"
#include "printers.h"
#include "ui/htmlcomms.h"

namespace UiTests {
namespace {

// One module as the list gives it: "type port board selected".
QStringList shown(const QString& json) {
    // Turns the list's JSON array into one line per module, "id:type port board selected", with
    // "-" when not selected, so a whole list compares as a QStringList; text that is not a JSON
    // array gives an empty list.
    QStringList out;
    for (const auto& value : QJsonDocument::fromJson(json.toUtf8()).array()) {
        const QJsonObject module = value.toObject();
        out << QStringLiteral("%1:%2 %3 %4 %5")
                   .arg(module["id"].toInt())
                   .arg(module["type"].toString(), module["port"].toString())
                   .arg(module["board"].toInt())
                   .arg(module["selected"].toBool() ? "selected" : "-");
    }
    return out;
}

// Feeds the device a port-status console message the way the client would, with the open flag as 1
// or 0 and the port's name.
void deliverPortStatus(ClientDevice& device, const std::string& portName, bool isOpen) {
    console::PortStatusMessage message;
    message.isOpen = isOpen ? 1 : 0;
    message.portName = portName;
    device.onMessage(console::MsgPortStatus, sizeof(message), &message);
}

class ModuleListTest : public testing::Test {
protected:
    // Every test gets a fresh manager over an empty temporary folder and a bridge whose
    // module_list_updated signals are recorded, already passed through shown, in updates.
    void SetUp() override {
        // No descriptor file in there: the built-in module types.
        setModuleManager(std::make_shared<ModuleManager>(descriptors.path()));
        comms = std::make_unique<HtmlComms>();
        comms->setDesktopServices(services);
        QObject::connect(comms.get(), &HtmlComms::module_list_updated,
                         [this](const QString& json) { updates.push_back(shown(json)); });
    }
    // The bridge is destroyed before the modules are removed, so removing them cannot signal into
    // it; the manager is then unset so the next test starts without one.
    void TearDown() override {
        setAppCommands(nullptr);
        comms.reset();
        moduleManager()->removeAllModules();
        setModuleManager(nullptr);
    }

    // The console's answer to an add-device request.
    ModuleBasePtr announce(int deviceId, int deviceType) {
        // Builds the device-added message the console would send and returns the module it added,
        // taken from the back of modules(); for example, announce(0, 4) yields the module the list
        // shows as "0:507-KTE <None> 0 selected".
        console::DeviceAddedMessage message;
        message.deviceId = static_cast<std::uint32_t>(deviceId);
        message.deviceType = deviceType;
        moduleManager()->onMessage(console::MsgDeviceAdded, sizeof(message), &message);
        return moduleManager()->modules().back();
    }

    QTemporaryDir descriptors;
    std::shared_ptr<FakeDesktopServices> services = std::make_shared<FakeDesktopServices>();
    std::unique_ptr<HtmlComms> comms;
    std::vector<QStringList> updates;
};

TEST_F(ModuleListTest, FollowsTheModulesAndTellsOnlyWhatChanged) {
    EXPECT_EQ(comms->module_list(), "[]");
    ModuleBasePtr kte;
    ModuleBasePtr qlm;
    // One step of the walk: a label for the failure trace, an action, and the single list the
    // bridge must announce after it.
    struct Step {
        const char* label;
        std::function<void()> act;
        QStringList news;  // empty: no news
    };
    // The first module added becomes selected; an opened port shows board 1 while a chosen port
    // without an answer keeps 0; choosing the selected module again, and messages to a removed
    // module, announce nothing.
    const Step steps[] = {
        {"a module", [&] { kte = announce(0, 4); }, {"0:507-KTE <None> 0 selected"}},
        {"a second one",
         [&] { qlm = announce(1, 3); },
         {"0:507-KTE <None> 0 selected", "1:517-QLM <None> 0 -"}},
        {"its port opens and the probe goes out",
         [&] {
             qlm->onSetSerialPort("COM8");
             deliverPortStatus(*qlm, "COM8", true);
         },
         {"0:507-KTE <None> 0 selected", "1:517-QLM COM8 1 -"}},
        {"a port chosen, no answer yet",
         [&] { kte->onSetSerialPort("COM7"); },
         {"0:507-KTE COM7 0 selected", "1:517-QLM COM8 1 -"}},
        {"the other one chosen",
         [&] { moduleManager()->SelectModule(qlm); },
         {"0:507-KTE COM7 0 -", "1:517-QLM COM8 1 selected"}},
        {"chosen again", [&] { moduleManager()->SelectModule(qlm); }, {}},
        {"the first removed",
         [&] { moduleManager()->RemoveModule(kte); },
         {"1:517-QLM COM8 1 selected"}},
        {"the removed one is heard no more", [&] { deliverPortStatus(*kte, "", false); }, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        // Every step starts from an empty record, and processEvents lets queued signals arrive
        // before the check.
        updates.clear();
        step.act();
        QCoreApplication::processEvents();
        // Zero announcements when news is empty, otherwise exactly one, so a change announced
        // twice fails the step.
        EXPECT_EQ(updates, step.news.isEmpty() ? std::vector<QStringList>()
                                               : std::vector<QStringList>{step.news});
        // The bridge's own module_list must match what it last announced.
        if (!step.news.isEmpty()) {
            EXPECT_EQ(shown(comms->module_list()), step.news);
        }
    }
}

// Selection goes by module id, not by position; an id no module has, like 5, leaves the selection
// as it was.
TEST_F(ModuleListTest, ChoosingAModuleSelectsIt) {
    const ModuleBasePtr first = announce(4, 4);
    const ModuleBasePtr second = announce(9, 4);
    comms->select_module(9);
    EXPECT_EQ(moduleManager()->selectedModule(), second);
    comms->select_module(5);  // none has it
    EXPECT_EQ(moduleManager()->selectedModule(), second);
    comms->select_module(4);
    EXPECT_EQ(moduleManager()->selectedModule(), first);
}

// With a single module, remove_module answers "false" without asking; with two, the selected one
// goes only after the confirm box answers yes, and a No gives "false" with no remove call; the
// first box names the type and port.
TEST_F(ModuleListTest, RemovingTheShownModuleAsksFirstAndKeepsTheOnlyOne) {
    FakeAppCommands app;
    setAppCommands(&app);
    const ModuleBasePtr kte = announce(0, 4);

    EXPECT_EQ(comms->remove_module(), "false") << "the only module";
    EXPECT_TRUE(services->boxes.empty());

    const ModuleBasePtr second = announce(1, 4);
    second->onSetSerialPort("COM8");
    moduleManager()->SelectModule(second);
    services->confirmAnswer = false;
    EXPECT_EQ(comms->remove_module(), "false");
    services->confirmAnswer = true;
    EXPECT_EQ(comms->remove_module(), "true");

    EXPECT_EQ(app.calls, QStringList{"remove"}) << "only after a Yes";
    ASSERT_EQ(services->boxes.size(), 2u);
    EXPECT_TRUE(services->boxes[0].confirm);
    EXPECT_EQ(services->boxes[0].title, "Remove Module");
    EXPECT_EQ(services->boxes[0].text,
              "Remove the module 507-KTE on COM8 from the project?\n\nIts port is closed and its "
              "pages are no longer shown. The project keeps the change when it is saved.");
}

}  // namespace
}  // namespace UiTests
