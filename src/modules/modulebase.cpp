#include "modules/modulebase.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <cstring>

#include "modules/moduledescriptor.h"
#include "modules/modulesettings.h"

namespace {

const std::string noPort = "<None>";
const char* const probeCommand = "i\r\n";

constexpr int commandTimeoutMs = 2500;
constexpr int probeTimeoutMs = 2500;
constexpr int reconnectDelayMs = 5000;
constexpr int queueIntervalMs = 10;

QString logName(EPortStatus status) {
    switch (status) {
        case EPortStatus::Open:
            return QStringLiteral("open");
        case EPortStatus::Closed:
            return QStringLiteral("closed");
        case EPortStatus::Invalid:
            return QStringLiteral("invalid");
        case EPortStatus::Updating:
            return QStringLiteral("updating");
        case EPortStatus::Unknown:
            break;
    }
    return QStringLiteral("unknown");
}

}  // namespace

ModuleBase::ModuleBase(std::shared_ptr<ModuleDescriptor> descriptor, tdi::UInt16 deviceId,
                       QObject* parent)
    : ClientDevice(deviceId, parent), descriptor_(std::move(descriptor)) {
    commandTimer.setSingleShot(true);
    connectionTimer.setSingleShot(true);
    commandQueueTimer.setSingleShot(true);
    connect(&commandTimer, &QTimer::timeout, this, &ModuleBase::onCommandTimeout);
    connect(&connectionTimer, &QTimer::timeout, this, &ModuleBase::onConnectionTimeout);
    connect(&commandQueueTimer, &QTimer::timeout, this, &ModuleBase::onCommandQueueTimeout);
    // Every change of the board's state is marked in the link-health
    // history, whether a page is shown or not.
    connect(this, &ModuleBase::boardStatusUpdated, this, [this](EBoardStatus status) {
        trendHistory_.addEvent(QDateTime::currentMSecsSinceEpoch(), QStringLiteral("board"),
                               QString::number(static_cast<int>(status)));
    });
}

ModuleBase::~ModuleBase() = default;

// ---- console messages -------------------------------------------------------

void ModuleBase::onMessage(tdi::UInt32 msgType, tdi::UInt32 size, void* value) {
    if (value == nullptr) {
        return;
    }
    // The record is the delivery's copy and lives only during this call:
    // whatever is kept is copied out of it.
    switch (msgType) {
        case console::MsgDeviceOutput:
            if (size == sizeof(console::DeviceOutputMessage)) {
                handleDeviceOutput(*static_cast<const console::DeviceOutputMessage*>(value));
            }
            break;
        case console::MsgPortStatus:
            if (size == sizeof(console::PortStatusMessage)) {
                handlePortStatus(*static_cast<const console::PortStatusMessage*>(value));
            }
            break;
        default:
            break;
    }
}

void ModuleBase::handleDeviceOutput(const console::DeviceOutputMessage& message) {
    const char* bytes = message.data;
    const int length = bytes != nullptr ? message.length : 0;

    if (message.header.kind == 1) {
        // A status line such as "COMMAND SUCCESSFUL"; read no further than
        // the length given, terminated or not.
        emit readrecvd(QString::fromUtf8(bytes, static_cast<int>(qstrnlen(bytes, length))));
        return;
    }
    if (message.header.kind == 3) {
        // Received bytes were dropped on the way (the console could not keep
        // up): the outstanding command's reply is lost. It fails like a reply
        // the board refused, so the pages and the refresh cycle move on now
        // rather than after their time-outs. A lost probe reply is left to
        // the connection timer.
        if (boardStatus == EBoardStatus::Connecting || currentCommand.empty()) {
            return;
        }
        qWarning().noquote() << QStringLiteral("Reply to '%1' lost: received data was dropped")
                                    .arg(QString::fromStdString(currentCommand).trimmed());
        emit readrecvd(QStringLiteral("COMMAND FAILED"));
    } else if (message.header.kind != 2) {
        return;
    }

    if (boardStatus == EBoardStatus::Connecting) {
        // The reply to the probe: the board is there. It is not passed on.
        // Whatever was in flight before the port went away has not come
        // back and will not now; a drop still pending for it would eat the
        // first real reply after the reconnection.
        connectionTimer.stop();
        currentCommand.clear();
        discardNextReply = false;
        setBoardStatus(EBoardStatus::Connected);
        return;
    }

    QString reply;
    bool emitReply = false;
    {
        QMutexLocker lock(&refreshMutex);
        commandTimer.stop();
        if (discardNextReply) {
            discardNextReply = false;
        } else {
            // Reply bytes are no text: each byte becomes the character with
            // its code, so 0x80-0xFF survive for the pages' decoding.
            reply = descriptor_->name + QStringLiteral("\r\n") +
                    QString::fromStdString(currentCommand) + QString::fromLatin1(bytes, length);
            emitReply = true;
            if (!refreshCommands.empty()) {
                ++nextRefresh;
            }
        }
    }
    if (emitReply) {
        emit datarecvd(reply);
    }
#if TAVIK_PLANTED_LEAK > 0
    // Only in a build made to check that the soak test notices a leak
    // (cmake -DTAVIK_PLANTED_LEAK=BYTES): every reply leaks that much,
    // written so that it counts in the resident set. The volatile store
    // keeps the compiler from eliding the allocation; each one overwrites
    // the last pointer, so the blocks before it are lost.
    [[maybe_unused]] static char* volatile planted = nullptr;
    planted = static_cast<char*>(std::memset(new char[TAVIK_PLANTED_LEAK], 0x5A, TAVIK_PLANTED_LEAK));
#endif

    currentCommand.clear();
    bool cycleRunning = false;
    {
        QMutexLocker lock(&refreshMutex);
        cycleRunning = !refreshCommands.empty();
        if (cycleRunning && nextRefresh >= refreshCommands.size()) {
            nextRefresh = 0;
        }
    }
    if (cycleRunning) {
        sendRefreshCommand();
    }
}

