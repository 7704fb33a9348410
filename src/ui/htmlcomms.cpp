#include "ui/htmlcomms.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

#include "modules/moduledescriptor.h"
#include "modules/modulemanager.h"
#include "project/boardidentities.h"
#include "ui/dialogdesktopservices.h"
#include "ui/iappcommands.h"
#include "ui/moduleroster.h"

namespace {

// A port name as a JSON string, quotes included. The pages take the port
// list apart with JSON.parse, and a name is whatever the system calls the
// device, so a quote or backslash in it must not end the string early.
// For ordinary names this is the name between two double quotes.
QString jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // ["..."]: drop the brackets.
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

}  // namespace

HtmlComms::HtmlComms(QObject* parent) : QObject(parent), roster_(new ModuleRoster(this)) {
    connect(roster_, &ModuleRoster::changed, this, &HtmlComms::module_list_updated);
}

// Files still open are closed as the table goes.
HtmlComms::~HtmlComms() = default;

void HtmlComms::setDesktopServices(std::shared_ptr<IDesktopServices> services) {
    services_ = std::move(services);
}

void HtmlComms::setDialogParent(QWidget* parent) {
    dialogParent_ = parent;
}

void HtmlComms::sendSoundEnabled() {
    const IAppCommands* commands = appCommands();
    emit sound_enabled(commands != nullptr && commands->soundEnabled() ? QStringLiteral("True")
                                                                       : QStringLiteral("False"));
}

IDesktopServices& HtmlComms::services() {
    if (!services_) {
        services_ = std::make_shared<DialogDesktopServices>();
    }
    return *services_;
}

QWidget* HtmlComms::messageParent() const {
    if (dialogParent_) {
        return dialogParent_.data();
    }
    const IAppCommands* commands = appCommands();
    if (commands != nullptr && commands->dialogParent() != nullptr) {
        return commands->dialogParent();
    }
    return QApplication::activeWindow();
}

// ---- page requests for the module ------------------------------------------

void HtmlComms::qdebug(const QString& info) {
    qDebug().noquote() << info;
}

void HtmlComms::exec(const QString& cmd) {
    emit execcmd(cmd);
}

void HtmlComms::flush() {
    emit flushcmd();
}

void HtmlComms::emitRefreshList(const QString& list, const QString& separator) {
    std::vector<std::string> commands;
    for (const QString& part : list.split(separator)) {
        if (!part.isEmpty()) {
            commands.push_back(part.toStdString());
        }
    }
    emit startDataRefresh(commands);
}

void HtmlComms::start_data_refresh(const QString& jsonList) {
    emitRefreshList(jsonList, QStringLiteral(","));
}

// The media-converter commands hold commas of their own, so their pages
// separate the list with the letter q, which none of them contains.
void HtmlComms::start_MediaConverter_data_refresh(const QString& jsonList) {
    emitRefreshList(jsonList, QStringLiteral("q"));
}

void HtmlComms::screenIsKTE(bool value) {
    emit screenUpdated(value);
}

void HtmlComms::stop_data_refresh() {
    emit stopDataRefresh();
}

// The module's answer comes back through the signal's own result: the
// connection is direct, both ends live on the widget thread.
QString HtmlComms::request_setting(const QString& settingName) {
    return emit setting_requested(settingName);
}

void HtmlComms::update_setting(const QString& settingName, const QString& settingValue) {
    emit setting_updated(settingName, settingValue);
}

void HtmlComms::update_port_selection(const QString& portName) {
    emit portSelected(portName);
}

void HtmlComms::update_port_baudrate(const QString& baudRate) {
    // Text that is not a number never becomes a rate (it used to become 0,
    // which was stored); the module itself refuses a number no port can use.
    bool number = false;
    const int rate = baudRate.toInt(&number, 10);
    if (!number) {
        const QString problem =
            QStringLiteral("\"%1\" is not a baud rate; the port keeps its rate.").arg(baudRate);
        qWarning().noquote() << problem;
        emit info_msg(problem);
        return;
    }
    emit portBaudRate(rate);
}

// ---- application commands ---------------------------------------------------

void HtmlComms::update_sound_enabled(const QString& enabled) {
    if (IAppCommands* commands = appCommands()) {
        commands->setSoundEnabled(enabled.toLower() == QLatin1String("true"));
    }
}

void HtmlComms::new_project() {
    if (IAppCommands* commands = appCommands()) {
        commands->newProject();
    }
}

void HtmlComms::open_project() {
    if (IAppCommands* commands = appCommands()) {
        commands->openProject();
    }
}

void HtmlComms::save_project(const QString& promptToSave) {
    if (IAppCommands* commands = appCommands()) {
        commands->saveProject(promptToSave.toUpper() == QLatin1String("TRUE"));
    }
}

