// The device controller through the console's entry points: identifiers,
// state commands, reset and stop, request checks and message headers.

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "consolefixture.h"
#include "ptypair.h"
#include "tdi/portwatch.h"

using namespace console;
using consoletest::ConsoleTest;
using consoletest::Log;
using consoletest::stateIs;

namespace {

// Counts messages of one type from index `from` onward. The tests pass 0 and compare totals, so
// other message types in between do not matter.
std::size_t countOfType(const Log& log, std::size_t from, int type) {
    std::size_t n = 0;
    for (std::size_t i = from; i < log.size(); ++i) n += log[i].type == type ? 1 : 0;
    return n;
}

// Lists the type and source of each message from `from` for failure output, or " none" when none
// came.
std::string describe(const Log& log, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < log.size(); ++i)
        text += " [type " + std::to_string(log[i].type) + " from " + std::to_string(log[i].device) +
                "]";
    return text.empty() ? " none" : text;
}

}  // namespace

// The cases run in order on one console, and each expected id depends on the devices earlier cases
// made. After ids 0, 1 and 2, requests for 5 and 6 are granted. A second request for 5 gets 7, one
// past the highest. A request for -1 then gets 8, not the gap at 3. A request for the free 3 gets
// 9, because 3 lies below taken ones.
TEST_F(ConsoleTest, GenericDevicesGetIdentifiersInCreationOrderPastTheTakenOnes) {
    // clang-format off
    const struct {
        std::int32_t requestedId;
        std::int32_t type;
        long expectedId;  // -1: no device, no message
    } cases[] = {
        {-1, 0, 0}, {-1, 1, 1}, {-1, 3, 2},       // in creation order
        {5, 4, 5}, {6, 0, 6},                     // free identifiers are granted
        {5, 0, 7},                                // 5 and 6 exist: past them
        {-1, 0, 8},                               // past every device, not into the gap
        {3, 1, 9},                                // a free one before taken ones: past them
        {-1, 2, -1}, {20, 5, -1}, {-1, -1, -1},   // types the console cannot serve
        {0xFFFF, 0, -1},                          // the state device's identifier
    };
    // clang-format on
    int param = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("request id " + std::to_string(c.requestedId) + ", type " +
                     std::to_string(c.type));
        const std::size_t before = recorder().count();
        // The address of a local is passed so the added message can be checked to carry exactly
        // this pointer back.
        const tdi::UInt32 result = addDevice(c.requestedId, c.type, &param);
        // Raised synchronously, on this thread: what came, came.
        const Log log = recorder().snapshot();
        if (c.expectedId < 0) {
            EXPECT_EQ(result, ResultBadArgument);
            EXPECT_EQ(log.size(), before) << "messages:" << describe(log, before);
            // A refused request must not have made a device under the requested id. The -1 request
            // names no id, and 0xFFFF is the state device, which exists, so both skip this check.
            if (c.requestedId >= 0 && c.requestedId < StateDeviceId) {
                EXPECT_EQ(setParam(static_cast<tdi::UInt16>(c.requestedId), 0, 0, nullptr),
                          ResultNoDevice);
            }
            continue;
        }
        EXPECT_EQ(result, ResultOk);
        // The check uses ASSERT because log.back() below must be this one added message.
        ASSERT_EQ(log.size(), before + 1) << "messages:" << describe(log, before);
        const consoletest::Message& m = log.back();
        EXPECT_EQ(m.type, MsgDeviceAdded);
        EXPECT_EQ(m.device, StateDeviceId);
        ASSERT_TRUE(m.sizeMatches) << m.size;
        EXPECT_EQ(m.addedId, static_cast<std::uint32_t>(c.expectedId));
        EXPECT_EQ(m.addedType, c.type);
        EXPECT_EQ(m.param, &param);
        EXPECT_EQ(m.header.deviceId, StateDeviceId);
        // setParam with no value is the existence probe: ResultOk for a device that exists,
        // ResultNoDevice otherwise.
        EXPECT_EQ(setParam(static_cast<tdi::UInt16>(c.expectedId), 0, 0, nullptr), ResultOk);
    }
}

