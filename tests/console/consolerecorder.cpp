/*
 * Turns each raw console message into a Message that owns its data and appends it to a log it
 * shares with the handler. Tests read the count or a snapshot of that log, or wait for an entry
 * that a matcher accepts. copyOf reads the record for a type only when the announced size equals
 * that record's size. Otherwise it keeps just the device, type, size and arrival time. The free
 * functions build the predicates that waitFor scans with, starting at an index the test took
 * before acting.
 */
#include "consolerecorder.h"

#include <algorithm>
#include <cstring>

#include "console/console.h"

namespace consoletest {

using namespace console;

namespace {

// sizeMatches is set even when value is null, so a test can tell a wrongly sized record from a
// known type with no payload. The record view is returned only when both the size and the pointer
// fit.
template <class Record>
const Record* recordOf(unsigned size, const char* value, Message& m) {
    m.sizeMatches = size == sizeof(Record);
    if (!m.sizeMatches || !value) return nullptr;
    return reinterpret_cast<const Record*>(value);
}

// Every field is copied out of the record, the output bytes into a string and the port list by
// value, because the record is valid only during the handler call. Unknown types, and known types
// of the wrong size, leave the type-specific fields at their defaults.
Message copyOf(int device, int type, unsigned size, const char* value) {
    Message m;
    m.device = device;
    m.type = type;
    m.size = size;
    m.at = std::chrono::steady_clock::now();
    switch (type) {
        case MsgState:
            if (const auto* r = recordOf<StateMessage>(size, value, m)) {
                m.header = r->header;
                m.state = r->state;
            }
            break;
        case MsgDeviceAdded:
            if (const auto* r = recordOf<DeviceAddedMessage>(size, value, m)) {
                m.header = r->header;
                m.addedId = r->deviceId;
                m.addedType = r->deviceType;
                m.param = r->param;
            }
            break;
        case MsgDeviceOutput:
            if (const auto* r = recordOf<DeviceOutputMessage>(size, value, m)) {
                m.header = r->header;
                m.isData = r->isData;
                // A null data pointer leaves bytes empty. Otherwise exactly length bytes are
                // copied, zeros included, so 3 bytes "a\0b" stay 3 bytes.
                if (r->data) m.bytes.assign(r->data, r->length);
            }
            break;
        case MsgPortList:
            if (const auto* r = recordOf<PortListMessage>(size, value, m)) {
                m.header = r->header;
                m.ports = r->ports;
            }
            break;
        case MsgPortStatus:
            if (const auto* r = recordOf<PortStatusMessage>(size, value, m)) {
                m.header = r->header;
                m.isOpen = r->isOpen;
                m.portName = r->portName;
                m.problem = r->problem;
            }
            break;
        default:
            break;
    }
    return m;
}

}  // namespace

ConsoleRecorder::ConsoleRecorder() : log_(std::make_shared<testsupport::Waiter<Log>>()) {
    // The handler captures this copy of the pointer, not the recorder, so it keeps using the log
    // after the recorder is gone.
    std::shared_ptr<testsupport::Waiter<Log>> log = log_;
    connectClient([log](int device, int type, unsigned size, const char* value) {
        // The copy is built before update, so only the push_back runs inside it.
        Message m = copyOf(device, type, size, value);
        log->update([&](Log& l) { l.push_back(std::move(m)); });
    });
}

std::size_t ConsoleRecorder::count() {
    return log_->snapshot().size();
}

Log ConsoleRecorder::snapshot() {
    return log_->snapshot();
}

// The predicate rescans from `from` on each check and stores the first matching index. With from 4
// and matches at 6 and 9, the result is 6. If nothing matches in time, found stays -1.
long ConsoleRecorder::waitFor(const Match& match, std::size_t from,
                              std::chrono::milliseconds timeout) {
    long found = -1;
    log_->waitFor(
        [&](const Log& l) {
            for (std::size_t i = from; i < l.size(); ++i) {
                if (match(l[i])) {
                    found = static_cast<long>(i);
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

Match stateIs(std::uint32_t state) {
    return [state](const Message& m) { return m.type == MsgState && m.state == state; };
}

// isOpen is compared as a boolean, so any nonzero byte counts as open.
Match portStatus(int device, bool open, const std::string& name) {
    return [=](const Message& m) {
        return m.type == MsgPortStatus && m.device == device && (m.isOpen != 0) == open &&
               m.portName == name;
    };
}

namespace {
// An empty port list lists no number.
bool lists(const Message& m, int number) {
    return std::any_of(m.ports.begin(), m.ports.end(),
                       [number](const PortEntry& e) { return e.number == number; });
}
}  // namespace

Match portListed(int number) {
    return [number](const Message& m) { return m.type == MsgPortList && lists(m, number); };
}

// This matches any port-list message without the number, an empty list too, so it can fire before
// the port was ever listed.
Match portUnlisted(int number) {
    return [number](const Message& m) { return m.type == MsgPortList && !lists(m, number); };
}

// The device compared is the one that raised the message, not the one named inside it.
Match ofType(int type, int device) {
    return [=](const Message& m) { return m.type == type && m.device == device; };
}

}  // namespace consoletest