void HtmlComms::save_project_as() {
    if (IAppCommands* commands = appCommands()) {
        commands->saveProjectAs();
    }
}

void HtmlComms::exit_application() {
    if (IAppCommands* commands = appCommands()) {
        commands->closeApplication();
    }
}

// ---- dialogs and message boxes ----------------------------------------------

QString HtmlComms::fileDialog(DialogKind kind, const QString& caption, const QString& filter,
                              const QString& dir, const QString& dirSaveKey) {
    QString start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!dirSaveKey.isEmpty()) {
        QSettings settings;
        settings.beginGroup(QStringLiteral("dialogs"));
        start = settings.value(dirSaveKey, start).toString();
    }
    if (!dir.isEmpty()) {
        // A directory to start in, or a file name to propose in the
        // remembered directory.
        start = QFileInfo(dir).isDir() ? dir : start + QDir::separator() + dir;
    }

    const QString path = kind == DialogKind::Open ? services().openFileName(caption, start, filter)
                                                  : services().saveFileName(caption, start, filter);

    if (!path.isEmpty() && !dirSaveKey.isEmpty()) {
        QSettings settings;
        settings.beginGroup(QStringLiteral("dialogs"));
        settings.setValue(dirSaveKey, QFileInfo(path).absolutePath());
    }
    return path;
}

QString HtmlComms::open_file_dialog(const QString& caption, const QString& filter,
                                    const QString& dir, const QString& dirSaveKey) {
    return fileDialog(DialogKind::Open, caption, filter, dir, dirSaveKey);
}

QString HtmlComms::save_file_dialog(const QString& caption, const QString& filter,
                                    const QString& dir, const QString& dirSaveKey) {
    return fileDialog(DialogKind::Save, caption, filter, dir, dirSaveKey);
}

QString HtmlComms::get_text_file(const QString& caption, const QString& filter, const QString& dir,
                                 const QString& dirSaveKey) {
    const QString path = fileDialog(DialogKind::Open, caption, filter, dir, dirSaveKey);
    QString content;
    if (!path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            content = QString::fromUtf8(file.readAll());
        }
    }
    emit updateFileName(path);
    return content;
}

QString HtmlComms::confirm_dialog(const QString& title, const QString& text) {
    return services().confirm(messageParent(), title, text) ? QStringLiteral("true")
                                                            : QStringLiteral("false");
}

QString HtmlComms::alert_dialog(const QString& title, const QString& text) {
    // Kept in the log as well: a technician who comes back to a closed box,
    // or reads the log later, still learns what went wrong and when.
    qInfo().noquote() << "Alert" << title << "-" << text;
    services().alert(messageParent(), title, text);
    return QStringLiteral("true");
}

// ---- files by handle --------------------------------------------------------
//
// Pages write only through handles this table hands out, for a path the
// page got from a save dialog; nothing here throws back into the page.

int HtmlComms::fopen(const QString& filePath) {
    // A relative path would land in whatever the working directory
    // happens to be, a place the user never chose.
    if (filePath.isEmpty() || QDir::isRelativePath(filePath)) {
        return -1;
    }
    auto file = std::make_shared<QFile>(filePath);
    if (!file->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        return -1;
    }
    int handle = 0;
    for (const auto& entry : files_) {  // ascending
        if (handle < entry.first) {
            break;
        }
        handle = entry.first + 1;
    }
    files_.emplace(handle, std::move(file));
    return handle;
}

void HtmlComms::closeFiles() {
    for (auto& entry : files_) entry.second->close();
    files_.clear();
}

bool HtmlComms::fwrite(int handle, const QString& data) {
    const auto found = files_.find(handle);
    if (found == files_.end()) {
        return false;
    }
    const QByteArray bytes = data.toUtf8();
    // QFile keeps small writes in its buffer and reports them written; a
    // full disk would show only at close, where no one hears of it. Each
    // record goes to the file now, so a failed one is reported to the page
    // and every record before it is on disk.
    QFile& file = *found->second;
    return file.write(bytes) == bytes.size() && file.flush();
}

void HtmlComms::fclose(int handle) {
    const auto found = files_.find(handle);
    if (found == files_.end()) {
        return;
    }
    found->second->close();
    files_.erase(found);
}

void HtmlComms::show_directory(const QString& path) {
    if (path.isEmpty()) {
        return;
    }
    const QFileInfo info(path);
    const QString folder = info.isFile() ? info.absoluteDir().canonicalPath() : path;
    services().openFolder(QUrl::fromLocalFile(folder));
}

// ---- module events for the page ---------------------------------------------

void HtmlComms::onShowInfoMsg(const QString& msg) {
    emit info_msg(msg);
}

