#pragma once

// The console is one controller per process, started and stopped once:
// ctest runs every test case in a process of its own (gtest_discover_tests).
// Run the binary by hand with --gtest_filter naming one test.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "consolerecorder.h"
#include "tempportdir.h"

namespace consoletest {

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int testsInThisProcess = 0;
        ASSERT_EQ(++testsInThisProcess, 1)
            << "the console is a process singleton: run one test per process (ctest does)";
        // Before anything starts the port watch, which reads the port
        // directory from the environment once.
        ports_ = std::make_unique<testsupport::TempPortDir>();
        recorder_ = std::make_unique<ConsoleRecorder>();
    }

    ConsoleRecorder& recorder() { return *recorder_; }
    testsupport::TempPortDir& portDir() { return *ports_; }

    static tdi::UInt32 command(std::uint32_t command) {
        return console::setProperty(console::StateDeviceId, console::PropConsoleState,
                                    sizeof command, &command);
    }

    // Starts the console and waits for its started state.
    void start() {
        const std::size_t from = recorder().count();
        ASSERT_EQ(command(console::CommandStart), console::ResultOk);
        ASSERT_GE(recorder().waitFor(stateIs(console::StateStarted), from), 0);
    }

    // Waits for the port watch's first list, which the worker's start-up
    // installs it for: from then on a test may scan (tdi::scanPorts) itself.
    void waitForPortWatch() {
        ASSERT_GE(
            recorder().waitFor([](const Message& m) { return m.type == console::MsgPortList; }), 0);
    }

    static tdi::UInt32 addDevice(std::int32_t id, std::int32_t type = 0, void* param = nullptr) {
        console::AddDeviceRequest request;
        request.deviceId = id;
        request.deviceType = type;
        request.param = param;
        return console::setProperty(console::StateDeviceId, console::PropAddDevice, sizeof request,
                                    &request);
    }

    static tdi::UInt32 openPort(tdi::UInt16 device, const std::string& name,
                                std::int32_t processorType = 0) {
        console::PortSettings settings;
        settings.portName = name;
        settings.processorType = processorType;
        return console::setProperty(device, console::PropOpenPort, sizeof settings, &settings);
    }

    static tdi::UInt32 setText(tdi::UInt16 device, tdi::UInt32 property, std::string text) {
        return console::setProperty(device, property, sizeof text, &text);
    }

    static tdi::UInt32 portList(std::vector<console::PortEntry>* list) {
        return console::getProperty(console::StateDeviceId, console::PropPortList, sizeof *list,
                                    list);
    }

    // For what no message announces: polls `done` until it holds.
    static bool eventually(const std::function<bool()>& done,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(15000)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

private:
    std::unique_ptr<testsupport::TempPortDir> ports_;
    std::unique_ptr<ConsoleRecorder> recorder_;
};

}  // namespace consoletest