void ModuleBase::handlePortStatus(const console::PortStatusMessage& message) {
    EPortStatus status;
    if (!message.portName.empty() && message.portName != portName) {
        status = EPortStatus::Updating;
    } else if (portName == noPort) {
        status = EPortStatus::Invalid;
    } else {
        status = message.isOpen ? EPortStatus::Open : EPortStatus::Closed;
    }
    // The console reports a port it closed by itself (gone from the port
    // list) without a name. The status still concerns this module's port,
    // and the pages need its name to tell the technician which port was
    // lost.
    const std::string& concerned = message.portName.empty() ? portName : message.portName;
    // Closed without our asking (gone from under us, or refused at open):
    // worth another try once the port is listed again.
    if (status == EPortStatus::Closed && portName != noPort) {
        reopenWhenListed = true;
    }
    if (!message.problem.empty()) {
        // Ahead of the status, so that a page telling the technician that
        // the port is not available can say why and what to do.
        const QString problem = QString::fromStdString(message.problem);
        qWarning().noquote() << problem;
        emit showInfoMsg(problem);
    }
    setPortStatus(status, QString::fromStdString(concerned));
}

// ---- connection state machine -----------------------------------------------

void ModuleBase::setPortStatus(EPortStatus newStatus, const QString& statusPortName) {
    qDebug().noquote() << QStringLiteral("Port status '") + logName(lastPortStatus) +
                              QStringLiteral("' => '") + logName(newStatus) +
                              QStringLiteral("', port=") + statusPortName;
    lastPortStatus = newStatus;

    switch (newStatus) {
        case EPortStatus::Open:
            reopenWhenListed = false;
            if (boardStatus == EBoardStatus::None || boardStatus == EBoardStatus::Lost) {
                attemptConnection();
            }
            break;
        case EPortStatus::Closed:
        case EPortStatus::Invalid:
        case EPortStatus::Updating:
            if (boardStatus == EBoardStatus::Connected || boardStatus == EBoardStatus::Connecting) {
                setBoardStatus(EBoardStatus::Lost);
                {
                    QMutexLocker lock(&refreshMutex);
                    refreshCommands.clear();
                }
                // The reply in flight, if it still comes, belongs to the old
                // port and is dropped.
                if (!currentCommand.empty()) {
                    discardNextReply = true;
                }
                // So do the page commands waiting behind it: they were meant
                // for the board that went away, and would otherwise reach
                // whatever board answers next, on this port or another. The
                // pages give up on them by their own time-outs.
                commandQueue.clear();
                commandQueueTimer.stop();
                connectionTimer.start(reconnectDelayMs);
            }
            break;
        case EPortStatus::Unknown:
            break;
    }
    emit portStatus(lastPortStatus, statusPortName);
}

void ModuleBase::attemptConnection() {
    if (connectionTimer.isActive() || portName == noPort) {
        return;
    }
    emit showInfoMsg(QStringLiteral("Attempting Connection..."));
    setBoardStatus(EBoardStatus::Connecting);
    // The 507-KTE stack view expects the start command; any other screen
    // is content with the board's identification.
    currentCommand = kteScreen ? startCommand() : std::string(probeCommand);
    sendText();
    connectionTimer.start(probeTimeoutMs);
}