// Each step acts on the state the steps before it left behind. Stop publishes no state message,
// and neither does the unknown command 9 or a command repeated in its own state.
TEST_F(ConsoleTest, StateCommandsActOnlyInTheirStates) {
    const struct {
        const char* what;
        std::uint32_t command;
        long published;  // the state published, -1: nothing
    } steps[] = {
        {"pause before start", CommandPause, -1},
        {"resume before start", CommandResume, -1},
        {"stop before start", CommandStop, -1},
        {"start", CommandStart, StateStarted},
        {"start while running", CommandStart, -1},
        {"pause", CommandPause, StatePaused},
        {"pause while paused", CommandPause, -1},
        {"resume", CommandResume, StateResumed},
        {"resume while resumed", CommandResume, -1},
        {"unknown command", 9, -1},
        {"stop", CommandStop, -1},
        {"stop while stopped", CommandStop, -1},
        {"pause while stopped", CommandPause, -1},
        {"resume while stopped", CommandResume, -1},
    };
    for (const auto& s : steps) {
        // State messages are counted over the whole log rather than the total count, so any other
        // message the worker raises does not skew the comparison.
        const std::size_t before = countOfType(recorder().snapshot(), 0, MsgState);
        // Missing once the stopped worker has removed the state device.
        const tdi::UInt32 result = command(s.command);
        // After stop, the worker may already have removed the state device, so either result is
        // accepted.
        EXPECT_TRUE(result == ResultOk || result == ResultNoDevice) << s.what << ": " << result;
        // State messages are raised by the command itself, on this thread.
        const Log log = recorder().snapshot();
        const std::size_t after = countOfType(log, 0, MsgState);
        if (s.published < 0) {
            EXPECT_EQ(after, before) << s.what;
            continue;
        }
        ASSERT_EQ(after, before + 1) << s.what;
        const consoletest::Message& m = log.back();
        EXPECT_EQ(m.state, static_cast<std::uint32_t>(s.published)) << s.what;
        EXPECT_EQ(m.device, StateDeviceId) << s.what;
        EXPECT_TRUE(m.sizeMatches) << s.what;
    }

    // The stopped worker destroys every device, the state device included.
    std::vector<PortEntry> list;
    // The removal comes with no message, so the test polls until the state device stops answering.
    // After that, start is refused and raises nothing.
    EXPECT_TRUE(eventually([&] { return portList(&list) == ResultNoDevice; }));
    const std::size_t before = recorder().count();
    EXPECT_EQ(command(CommandStart), ResultNoDevice);
    EXPECT_EQ(recorder().count(), before);
}

TEST_F(ConsoleTest, ResetRemovesEveryGenericDeviceAndReturnsToReady) {
    start();
    waitForPortWatch();
    // These become devices 0, 1 and 2 on a fresh console.
    ASSERT_EQ(addDevice(-1), ResultOk);
    ASSERT_EQ(addDevice(-1), ResultOk);
    ASSERT_EQ(addDevice(-1), ResultOk);

    const std::size_t from = recorder().count();
    // The time is taken before the command, so the ready message's time minus this one gives the
    // reset's length, expected to be at least a second.
    const auto resetAt = std::chrono::steady_clock::now();
    ASSERT_EQ(command(CommandReset), ResultOk);
    // A port-list change during the reset: its message is suppressed.
    testsupport::PtyPair pty;
    // Port 3 appears while the reset runs, and the scan reports it at once.
    portDir().link(3, pty.slavePath());
    tdi::scanPorts(0, tdi::PortArrived);

    const long ready = recorder().waitFor(stateIs(StateReady), from);
    ASSERT_GE(ready, 0);
    const Log log = recorder().snapshot();
    // The index equals `from` only when the ready state is the very first message after the reset
    // command. A port-list message suppressed during the reset keeps it so.
    EXPECT_EQ(static_cast<std::size_t>(ready), from)
        << "raised during the reset:" << describe(log, from);
    EXPECT_GE(log[ready].at - resetAt, std::chrono::milliseconds(1000));

    for (tdi::UInt16 id : {0, 1, 2}) EXPECT_EQ(setParam(id, 0, 0, nullptr), ResultNoDevice) << id;
    std::vector<PortEntry> list;
    EXPECT_EQ(portList(&list), ResultOk);
    // The port linked during the reset is still listed, under the name COM3, so only its message
    // was held back, not the change itself.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "COM3");

    // The console serves again: identifiers start over.
    const std::size_t next = recorder().count();
    // The first device added after the reset gets id 0 again.
    ASSERT_EQ(addDevice(-1), ResultOk);
    const long added = recorder().waitFor(consoletest::ofType(MsgDeviceAdded, StateDeviceId), next);
    ASSERT_GE(added, 0);
    EXPECT_EQ(recorder().snapshot()[added].addedId, 0u);
}

