/*
 * Implements the shared test helpers. It provides googletest printers for QString and the two
 * status enums, and a RequestLog that copies each typed setProperty record through a direct
 * connection while the signal runs. It also has a LogCapture that replaces the Qt message handler,
 * builders that pass console messages straight to a device's onMessage, and event-loop waits. Rig
 * owns a module together with its RequestLog and a ModuleRecord filled by record(). connectBoard
 * builds on openPort and a probe reply, and then clears what was recorded. LogCapture keeps the
 * most recent instance in a static pointer, and destroying any instance resets that pointer to
 * null.
 */
#include "testhelpers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <boost/property_tree/ptree.hpp>

#include "modules/module507kte.h"
#include "modules/module517qlm.h"

void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// Maps the integer values 0 to 4 to names in table order. Anything else prints as "?" with its
// number, for example "?(7)".
void PrintTo(EBoardStatus status, std::ostream* os) {
    static const char* const names[] = {"None", "Connecting", "Connected", "Lost", "Unavailable"};
    const int value = static_cast<int>(status);
    *os << (value >= 0 && value < 5 ? names[value] : "?") << '(' << value << ')';
}

void PrintTo(EPortStatus status, std::ostream* os) {
    static const char* const names[] = {"Unknown", "Open", "Closed", "Invalid", "Updating"};
    const int value = static_cast<int>(status);
    *os << (value >= 0 && value < 5 ? names[value] : "?") << '(' << value << ')';
}

namespace ModulesTest {

RequestLog::RequestLog(ClientDevice& device) {
    // The device is the connection's context, so the connection also ends if the device is
    // destroyed first. The destructor disconnects explicitly so the lambda, which captures this,
    // cannot run once the log is gone.
    connection_ = QObject::connect(
        &device, &ClientDevice::setProperty, &device,
        [this](tdi::UInt16 deviceId, tdi::UInt32 property, tdi::UInt32 size, void* value) {
            // The record is valid only during the emit: copy it now, and
            // only when its size is the one its property declares.
            Request request;
            request.deviceId = deviceId;
            request.property = property;
            request.size = size;
            // If a size mismatches, the expectation fails and the matching field keeps its
            // default, but the request is still appended below. The same holds for an unknown
            // property.
            switch (property) {
                case console::PropWriteText:
                case console::PropSelectPort:
                case console::PropClosePort:
                    EXPECT_EQ(size, sizeof(std::string)) << "property " << property;
                    if (size == sizeof(std::string)) {
                        request.text = *static_cast<const std::string*>(value);
                    }
                    break;
                case console::PropOpenPort:
                    EXPECT_EQ(size, sizeof(console::PortSettings));
                    if (size == sizeof(console::PortSettings)) {
                        request.port = *static_cast<const console::PortSettings*>(value);
                    }
                    break;
                case console::PropBaudRate:
                    EXPECT_EQ(size, sizeof(std::int32_t));
                    if (size == sizeof(std::int32_t)) {
                        request.value = *static_cast<const std::int32_t*>(value);
                    }
                    break;
                case console::PropAddDevice:
                    EXPECT_EQ(size, sizeof(console::AddDeviceRequest));
                    if (size == sizeof(console::AddDeviceRequest)) {
                        request.add = *static_cast<const console::AddDeviceRequest*>(value);
                    }
                    break;
                default:
                    ADD_FAILURE() << "unexpected property " << property;
            }
            // Every emit is appended, including those whose record was not copied, so the length
            // of `all` counts every setProperty call.
            all.push_back(request);
        },
        Qt::DirectConnection);
}

RequestLog::~RequestLog() {
    QObject::disconnect(connection_);
}

std::vector<std::string> RequestLog::writes() const {
    std::vector<std::string> texts;
    for (const auto& request : all) {
        if (request.property == console::PropWriteText) {
            texts.push_back(request.text);
        }
    }
    return texts;
}

// Returns copies, so the result stays valid if `all` is cleared later.
std::vector<Request> RequestLog::of(tdi::UInt32 property) const {
    std::vector<Request> found;
    for (const auto& request : all) {
        if (request.property == property) {
            found.push_back(request);
        }
    }
    return found;
}

LogCapture* LogCapture::active_ = nullptr;

LogCapture::LogCapture() {
    active_ = this;
    // Keeps the handler that was installed before, so the destructor can put it back. Messages go
    // only to this capture until then.
    previous_ = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() {
    qInstallMessageHandler(previous_);
    active_ = nullptr;
}

// Every message type is collected, and only its text is stored. contains and count therefore match
// whole message lines exactly.
void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    Q_UNUSED(type);
    Q_UNUSED(context);
    if (active_ != nullptr) {
        active_->lines_.append(text);
    }
}

bool LogCapture::contains(const QString& line) const {
    return lines_.contains(line);
}

int LogCapture::count(const QString& line) const {
    return lines_.count(line);
}

// The header kind is 2 and isData is 1, and the length comes from the copy. onMessage receives the
// message's address and its size, to be read as MsgDeviceOutput.
void deliverReply(ClientDevice& device, const std::string& bytes) {
    // The delivery's own copy of the bytes, gone after the call.
    auto buffer = std::make_unique<std::string>(bytes);
    console::DeviceOutputMessage message;
    message.header.kind = 2;
    message.isData = 1;
    message.length = static_cast<std::uint16_t>(buffer->size());
    message.data = buffer->data();
    device.onMessage(console::MsgDeviceOutput, sizeof(message), &message);
}

// Unlike deliverReply, this uses header kind 1, leaves isData unset, and points data at the
// NUL-terminated c_str of the copy.
void deliverText(ClientDevice& device, const std::string& text) {
    auto buffer = std::make_unique<std::string>(text);
    console::DeviceOutputMessage message;
    message.header.kind = 1;
    message.length = static_cast<std::uint16_t>(buffer->size());
    message.data = buffer->c_str();
    device.onMessage(console::MsgDeviceOutput, sizeof(message), &message);
}

// The problem text defaults to empty in the header, so callers can report a plain open or close.
void deliverPortStatus(ClientDevice& device, const std::string& portName, bool isOpen,
                       const std::string& problem) {
    console::PortStatusMessage message;
    message.isOpen = isOpen ? 1 : 0;
    message.portName = portName;
    message.problem = problem;
    device.onMessage(console::MsgPortStatus, sizeof(message), &message);
}

// Checks the condition before the deadline, so a condition that already holds returns true even
// with a timeout of 0. Otherwise it polls every 5 ms while qWait processes events, which is up to
// about 4000 polls for the default 20000 ms. A false result means it timed out.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(5);
    }
    return true;
}