void HtmlComms::onSetProperty(tdi::UInt16 deviceID, tdi::UInt32 propertyId, tdi::UInt32 size,
                              void* value) {
    Q_UNUSED(deviceID);
    // The record belongs to the sender and is read only while it emits.
    if (propertyId != console::PropWriteText || value == nullptr || size != sizeof(std::string)) {
        return;
    }
    emit cmd_executed(QString::fromStdString(*static_cast<const std::string*>(value)));
}

void HtmlComms::on_readrecvd(const QString& jsonArray) {
    emit updatemoduledata(jsonArray);
}

void HtmlComms::on_datarecvd(const QString& jsonArray) {
    emit replyrecvd(jsonArray);
}

void HtmlComms::on_setproperty(const QString& prop, const QString& value) {
    emit setproperty(prop, value);
}

void HtmlComms::on_boardStatus(EBoardStatus boardStatus) {
    emit board_status(static_cast<int>(boardStatus));
}

void HtmlComms::on_portStatus(EPortStatus status, const QString& portName) {
    emit port_status(static_cast<int>(status), portName);
}

void HtmlComms::on_portsUpdated(const QStringList& ports, const QString& selectedPort,
                                int selectedBaudRate) {
    QString json = QStringLiteral("{\"selected\":") + jsonString(selectedPort) +
                   QStringLiteral(", \"baudrate\":\"") + QString::number(selectedBaudRate) +
                   QStringLiteral("\", \"ports\":[");
    for (int i = 0; i < ports.size(); ++i) {
        if (i > 0) {
            json += QStringLiteral(", ");
        }
        json += jsonString(ports.at(i));
    }
    json += QStringLiteral("]}");
    emit ports_updated(json);
}

// ---- the ribbon's settings menu and module switcher -------------------------

QStringList HtmlComms::recent_projects() {
    const IAppCommands* commands = appCommands();
    return commands != nullptr ? commands->recentProjects() : QStringList();
}

void HtmlComms::open_recent_project(const QString& path) {
    if (IAppCommands* commands = appCommands()) {
        commands->openRecentProject(path);
    }
}

void HtmlComms::save_project_file() {
    if (IAppCommands* commands = appCommands()) {
        commands->saveProjectFile();
    }
}

void HtmlComms::add_modules() {
    if (IAppCommands* commands = appCommands()) {
        commands->addModules();
    }
}

QString HtmlComms::remove_module() {
    IAppCommands* commands = appCommands();
    const auto manager = moduleManager();
    const ModuleBasePtr module = manager ? manager->selectedModule() : nullptr;
    // The project's only module stays: without one nothing would be shown,
    // and the pages offer no way back.
    if (commands == nullptr || !module || manager->modules().size() < 2) {
        return QStringLiteral("false");
    }
    const auto descriptor = module->descriptor();
    const QString port = module->selectedPort();
    const QString where = port.isEmpty() || port == QLatin1String("<None>") ? tr("without a port")
                                                                            : tr("on %1").arg(port);
    const QString question =
        tr("Remove the module %1 %2 from the project?\n\nIts port is closed and its pages are "
           "no longer shown. The project keeps the change when it is saved.")
            .arg(descriptor ? descriptor->name : tr("module"), where);
    if (!services().confirm(messageParent(), tr("Remove Module"), question)) {
        return QStringLiteral("false");
    }
    return commands->removeSelectedModule() ? QStringLiteral("true") : QStringLiteral("false");
}

void HtmlComms::show_help_manual() {
    if (IAppCommands* commands = appCommands()) {
        commands->showHelpManual();
    }
}

void HtmlComms::show_about() {
    if (IAppCommands* commands = appCommands()) {
        commands->showAbout();
    }
}

QString HtmlComms::module_list() {
    return roster_->json();
}

void HtmlComms::select_module(int deviceId) {
    roster_->select(deviceId);
}

// ---- link-health trends and board identities --------------------------------

void HtmlComms::add_trend_sample(const QString& json) {
    emit trendSample(json);
}

void HtmlComms::add_trend_event(const QString& json) {
    emit trendEvent(json);
}

// The module's answer comes back through the signal's result, as for
// request_setting.
QString HtmlComms::trend_history(const QString& since) {
    return emit trendHistoryRequested(since);
}

QString HtmlComms::remembered_board(const QString& port) {
    const IAppCommands* commands = appCommands();
    return BoardIdentities::remembered(commands ? commands->projectFile() : QString(), port);
}

void HtmlComms::remember_board(const QString& port, const QString& identity) {
    const IAppCommands* commands = appCommands();
    BoardIdentities::remember(commands ? commands->projectFile() : QString(), port, identity);
}

bool HtmlComms::fwrite_base64(int handle, const QString& data) {
    const auto found = files_.find(handle);
    if (found == files_.end()) {
        return false;
    }
    const auto decoded =
        QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        return false;
    }
    QFile& file = *found->second;
    const QByteArray bytes = decoded.decoded;
    return file.write(bytes) == bytes.size() && file.flush();
}
