#pragma once

// What the module tests share: a recorder of the requests a module or the
// manager emits (copied while the signal runs, as the client does), a
// capture of the debug log, builders of console messages, and a wait for a
// condition with a generous bound that keeps the event loop running.

#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "console/clientdevice.h"
#include "console/consoletypes.h"
#include "modules/modulebase.h"
#include "modules/moduledescriptor.h"

// Readable values in failure messages.
void PrintTo(const QString& text, std::ostream* os);
void PrintTo(EBoardStatus status, std::ostream* os);
void PrintTo(EPortStatus status, std::ostream* os);

namespace ModulesTest {

// One setProperty request with its record copied during the emit.
struct Request {
    tdi::UInt16 deviceId = 0;
    tdi::UInt32 property = 0;
    tdi::UInt32 size = 0;
    std::string text;               // PropWriteText, PropSelectPort, PropClosePort
    console::PortSettings port;     // PropOpenPort
    std::int32_t value = 0;         // PropBaudRate
    console::AddDeviceRequest add;  // PropAddDevice
};

class RequestLog {
public:
    explicit RequestLog(ClientDevice& device);
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    std::vector<Request> all;

    // The texts written to the port (PropWriteText), in order.
    [[nodiscard]] std::vector<std::string> writes() const;
    [[nodiscard]] std::vector<Request> of(tdi::UInt32 property) const;

private:
    QMetaObject::Connection connection_;
};

// Collects the lines written to the Qt debug log while it exists.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] bool contains(const QString& line) const;
    [[nodiscard]] int count(const QString& line) const;
    [[nodiscard]] const QStringList& lines() const { return lines_; }
    void clear() { lines_.clear(); }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);
    static LogCapture* active_;
    QtMessageHandler previous_;
    QStringList lines_;
};

// Console messages as the client delivers them: a record that lives only
// during the call.
void deliverReply(ClientDevice& device, const std::string& bytes);
void deliverText(ClientDevice& device, const std::string& text);
void deliverPortStatus(ClientDevice& device, const std::string& portName, bool isOpen,
                       const std::string& problem = {});

// Runs the event loop until `done` holds, for at most `timeoutMs`.
[[nodiscard]] bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000);
// Runs the event loop for a while, for checks that something does not happen.
void settle(int ms = 100);

std::shared_ptr<ModuleDescriptor> makeDescriptor(const QString& name, int deviceType);

// The fixture files of the repository.
QString fixturePath(const QString& relative);

// Everything a module emits, recorded in order.
struct ModuleRecord {
    std::vector<EBoardStatus> boardStatuses;
    std::vector<std::pair<EPortStatus, QString>> portStatuses;
    QStringList infos;
    QStringList data;
    QStringList reads;
    struct PortsUpdate {
        QStringList ports;
        QString selected;
        int baudRate;
    };
    std::vector<PortsUpdate> portsUpdates;
};

void record(ModuleBase& module, ModuleRecord& into);

enum class Kind { Kte, Qlm };

// A module of either type with everything it emits recorded.
struct Rig {
    explicit Rig(Kind kind = Kind::Kte);
    explicit Rig(std::unique_ptr<ModuleBase> module);

    // Selects the port and reports it open, which sends the probe.
    void openPort(const std::string& port = "COM1");
    // openPort, then answers the probe; forgets what was recorded so far.
    void connectBoard(const std::string& port = "COM1");
    void clear();

    ModuleRecord events;  // first: outlives the connections that fill it
    std::unique_ptr<ModuleBase> module;
    std::unique_ptr<RequestLog> requests;
};

}  // namespace ModulesTest