TEST_F(ConsoleTest, StopSilencesTheConsoleAndRemovesEveryDevice) {
    start();
    waitForPortWatch();
    ASSERT_EQ(addDevice(-1), ResultOk);

    const std::size_t from = recorder().count();
    ASSERT_EQ(command(CommandStop), ResultOk);
    testsupport::PtyPair pty;
    portDir().link(3, pty.slavePath());
    // Each of these raises a message in any other state.
    const tdi::UInt32 added = addDevice(-1);
    // The worker may or may not have removed its devices yet, so the add is allowed either result,
    // but it may raise no message.
    EXPECT_TRUE(added == ResultOk || added == ResultNoDevice) << added;
    tdi::scanPorts(0, tdi::PortArrived);
    command(CommandPause);

    std::vector<PortEntry> list;
    // Once the state device is gone, generic device 0 must be gone too. Removing the port and
    // scanning again must still raise nothing.
    ASSERT_TRUE(eventually([&] { return portList(&list) == ResultNoDevice; }));
    EXPECT_EQ(setParam(0, 0, 0, nullptr), ResultNoDevice);
    portDir().unlink(3);
    tdi::scanPorts(0, tdi::PortRemoved);
    EXPECT_EQ(recorder().count(), from)
        << "raised while stopped:" << describe(recorder().snapshot(), from);
}