void ModuleBase::onConnectionTimeout() {
    switch (boardStatus) {
        case EBoardStatus::Connecting:
            // currentCommand keeps the probe: its late reply is still
            // awaited, and page commands wait behind it.
            setBoardStatus(EBoardStatus::Unavailable);
            connectionTimer.start(probeTimeoutMs);
            emit showInfoMsg(QStringLiteral("Command Timed Out"));
            break;
        case EBoardStatus::Lost:
        case EBoardStatus::Unavailable:
            attemptConnection();
            break;
        case EBoardStatus::None:
        case EBoardStatus::Connected:
            break;
    }
}

void ModuleBase::setBoardStatus(EBoardStatus status) {
    // In the log beside the port status, so a technician's log shows when
    // the board answered, went silent or was lost.
    static const char* const names[] = {"none", "connecting", "connected", "lost", "unavailable"};
    const int from = static_cast<int>(boardStatus), to = static_cast<int>(status);
    qDebug().noquote() << QStringLiteral("Board status '%1' => '%2', port=%3")
                              .arg(QLatin1String(names[from]), QLatin1String(names[to]),
                                   QString::fromStdString(portName));
    boardStatus = status;
    emit boardStatusUpdated(status);
}

// ---- commands and the refresh cycle -----------------------------------------

void ModuleBase::sendText() {
    // The client copies the string during the emit; currentCommand stays a
    // member because the reply text quotes it.
    emit setProperty(deviceId(), console::PropWriteText, sizeof(std::string), &currentCommand);
}

void ModuleBase::sendRefreshCommand(bool useStartCommand) {
    if (boardStatus != EBoardStatus::Connected) {
        return;
    }
    if (useStartCommand) {
        currentCommand = startCommand();
    } else {
        QMutexLocker lock(&refreshMutex);
        if (refreshCommands.empty()) {
            return;
        }
        if (nextRefresh >= refreshCommands.size()) {
            nextRefresh = 0;
        }
        currentCommand = refreshCommands[nextRefresh];
    }
    sendText();
    commandTimer.start(commandTimeoutMs);
}

void ModuleBase::onStartDataRefresh(const std::vector<std::string>& commandList) {
    if (boardStatus != EBoardStatus::Connected) {
        return;
    }
    bool sendFirst = false;
    {
        QMutexLocker lock(&refreshMutex);
        const bool wasRunning = !refreshCommands.empty();
        if (!commandList.empty()) {
            refreshCommands = commandList;
        } else {
            std::vector<std::string> defaults;
            defaultRefreshCommands(defaults);
            if (wasRunning && defaults == refreshCommands) {
                return;  // the default list already runs: keep its reply
            }
            refreshCommands = std::move(defaults);
        }
        // The reply in flight belongs to the old list or a page command.
        if (!currentCommand.empty()) {
            discardNextReply = true;
        }
        nextRefresh = 0;
        // A running cycle goes on with the new list at the next reply.
        sendFirst = !wasRunning && !refreshCommands.empty();
    }
    if (sendFirst) {
        sendRefreshCommand();
    }
}

void ModuleBase::onStopDataRefresh() {
    QMutexLocker lock(&refreshMutex);
    refreshCommands.clear();
    if (!currentCommand.empty()) {
        discardNextReply = true;
    }
}

void ModuleBase::onCommandTimeout() {
    discardNextReply = false;
    bool cycleRunning = false;
    {
        QMutexLocker lock(&refreshMutex);
        cycleRunning = !refreshCommands.empty();
    }
    // The start command takes the silent command's place; the cycle moves
    // past that entry when the start command is answered.
    if (cycleRunning) {
        sendRefreshCommand(true);
    }
}

void ModuleBase::on_execcmd(const QString& cmd) {
    if (boardStatus != EBoardStatus::Connected) {
        return;
    }
    if (currentCommand.empty()) {
        currentCommand = cmd.toStdString();
        sendText();
        return;
    }
    qDebug().noquote() << QStringLiteral("Warning: '") + QString::fromStdString(currentCommand) +
                              QStringLiteral("' incomplete, queueing command for later execution");
    commandQueue.push_back(cmd.toStdString());
    if (!commandQueueTimer.isActive()) {
        commandQueueTimer.start(queueIntervalMs);
    }
}

void ModuleBase::onCommandQueueTimeout() {
    if (currentCommand.empty() && !commandQueue.empty()) {
        currentCommand = std::move(commandQueue.front());
        commandQueue.pop_front();
        qDebug().noquote() << "Executing queued command:" << QString::fromStdString(currentCommand);
        sendText();
    }
    if (!commandQueue.empty()) {
        commandQueueTimer.start(queueIntervalMs);
    }
}

void ModuleBase::on_flushcmd() {
    currentCommand.clear();
}

// ---- ports ------------------------------------------------------------------

