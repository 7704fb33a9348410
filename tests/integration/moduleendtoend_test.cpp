// A module talks to the simulator through the whole stack: module manager
// and module on this thread, the client on the console thread, the device
// controller, the transport and the reply framing. The console is a
// process singleton, so each case runs in a process of its own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <boost/property_tree/ptree.hpp>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "console/client.h"
#include "console/consolethread.h"
#include "modules/modulebase.h"
#include "modules/modulemanager.h"
#include "simprocess.h"
#include "tempportdir.h"

namespace {

using boost::property_tree::ptree;

constexpr int Patience = 15000;  // ms; generous, never a pass/fail on speed
// QTRY_VERIFY_WITH_TIMEOUT for a gtest body: spins the event loop.
#define QTRY_VERIFY_WITH_TIMEOUT_GTEST(expr)                         \
    do {                                                             \
        QElapsedTimer t_;                                            \
        t_.start();                                                  \
        while (!(expr) && t_.elapsed() < Patience) QTest::qWait(20); \
        EXPECT_TRUE(expr) << #expr;                                  \
    } while (0)

const std::string Start = "EZWBB_XCZLSGFVTTN_AXCSW\r\n";

// The command part of a data reply text: "507-KTE\r\n" + command + bytes.
std::string commandOf(const QString& reply) {
    const std::string text = reply.toStdString();
    const std::size_t from = text.find("\r\n");
    if (from == std::string::npos) return {};
    const std::size_t end = text.find("\r\n", from + 2);
    return end == std::string::npos ? std::string() : text.substr(from + 2, end - from);
}

class ModuleEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        fifo = ports.path() + "/control";
        sim = std::make_unique<simtest::SimProcess>(
            std::vector<std::string>{"--port", "7", "--verbose", "--control", fifo});
        ASSERT_TRUE(sim->waitReady());
        startConsole();
    }

    void TearDown() override {
        if (client) client->stopConsole();
        thread.quit();
        thread.wait(5000);
        delete client;
        setModuleManager(nullptr);
    }

    void startConsole() {
        thread.start();
        setModuleManager(std::make_shared<ModuleManager>(QString::fromStdString(ports.path())));
        client = new gui::Client(&thread);
        QSignalSpy ready(moduleManager().get(), &ModuleManager::consoleReady);
        client->startConsole();
        ASSERT_TRUE(ready.count() > 0 || ready.wait(Patience));
    }

    // A project with one 507-KTE module on `port`, loaded as the program
    // does when it reopens the last project.
    ModuleBasePtr loadModule(const std::string& port) {
        ptree project;
        ptree module;
        module.put("type", 4);
        module.put("id", 0);
        module.put("settings.port", port);
        module.put("settings.baudrate", 115200);
        project.add_child("modules.module", module);
        EXPECT_TRUE(moduleManager()->loadProject(project));
        QTRY_VERIFY_WITH_TIMEOUT_GTEST(!moduleManager()->modules().empty());
        return moduleManager()->modules().front();
    }

    bool waitBoard(const ModuleBasePtr& module, EBoardStatus status) {
        QElapsedTimer clock;
        clock.start();
        while (module->currentBoardStatus() != status && clock.elapsed() < Patience)
            QTest::qWait(20);
        return module->currentBoardStatus() == status;
    }

    void control(const std::string& line) {
        std::ofstream(fifo) << line << "\n";
        ASSERT_TRUE(sim->waitLine(simtest::SimProcess::Stream::Out, "control: " + line));
    }

    testsupport::TempPortDir ports;
    std::string fifo;
    std::unique_ptr<simtest::SimProcess> sim;
    gui::ConsoleThread thread;
    gui::Client* client = nullptr;
};

TEST_F(ModuleEndToEnd, ModuleFromAProjectOpensItsPortAndConnects) {
    ModuleBasePtr module = loadModule("COM7");
    ASSERT_TRUE(waitBoard(module, EBoardStatus::Connected));
    EXPECT_EQ(module->currentPortStatus(), EPortStatus::Open);
    EXPECT_EQ(module->selectedPort(), "COM7");
    // The 507-KTE probes with its start command while the stack view shows.
    EXPECT_TRUE(sim->waitLine(simtest::SimProcess::Stream::Err, "COM7 < EZWBB_XCZLSGFVTTN_AXCSW"));
}

TEST_F(ModuleEndToEnd, RefreshCycleRunsItsListInOrder) {
    ModuleBasePtr module = loadModule("COM7");
    ASSERT_TRUE(waitBoard(module, EBoardStatus::Connected));
    std::vector<std::string> seen;
    QObject::connect(module.get(), &ModuleBase::datarecvd,
                     [&](const QString& reply) { seen.push_back(commandOf(reply)); });
    const std::vector<std::string> list{"v 42 00 0100\r\n", "v 40 00 0100\r\n", "v 62 00 0100\r\n"};
    module->onStartDataRefresh(list);
    QTRY_VERIFY_WITH_TIMEOUT_GTEST(seen.size() >= 7);
    module->onStopDataRefresh();
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(seen[i], list[i % 3]) << "reply " << i;
}

TEST_F(ModuleEndToEnd, EmptyListRunsTheDefaultReads) {
    ModuleBasePtr module = loadModule("COM7");
    ASSERT_TRUE(waitBoard(module, EBoardStatus::Connected));
    std::vector<std::string> seen;
    QObject::connect(module.get(), &ModuleBase::datarecvd,
                     [&](const QString& reply) { seen.push_back(commandOf(reply)); });
    module->onStartDataRefresh({});
    QTRY_VERIFY_WITH_TIMEOUT_GTEST(seen.size() >= 41);
    module->onStopDataRefresh();
    for (int n = 38; n <= 77; ++n)
        EXPECT_EQ(seen[n - 38], "v " + std::to_string(n) + " 00 0100\r\n");
    EXPECT_EQ(seen[40], "v 38 00 0100\r\n");  // and round again
}