TEST_F(ConsoleTest, RequestsAreCheckedBeforeAnyDeviceActs) {
    // This is generic device 0, the target of the generic-device cases.
    ASSERT_EQ(addDevice(-1), ResultOk);
    PortSettings unlisted;
    unlisted.portName = "COM200";
    unlisted.processorType = 0;
    PortSettings noRate = unlisted;
    noRate.baudRate = 0;
    std::string text = "i\r\n";
    std::vector<PortEntry> list;
    std::int32_t number = 5;
    std::int32_t zero = 0;
    std::int32_t rate = 9600;

    enum Op { Set, Get, Param };
    const struct {
        const char* what;
        Op op;
        tdi::UInt16 device;
        tdi::UInt32 id;
        tdi::UInt32 size;
        void* value;
        tdi::UInt32 expected;
    } cases[] = {
        {"set on an unknown device", Set, 7, PropWriteText, sizeof text, &text, ResultNoDevice},
        {"get on an unknown device", Get, 7, PropPortList, sizeof list, &list, ResultNoDevice},
        {"param on an unknown device", Param, 7, 0, 0, nullptr, ResultNoDevice},
        {"state device, null request", Set, StateDeviceId, PropAddDevice, sizeof(AddDeviceRequest),
         nullptr, ResultBadArgument},
        {"state device, null list", Get, StateDeviceId, PropPortList, sizeof list, nullptr,
         ResultBadArgument},
        {"state device, unknown property", Set, StateDeviceId, PropWriteText, sizeof text, &text,
         ResultUnhandledId},
        {"state device, unknown get", Get, StateDeviceId, PropAddDevice, sizeof number, &number,
         ResultUnhandledId},
        {"state device, state command of the wrong size", Set, StateDeviceId, PropConsoleState, 2,
         &number, ResultOk},
        {"state device, param", Param, StateDeviceId, 3, 0, nullptr, ResultOk},
        {"generic device, null text", Set, 0, PropWriteText, sizeof text, nullptr,
         ResultBadArgument},
        {"generic device, null get", Get, 0, PropPortList, sizeof number, nullptr,
         ResultBadArgument},
        {"generic device, unknown property", Set, 0, PropAddDevice, sizeof number, &number,
         ResultUnhandledId},
        {"generic device, unlisted port", Set, 0, PropOpenPort, sizeof unlisted, &unlisted,
         ResultBadArgument},
        {"generic device, baud rate 0", Set, 0, PropOpenPort, sizeof noRate, &noRate,
         ResultBadArgument},
        {"generic device, rate 0", Set, 0, PropBaudRate, sizeof zero, &zero, ResultBadArgument},
        {"generic device, rate before any port", Set, 0, PropBaudRate, sizeof rate, &rate,
         ResultOk},
        {"generic device, param", Param, 0, 3, 0, nullptr, ResultOk},
    };
    // Every case is refused or accepted without a message: not even the wrongly sized state
    // command publishes a state.
    const std::size_t before = recorder().count();
    for (const auto& c : cases) {
        tdi::UInt32 result = 0;
        switch (c.op) {
            case Set:
                result = setProperty(c.device, c.id, c.size, c.value);
                break;
            case Get:
                result = getProperty(c.device, c.id, c.size, c.value);
                break;
            case Param:
                result = setParam(c.device, c.id, c.size, c.value);
                break;
        }
        EXPECT_EQ(result, c.expected) << c.what;
    }
    EXPECT_EQ(recorder().count(), before) << describe(recorder().snapshot(), before);
    // The refused get with an unknown property on the state device left the caller's value as it
    // was.
    EXPECT_EQ(number, 5);
}

TEST_F(ConsoleTest, MessageHeadersCarryTheirSizeDeviceAndLocalTimeSince1980) {
    // A zone far from UTC without daylight saving: a stamp in UTC, or from
    // another epoch, is hours off.
    setenv("TZ", "<+0530>-05:30", 1);
    tzset();
    // This is 1 January 1980 at midnight in the local zone set above, with tm_isdst -1 letting
    // mktime decide daylight saving. Seconds since it are therefore a local-time stamp.
    std::tm epoch{};
    epoch.tm_year = 80;
    epoch.tm_mday = 1;
    epoch.tm_isdst = -1;
    const std::time_t epoch1980 = std::mktime(&epoch);

    // The window opens before start and closes one second after the add, because time() truncates
    // to whole seconds.
    const double earliest = static_cast<double>(std::time(nullptr) - epoch1980);
    start();
    ASSERT_EQ(addDevice(-1, 1), ResultOk);
    const double latest = static_cast<double>(std::time(nullptr) - epoch1980 + 1);

    // Both messages are raised on this thread by start and addDevice, so this snapshot already
    // holds the indexes that waitFor returns.
    const Log log = recorder().snapshot();
    const struct {
        int type;
        unsigned size;
    } expected[] = {{MsgState, sizeof(StateMessage)}, {MsgDeviceAdded, sizeof(DeviceAddedMessage)}};
    for (const auto& e : expected) {
        // Searching from 0 finds the first message of the type from the state device: the started
        // state and the added notice.
        const long at = recorder().waitFor(consoletest::ofType(e.type, StateDeviceId));
        ASSERT_GE(at, 0) << e.type;
        const console::MessageHeader& h = log[at].header;
        EXPECT_EQ(h.tag, 298) << e.type;
        EXPECT_EQ(h.size, e.size) << e.type;
        EXPECT_EQ(h.deviceId, StateDeviceId) << e.type;
        EXPECT_EQ(h.kind, 0) << e.type;
        // The stamp must fall within the window taken around the calls. A stamp in UTC or from
        // another epoch would be hours off.
        EXPECT_GE(h.time, earliest) << e.type;
        EXPECT_LE(h.time, latest) << e.type;
    }
}