void ModuleBase::releasePort() {
    {
        QMutexLocker lock(&refreshMutex);
        refreshCommands.clear();
        nextRefresh = 0;
    }
    commandQueue.clear();
    onSetSerialPort(QString::fromStdString(noPort));
    // After the port change, which arms the loss timer: nothing may probe
    // or resend on behalf of a module that is gone from the project.
    commandTimer.stop();
    connectionTimer.stop();
    commandQueueTimer.stop();
}

void ModuleBase::onSetSerialPort(const QString& newPortName) {
    const std::string name = newPortName.toStdString();
    if (name == portName) {
        return;
    }
    setPortStatus(EPortStatus::Updating, newPortName);

    if (!portName.empty() && portName != noPort) {
        portName = name;
        const auto property = name == noPort ? console::PropClosePort : console::PropSelectPort;
        emit setProperty(deviceId(), property, sizeof(std::string), &portName);
    } else {
        portName = name;
        portSettings.portName = name;
        portSettings.baudRate = settings->baudRate;
        portSettings.processorType = processorType();
        emit setProperty(deviceId(), console::PropOpenPort, sizeof(console::PortSettings),
                         &portSettings);
    }
    settings->portName = portName;
}

void ModuleBase::onSetBaudRate(int baudRate) {
    // Refused before anything changes: the port could not take the rate,
    // would stay "updating" for good, and the project would keep the rate.
    if (!ModuleSettings::isSupportedBaudRate(baudRate)) {
        const QString problem =
            QStringLiteral("%1 is not a baud rate a serial port can use; the module keeps %2 baud.")
                .arg(baudRate)
                .arg(settings->baudRate);
        qWarning().noquote() << problem;
        emit showInfoMsg(problem);
        return;
    }
    settings->baudRate = baudRate;
    // The client copies the request during the emit, so a local serves; one
    // variable shared by all modules could be overwritten by another module
    // before a later reader got to it. portSettings keeps the rate the port
    // was opened with until it is opened again.
    std::int32_t rate = baudRate;
    emit setProperty(deviceId(), console::PropBaudRate, sizeof(rate), &rate);
}

void ModuleBase::updatePorts(const QStringList& newPorts) {
    const std::string wanted = !portName.empty() ? portName : settings->portName;
    const QString wantedName = QString::fromStdString(wanted);
    const bool wasListed = ports.contains(wantedName) && !reopenWhenListed;

    ports = newPorts;
    const bool listed = wanted != noPort && ports.contains(wantedName);

    // The port has just appeared (a project's port, or one plugged back in):
    // open it afresh.
    if (listed && !wasListed) {
        reopenWhenListed = false;
        portName = noPort;
        onSetSerialPort(wantedName);
    }
    emit portsUpdated(ports, QString::fromStdString(portName), portSettings.baudRate);

    const QString savedPort = QString::fromStdString(settings->portName);
    if (listed && !settings->portName.empty() && settings->portName != portName &&
        ports.contains(savedPort)) {
        onSetSerialPort(savedPort);
    }
}

// ---- settings ---------------------------------------------------------------

QString ModuleBase::onSettingRequested(const QString& settingName) {
    return settings->getSetting(settingName);
}

void ModuleBase::onSettingUpdated(const QString& settingName, const QString& settingValue) {
    settings->setSetting(settingName, settingValue);
}

void ModuleBase::onScreenSet(bool value) {
    kteScreen = value;
}

void ModuleBase::onSaveCurrentProject(bool promptToSave) {
    Q_UNUSED(promptToSave);
}

void ModuleBase::onResetStatistics() {
    emit resetStatistics();
}

void ModuleBase::loadSettings(const boost::property_tree::ptree& moduleElement) {
    if (const auto element = moduleElement.get_child_optional("settings")) {
        settings->load(*element);
    }
}

void ModuleBase::saveSettings(boost::property_tree::ptree& moduleElement) const {
    settings->save(moduleElement.add_child("settings", boost::property_tree::ptree()));
}

// ---- link-health history ----------------------------------------------------

void ModuleBase::onTrendSample(const QString& json) {
    if (!trendHistory_.addSampleJson(json)) qDebug().noquote() << "Trend sample refused:" << json;
}

void ModuleBase::onTrendEvent(const QString& json) {
    const QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
    const QString kind = o.value(QLatin1String("kind")).toString();
    if (kind.isEmpty() || !o.value(QLatin1String("t")).isDouble()) {
        qDebug().noquote() << "Trend event refused:" << json;
        return;
    }
    trendHistory_.addEvent(static_cast<std::int64_t>(o.value(QLatin1String("t")).toDouble()), kind,
                           o.value(QLatin1String("text")).toString());
}

QString ModuleBase::onTrendHistoryRequested(const QString& since) {
    bool ok = false;
    const qint64 from = since.toLongLong(&ok);
    return trendHistory_.toJson(ok ? from : 0);
}
