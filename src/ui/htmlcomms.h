#pragma once

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/consoletypes.h"
#include "modules/modulebase.h"
#include "ui/idesktopservices.h"

class ModuleRoster;

// The one native object the pages see, registered on a module widget's web
// channel as "qtobj". Page requests leave as signals that the module widget
// connects to the module; module events arrive at the on... slots and go on
// to the page as signals carrying strings. It also gives the pages what a
// page cannot have by itself (file dialogs, message boxes, files written
// through numbered handles, the file browser) and the application commands
// (through appCommands()).
//
// Widget thread only. It keeps no pointer to its module: all coupling is by
// the connections the module widget makes.
class HtmlComms : public QObject {
    Q_OBJECT

public:
    explicit HtmlComms(QObject* parent = nullptr);
    ~HtmlComms() override;

    // Replaces the dialogs, message boxes and file browser; null restores
    // the real ones.
    void setDesktopServices(std::shared_ptr<IDesktopServices> services);
    // The window message boxes are modal over. Without one, the main
    // window (appCommands()->dialogParent()), else the active window.
    void setDialogParent(QWidget* parent);

    // Emits sound_enabled with "True" or "False" from the project's
    // preference, for the module widget after every page load.
    void sendSoundEnabled();
    // Closes every file a page opened through fopen: the module widget
    // calls it when the pages of another module take over, whose pages
    // know nothing of those handles.
    void closeFiles();

signals:
    void updatemoduledata(const QString& jsonArray);
    void updateFileName(const QString& filePath);
    void replyrecvd(const QString& jsonData);
    void setproperty(const QString& prop, const QString& value);
    void board_status(int status);
    void port_status(int status, const QString& portName);
    void ports_updated(const QString& jsonData);
    void sound_enabled(const QString& enabled);
    void setting_updated(const QString& settingName, const QString& settingValue);
    void info_msg(const QString& msg);
    void cmd_executed(const QString& command);
    QString setting_requested(const QString& settingName);
    void saveCurrentProject(bool promptToSave);
    void execcmd(const QString& cmd);
    void screenUpdated(bool isKTE);
    void flushcmd();
    void portSelected(const QString& port);
    void portBaudRate(int baudRate);
    void startDataRefresh(const std::vector<std::string>& commandList);
    void stopDataRefresh();
    // The project's modules changed (added, removed, selected, another
    // port or board state): the list as module_list gives it.
    void module_list_updated(const QString& jsonList);
    // The link-health history of the module (TrendHistory): a sample and an
    // event from the pages, and the history from a time on.
    void trendSample(const QString& json);
    void trendEvent(const QString& json);
    QString trendHistoryRequested(const QString& since);

public slots:
    void qdebug(const QString& info);
    void exec(const QString& cmd);
    void flush();
    void start_data_refresh(const QString& jsonList);
    void start_MediaConverter_data_refresh(const QString& jsonList);
    void screenIsKTE(bool value);
    void stop_data_refresh();
    QString request_setting(const QString& settingName);
    void update_setting(const QString& settingName, const QString& settingValue);
    void update_port_selection(const QString& portName);
    void update_port_baudrate(const QString& baudRate);
    void update_sound_enabled(const QString& enabled);
    void new_project();
    void open_project();
    void save_project(const QString& promptToSave);
    void save_project_as();
    void exit_application();
    QString open_file_dialog(const QString& caption, const QString& filter, const QString& dir,
                             const QString& dirSaveKey);
    QString save_file_dialog(const QString& caption, const QString& filter, const QString& dir,
                             const QString& dirSaveKey);
    QString get_text_file(const QString& caption, const QString& filter, const QString& dir,
                          const QString& dirSaveKey);
    QString confirm_dialog(const QString& title, const QString& text);
    QString alert_dialog(const QString& title, const QString& text);
    int fopen(const QString& filePath);
    bool fwrite(int handle, const QString& data);
    void fclose(int handle);
    void show_directory(const QString& path);
    void onShowInfoMsg(const QString& msg);
    void onSetProperty(tdi::UInt16 deviceID, tdi::UInt32 propertyId, tdi::UInt32 size, void* value);
    void on_readrecvd(const QString& jsonArray);
    void on_datarecvd(const QString& jsonArray);
    void on_setproperty(const QString& prop, const QString& value);
    void on_boardStatus(EBoardStatus boardStatus);
    void on_portStatus(EPortStatus status, const QString& portName);
    void on_portsUpdated(const QStringList& ports, const QString& selectedPort,
                         int selectedBaudRate);

    // ---- the ribbon's settings menu and module switcher ----
    QStringList recent_projects();
    void open_recent_project(const QString& path);
    // Save as Ctrl+S does it (save_project saves only a modified project
    // and never asks the default project for a name).
    void save_project_file();
    void add_modules();
    // Asks first; "true" when the module was removed.
    QString remove_module();
    void show_help_manual();
    void show_about();
    // The modules as JSON (ModuleRoster).
    QString module_list();
    void select_module(int deviceId);

    // ---- link-health trends and board identities ----
    void add_trend_sample(const QString& json);
    void add_trend_event(const QString& json);
    // {"points": [...], "events": [...]} from `since` (ms since the epoch).
    QString trend_history(const QString& since);
    // The identity the pages remembered for the board on a port of this
    // project (BoardIdentities), empty when none; and remembering one.
    QString remembered_board(const QString& port);
    void remember_board(const QString& port, const QString& identity);
    // fwrite for files that are not text (a picture): the data in base64,
    // written as its bytes. False for an unknown handle or data that is
    // not base64.
    bool fwrite_base64(int handle, const QString& data);

private:
    enum class DialogKind { Open, Save };
    QString fileDialog(DialogKind kind, const QString& caption, const QString& filter,
                       const QString& dir, const QString& dirSaveKey);
    void emitRefreshList(const QString& list, const QString& separator);
    IDesktopServices& services();
    QWidget* messageParent() const;

    // Open files by handle; the lowest free number is reused. Shared
    // owners, so a file closes when its last owner lets go.
    std::map<int, std::shared_ptr<QFile>> files_;
    std::shared_ptr<IDesktopServices> services_;  // null: the real ones
    QPointer<QWidget> dialogParent_;              // may go before the bridge
    ModuleRoster* roster_ = nullptr;              // child
};