void settle(int ms) {
    QTest::qWait(ms);
}

std::shared_ptr<ModuleDescriptor> makeDescriptor(const QString& name, int deviceType) {
    auto descriptor = std::make_shared<ModuleDescriptor>();
    descriptor->name = name;
    descriptor->deviceType = deviceType;
    return descriptor;
}

QString fixturePath(const QString& relative) {
    // TAVIK_FIXTURES_DIR must be a string literal macro, because it is joined to "/" at compile
    // time.
    return QStringLiteral(TAVIK_FIXTURES_DIR "/") + relative;
}

namespace {

std::unique_ptr<ModuleBase> makeModule(Kind kind) {
    if (kind == Kind::Kte) {
        // Both kinds get 3 as the second constructor argument, unlike the 0 and 1 used in
        // moduletypes_test.
        return std::make_unique<Module507KTE>(makeDescriptor(QStringLiteral("507-KTE"), 4), 3);
    }
    return std::make_unique<Module517QLM>(makeDescriptor(QStringLiteral("517-QLM"), 3), 3);
}

}  // namespace

Rig::Rig(Kind kind) : Rig(makeModule(kind)) {}

// Members are destroyed in reverse order: requests, then module, then events. So the RequestLog
// disconnects while the module still exists, and the record() lambdas die with the module before
// events.
Rig::Rig(std::unique_ptr<ModuleBase> module_) : module(std::move(module_)) {
    requests = std::make_unique<RequestLog>(*module);
    record(*module, events);
}

void Rig::openPort(const std::string& port) {
    module->onSetSerialPort(QString::fromStdString(port));
    // Reports the same port name as open, so the module sees a status for the port it just
    // selected.
    deliverPortStatus(*module, port, true);
}

// ASSERT_EQ in a void helper returns only from connectBoard, so on failure clear() is skipped and
// the calling test keeps running. Callers that depend on the connection can check
// HasFatalFailure().
void Rig::connectBoard(const std::string& port) {
    openPort(port);
    deliverReply(*module, "probe answered\r");
    ASSERT_EQ(module->currentBoardStatus(), EBoardStatus::Connected);
    clear();
}

void Rig::clear() {
    // Assigning a fresh record keeps the object that the record() lambdas refer to, so they go on
    // filling it after the clear.
    events = ModuleRecord();
    requests->all.clear();
}

// Each lambda captures `into` by reference and uses the module as its context, so `into` must
// outlive the module or its connections.
void record(ModuleBase& module, ModuleRecord& into) {
    QObject::connect(&module, &ModuleBase::boardStatusUpdated, &module,
                     [&into](EBoardStatus status) { into.boardStatuses.push_back(status); });
    QObject::connect(&module, &ModuleBase::portStatus, &module,
                     [&into](EPortStatus status, const QString& port) {
                         into.portStatuses.emplace_back(status, port);
                     });
    QObject::connect(&module, &ModuleBase::showInfoMsg, &module,
                     [&into](const QString& msg) { into.infos.append(msg); });
    QObject::connect(&module, &ModuleBase::datarecvd, &module,
                     [&into](const QString& text) { into.data.append(text); });
    QObject::connect(&module, &ModuleBase::readrecvd, &module,
                     [&into](const QString& text) { into.reads.append(text); });
    QObject::connect(&module, &ModuleBase::portsUpdated, &module,
                     [&into](const QStringList& ports, const QString& selected, int baudRate) {
                         into.portsUpdates.push_back({ports, selected, baudRate});
                     });
}

}  // namespace ModulesTest
