#pragma once

// Connects to the console as its client and keeps a copy of every message,
// taken inside the handler as the real client does: the records a message
// points to are valid only during that call.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/consoletypes.h"
#include "waiter.h"

namespace consoletest {

struct Message {
    int device = 0;
    int type = 0;
    unsigned size = 0;
    bool sizeMatches = false;  // size == sizeof the record of this type
    console::MessageHeader header;
    std::chrono::steady_clock::time_point at;
    std::uint32_t state = 0;                // MsgState
    std::uint32_t addedId = 0;              // MsgDeviceAdded
    std::int32_t addedType = 0;             // MsgDeviceAdded
    void* param = nullptr;                  // MsgDeviceAdded
    std::uint8_t isData = 0;                // MsgDeviceOutput
    std::string bytes;                      // MsgDeviceOutput: `length` bytes at `data`
    std::uint8_t isOpen = 0;                // MsgPortStatus
    std::string portName;                   // MsgPortStatus
    std::string problem;                    // MsgPortStatus
    std::vector<console::PortEntry> ports;  // MsgPortList
};

using Log = std::vector<Message>;
using Match = std::function<bool(const Message&)>;

class ConsoleRecorder {
public:
    // Becomes the console's client.
    ConsoleRecorder();

    std::size_t count();
    Log snapshot();
    // Waits for a message at or after `from` that matches; its index, or -1
    // when none came within the bound.
    long waitFor(const Match& match, std::size_t from = 0,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(15000));

private:
    // Shared with the handler, which the console keeps until the process
    // ends: a message raised while a test is being torn down still finds it.
    std::shared_ptr<testsupport::Waiter<Log>> log_;
};

// Matchers for the common cases.
Match stateIs(std::uint32_t state);
Match portStatus(int device, bool open, const std::string& name);
Match portListed(int number);
Match portUnlisted(int number);
Match ofType(int type, int device);

}  // namespace consoletest
