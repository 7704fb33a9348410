#pragma once

// The console's vocabulary: identifiers, message types, property
// identifiers, result codes and the records that travel with requests
// (down, from the modules to the console) and messages (up, from the
// console's devices to the modules). Both sides share these declarations,
// and a receiver accepts a record only when the size that travels with it
// equals sizeof the record it expects.

#include <cstdint>
#include <string>
#include <vector>

namespace tdi {
using UInt16 = unsigned short; // device identifiers
using UInt32 = unsigned int;   // message types, property ids, sizes
} // namespace tdi

namespace console {

// ---- identifiers -----------------------------------------------------------

// The state device; the module manager registers under the same id.
constexpr tdi::UInt16 StateDeviceId = 0xFFFF;

enum MessageType : tdi::UInt32 {
    MsgState = 0,        // StateMessage, from the state device
    MsgDeviceAdded = 2,  // DeviceAddedMessage, from the state device
    MsgModuleAdded = 3,  // int32 device id, from the client itself
    MsgDeviceOutput = 4, // DeviceOutputMessage, from a generic device
    MsgPortList = 11,    // PortListMessage, from the controller
    MsgPortStatus = 12   // PortStatusMessage, from a generic device
};

enum PropertyId : tdi::UInt32 {
    PropPortList = 0,         // state device, get: std::vector<PortEntry>
    PropAddDevice = 1,        // state device, set: AddDeviceRequest
    PropConsoleState = 2,     // state device, set: uint32 command 1-5
    PropOpenPort = 3,         // generic device: PortSettings
    PropSelectPort = 4,       // generic device: std::string
    PropClosePort = 5,        // generic device: any
    PropBaudRate = 6,         // generic device: int32
    PropProcessorControl = 7, // generic device: passed to the processor
    PropWriteText = 8         // generic device: std::string, written at once
};

enum ConsoleResult : tdi::UInt32 {
    ResultOk = 0,
    ResultUnhandledId = 0x40000003,
    ResultBadArgument = 0x40000008,
    ResultNoDevice = 0x40000009,
    ResultProcessorFailed = 0x20000004
};

enum ConsoleState : tdi::UInt32 {
    StateReady = 0,
    StateStarted = 1,
    StateStopped = 2,
    StatePaused = 3,
    StateResumed = 4,
    StateResetting = 5
};

// Commands of PropConsoleState.
enum ConsoleCommand : tdi::UInt32 {
    CommandStart = 1,
    CommandStop = 2,
    CommandPause = 3,
    CommandResume = 4,
    CommandReset = 5
};

// ---- upward records ------------------------------------------------------

struct MessageHeader {
    std::uint16_t tag = 298;   // never tested by receivers
    std::uint32_t size = 0;    // stamped by raise
    double time = 0.0;         // stamped by raise: seconds since 1980-01-01, local
    std::uint8_t kind = 0;     // device output: 1 text, 2 data; else 0
    std::uint16_t deviceId = 0; // stamped by raise when still 0
    std::uint16_t reserved = 0;
};

struct StateMessage {
    MessageHeader header;
    std::uint32_t state = 0;
};

struct DeviceAddedMessage {
    MessageHeader header;
    MessageHeader unused;
    std::uint32_t deviceId = 0xFFFFFFFF;
    std::int32_t deviceType = 0;
    void* param = nullptr;
};

struct DeviceOutputMessage {
    MessageHeader header;
    MessageHeader unused;
    std::uint16_t length = 0;
    std::uint8_t isData = 0;
    const char* data = nullptr;
};

struct PortEntry {
    std::string name; // "COM" and the decimal number
    std::int32_t number = 0;
};

struct PortListMessage {
    MessageHeader header;
    std::vector<PortEntry> ports;
};

struct PortStatusMessage {
    MessageHeader header;
    std::uint8_t isOpen = 0;
    std::string portName;
    // Why the port did not open, in words for the user; empty otherwise.
    std::string problem;
};

// ---- downward records ----------------------------------------------------

struct PortSettings {
    std::int32_t baudRate = 115200;
    std::int32_t characterSize = 8;
    std::int32_t parity = 0;
    std::int32_t stopBits = 0;
    std::int32_t flowControl = 0;
    std::int32_t processorType = 2; // 2: none; 0 and 1 name the processors
    std::string portName;
};

struct AddDeviceRequest {
    std::int32_t deviceId = -1; // -1: the controller chooses
    std::int32_t deviceType = 0;
    void* param = nullptr;      // handed back unchanged in DeviceAddedMessage
};

} // namespace console