TEST_F(ModuleEndToEnd, PageCommandWaitsForTheOutstandingReply) {
    ModuleBasePtr module = loadModule("COM7");
    ASSERT_TRUE(waitBoard(module, EBoardStatus::Connected));
    std::vector<std::string> seen;
    QObject::connect(module.get(), &ModuleBase::datarecvd,
                     [&](const QString& reply) { seen.push_back(commandOf(reply)); });
    module->onStartDataRefresh({"v 42 00 0100\r\n"});
    module->on_execcmd("w 40 01 5A 10\r\n");  // queued behind the refresh command
    QTest::qWait(50);
    module->onStopDataRefresh();
    QTRY_VERIFY_WITH_TIMEOUT_GTEST(!seen.empty() && seen.back() == "w 40 01 5A 10\r\n");
    module->on_execcmd("v 40 00 0011\r\n");
    QTRY_VERIFY_WITH_TIMEOUT_GTEST(seen.back() == "v 40 00 0011\r\n");
}

TEST_F(ModuleEndToEnd, SilentBoardAlternatesProbeAndTimeOut) {
    control("silent on");
    ModuleBasePtr module = loadModule("COM7");
    std::vector<std::pair<qint64, QString>> messages;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(module.get(), &ModuleBase::showInfoMsg,
                     [&](const QString& m) { messages.emplace_back(clock.elapsed(), m); });
    QTRY_VERIFY_WITH_TIMEOUT_GTEST(messages.size() >= 4);
    ASSERT_GE(messages.size(), 4u);
    // The first probe may have gone out before the spy was connected.
    const std::size_t first = messages[0].second == "Attempting Connection..." ? 0 : 1;
    ASSERT_GE(messages.size(), first + 3);
    for (std::size_t i = first; i < first + 3; ++i) {
        EXPECT_EQ(messages[i].second,
                  (i - first) % 2 == 0 ? "Attempting Connection..." : "Command Timed Out");
        // Coarse timers may fire up to 5 % early.
        if (i > first) {
            EXPECT_GE(messages[i].first - messages[i - 1].first, 2375) << i;
        }
    }
    EXPECT_NE(module->currentBoardStatus(), EBoardStatus::Connected);
    control("silent off");
    EXPECT_TRUE(waitBoard(module, EBoardStatus::Connected));
}

TEST_F(ModuleEndToEnd, SilentRefreshCommandIsReplacedByTheStartCommand) {
    ModuleBasePtr module = loadModule("COM7");
    ASSERT_TRUE(waitBoard(module, EBoardStatus::Connected));
    std::vector<std::string> seen;
    QObject::connect(module.get(), &ModuleBase::datarecvd,
                     [&](const QString& reply) { seen.push_back(commandOf(reply)); });
    control("drop 1");
    module->onStartDataRefresh({"v 42 00 0100\r\n"});
    QTRY_VERIFY_WITH_TIMEOUT_GTEST(seen.size() >= 2);
    module->onStopDataRefresh();
    // The dropped read's place is taken by the start command's reply.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], Start);
    EXPECT_EQ(seen[1], "v 42 00 0100\r\n");
    EXPECT_EQ(module->currentBoardStatus(), EBoardStatus::Connected);
}

// The board's terminal goes away and a new one is published under the same
// name: quicker than the port watch's settle time (an adapter that resets,
// no scan ever misses the name) or slower (the name leaves the list). Either
// way the module sees the loss with its reason, opens the port again and
// talks to the new terminal.
class VanishedPort : public ModuleEndToEnd, public ::testing::WithParamInterface<int> {};

TEST_P(VanishedPort, IsLostAndReconnectsWhenItReturns) {
    ModuleBasePtr module = loadModule("COM7");
    ASSERT_TRUE(waitBoard(module, EBoardStatus::Connected));
    std::vector<EBoardStatus> states;
    QStringList infos, replies;
    QObject::connect(module.get(), &ModuleBase::boardStatusUpdated,
                     [&](EBoardStatus s) { states.push_back(s); });
    QObject::connect(module.get(), &ModuleBase::showInfoMsg,
                     [&](const QString& text) { infos.append(text); });
    QObject::connect(module.get(), &ModuleBase::datarecvd,
                     [&](const QString& text) { replies.append(text); });
    module->onStartDataRefresh({});
    control("vanish " + std::to_string(GetParam()));
    ASSERT_TRUE(waitBoard(module, EBoardStatus::Lost));
    ASSERT_TRUE(sim->waitLine(simtest::SimProcess::Stream::Out, "COM7 back"));
    EXPECT_TRUE(waitBoard(module, EBoardStatus::Connected));
    EXPECT_EQ(states.front(), EBoardStatus::Lost);
    EXPECT_EQ(states.back(), EBoardStatus::Connected);
    EXPECT_TRUE(infos.filter(QStringLiteral("COM7 was removed")).size() == 1)
        << infos.join('|').toStdString();

    // The new terminal answers the pages.
    replies.clear();
    module->on_execcmd(QStringLiteral("v 42 00 0001\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT_GTEST(!replies.isEmpty());
    ASSERT_FALSE(replies.isEmpty());
    EXPECT_EQ(commandOf(replies.front()), "v 42 00 0001\r\n");
}

INSTANTIATE_TEST_SUITE_P(Time, VanishedPort, ::testing::Values(100, 2000),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

}  // namespace
