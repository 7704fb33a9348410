#pragma once

#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <boost/property_tree/ptree_fwd.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "console/clientdevice.h"
#include "console/consoletypes.h"
#include "modules/trendhistory.h"

class ModuleDescriptor;
class ModuleSettings;

// Whether the board answers. The numbers reach the pages unchanged.
enum class EBoardStatus : int {
    None = 0,         // no connection attempt yet
    Connecting = 1,   // probe sent, reply awaited
    Connected = 2,    // the board answered: commands and refresh allowed
    Lost = 3,         // the port went away while connecting or connected
    Unavailable = 4,  // the probe got no reply in time
};

// State of the module's serial port. The numbers reach the pages unchanged.
enum class EPortStatus : int {
    Unknown = 0,
    Open = 1,
    Closed = 2,
    Invalid = 3,
    Updating = 4,
};

// One attached board, on the widget thread. Owns what every module type
// shares: the port and board state machine with its probe and silence
// timers, the command path from the pages (one command outstanding, the
// rest queued), the data-refresh cycle, the turning of console replies into
// the texts the pages receive, and the module's part of the project file.
// A module type supplies its start command, its default refresh list, its
// response processor and its settings object.
//
// It talks to its console device only through the ClientDevice signals,
// addressed to its own device id, and hears from it through onMessage.
class ModuleBase : public ClientDevice {
    Q_OBJECT
public:
    ModuleBase(std::shared_ptr<ModuleDescriptor> descriptor, tdi::UInt16 deviceId,
               QObject* parent = nullptr);
    ~ModuleBase() override;

    // The serial port list from the module manager; opens the wanted port
    // when it has just appeared.
    void updatePorts(const QStringList& newPorts);

    // For a module taken out of the project: ends its refresh, queue and
    // probes and closes its port, so that the next module given that port
    // can open it. Its console device stays, idle.
    void releasePort();

    // The module's element of the project file (its "settings" child).
    void loadSettings(const boost::property_tree::ptree& moduleElement);
    void saveSettings(boost::property_tree::ptree& moduleElement) const;

    // The state the module widget pushes to every freshly loaded page.
    [[nodiscard]] std::shared_ptr<ModuleDescriptor> descriptor() const { return descriptor_; }
    [[nodiscard]] QStringList availablePorts() const { return ports; }
    [[nodiscard]] QString selectedPort() const { return QString::fromStdString(portName); }
    // The rate the port was last opened with, not a later request.
    [[nodiscard]] int selectedBaudRate() const { return portSettings.baudRate; }
    [[nodiscard]] EBoardStatus currentBoardStatus() const { return boardStatus; }
    [[nodiscard]] EPortStatus currentPortStatus() const { return lastPortStatus; }
    // The link-health history the pages feed and plot; it records the
    // board status changes itself.
    [[nodiscard]] const TrendHistory& trendHistory() const { return trendHistory_; }

signals:
    void portsUpdated(QStringList ports, QString selectedPort, int selectedBaudRate);
    void dataReceived();  // declared for the interface; never emitted
    // Plain text despite the names: a status line, and a data reply text
    // (type name, "\r\n", the command as sent, the reply bytes).
    void readrecvd(QString jsonArray);
    void datarecvd(QString jsonData);
    void showInfoMsg(QString msg);
    void boardStatusUpdated(EBoardStatus boardStatus);
    void portStatus(EPortStatus portStatus, QString portName);
    void resetStatistics();

public slots:
    void on_execcmd(const QString& cmd);
    void on_flushcmd();
    void onMessage(tdi::UInt32 msgType, tdi::UInt32 size, void* value) override;
    void onSetSerialPort(const QString& newPortName);
    void onSetBaudRate(int baudRate);
    void onStartDataRefresh(const std::vector<std::string>& commandList);
    void onStopDataRefresh();
    QString onSettingRequested(const QString& settingName);
    void onSettingUpdated(const QString& settingName, const QString& settingValue);
    void onScreenSet(bool value);
    void onSaveCurrentProject(bool promptToSave);
    void onCommandTimeout();
    void onConnectionTimeout();
    void onCommandQueueTimeout();
    void onResetStatistics();
    // A link-health sample from the pages (TrendHistory::addSampleJson),
    // an event to mark ({"t", "kind", "text"}), and the history from a time
    // on (ms since the epoch, as text) in the pages' form.
    void onTrendSample(const QString& json);
    void onTrendEvent(const QString& json);
    QString onTrendHistoryRequested(const QString& since);

protected:
    // What a module type supplies.
    [[nodiscard]] virtual std::string startCommand() const = 0;
    virtual void defaultRefreshCommands(std::vector<std::string>& commands) const = 0;
    [[nodiscard]] virtual int processorType() const = 0;

    void setPortStatus(EPortStatus newStatus, const QString& statusPortName);
    void attemptConnection();
    void sendRefreshCommand(bool useStartCommand = false);

    std::shared_ptr<ModuleSettings> settings;  // set by the module type
    bool kteScreen = false;                    // the page shows the 507-KTE stack view

private:
    void handleDeviceOutput(const console::DeviceOutputMessage& message);
    void handlePortStatus(const console::PortStatusMessage& message);
    void setBoardStatus(EBoardStatus status);
    void sendText();

    std::shared_ptr<ModuleDescriptor> descriptor_;
    QStringList ports;
    // Sent with PropOpenPort; kept because selectedBaudRate reports it.
    console::PortSettings portSettings;
    std::string portName;  // the port in use; "<None>": none selected
    // The port closed under the module (its device went away, or it did not
    // open): the next port list that holds it opens it again, as a list in
    // which it has just appeared would.
    bool reopenWhenListed = false;
    EPortStatus lastPortStatus = EPortStatus::Unknown;
    EBoardStatus boardStatus = EBoardStatus::None;

    // Guards refreshCommands and nextRefresh. Never held while a signal is
    // emitted: a directly connected slot may well start or stop the cycle.
    QMutex refreshMutex;
    std::vector<std::string> refreshCommands;  // empty: no refresh cycle
    // The entry whose reply is awaited, or that goes next. An index rather
    // than an iterator, as the list is replaced while the cursor is kept.
    std::size_t nextRefresh = 0;

    // The command whose reply is awaited; empty when nothing is outstanding.
    std::string currentCommand;
    QTimer commandTimer;  // 2500 ms after a refresh or start command
    bool discardNextReply = false;
    QTimer connectionTimer;                // 2500 ms probe wait, 5000 ms after a loss
    QTimer commandQueueTimer;              // 10 ms while page commands wait
    std::deque<std::string> commandQueue;  // oldest first

    TrendHistory trendHistory_;
};

using ModuleBasePtr = std::shared_ptr<ModuleBase>;

Q_DECLARE_METATYPE(EBoardStatus)
Q_DECLARE_METATYPE(EPortStatus)
Q_DECLARE_METATYPE(ModuleBasePtr)
