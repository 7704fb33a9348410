#include "ui/modulewidget.h"

#include <QColor>
#include <QDebug>
#include <QFile>
#include <QGridLayout>
#include <QMetaEnum>
#include <QSizePolicy>
#include <QWebChannel>
#include <QWebEngineHistory>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "modules/moduledescriptor.h"
#include "modules/modulemanager.h"
#include "ui/htmlcomms.h"

namespace {

constexpr int kSettleMs = 50;  // painting stays off this long after a load

// A page that navigates only to the program's own resources. Links, scripts
// and redirects to any other address are refused before anything is
// fetched, so no outside page ever runs next to "qtobj".
class ResourcePage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (url.scheme() == QLatin1String("qrc")) return true;
        qDebug().noquote() << "ModuleWidget: refused navigation to" << url.toDisplayString();
        return false;
    }
};

}  // namespace

// ---- Construction ----------------------------------------------------------

ModuleWidget::ModuleWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ModuleWidget"));
    resize(587, 411);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHorizontalStretch(0);
    policy.setVerticalStretch(0);
    policy.setHeightForWidth(sizePolicy().hasHeightForWidth());
    setSizePolicy(policy);
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(0);
    setWindowTitle(tr("Form"));
    QMetaObject::connectSlotsByName(this);
    hide();

    comms = new HtmlComms();
    connect(this, &ModuleWidget::setprop, comms, &HtmlComms::on_setproperty);

    buildView();

    // The main window sits above this layer, so its closing signal is found
    // by name on the window that holds this widget.
    QWidget* const top = window();
    if (top != this && top->metaObject()->indexOfSignal("closing()") >= 0) {
        connect(top, SIGNAL(closing()), this, SLOT(onExit()));
    }
    if (const auto manager = moduleManager()) {
        connect(manager.get(), &ModuleManager::moduleRemoved, this, &ModuleWidget::onModuleRemoved);
    }

    refreshTimer.setSingleShot(true);
    connect(&refreshTimer, &QTimer::timeout, this, &ModuleWidget::onRefreshTimeout);
}

ModuleWidget::~ModuleWidget() {
    refreshTimer.stop();
    // Every view's channel still names the bridge (a replaced one may await
    // its deferred deletion): take the views down first.
    qDeleteAll(findChildren<QWebEngineView*>(QString(), Qt::FindDirectChildrenOnly));
    delete comms;
    module.reset();
}

void ModuleWidget::buildView() {
    view = new QWebEngineView(this);
    view->setPage(new ResourcePage(view));
    view->page()->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    gridLayout->addWidget(view, 0, 0);
    // Shows while a page loads.
    view->page()->setBackgroundColor(QColor(0xAA, 0xAA, 0xAA, 0xFF));

    auto* const channel = new QWebChannel(view);
    channel->registerObject(QStringLiteral("qtobj"), comms);
    view->page()->setWebChannel(channel);

    connect(view, &QWebEngineView::loadStarted, this, &ModuleWidget::onLoadStarted);
    connect(view, &QWebEngineView::loadFinished, this, &ModuleWidget::onLoadFinished);
    connect(view, &QWebEngineView::urlChanged, this, &ModuleWidget::onUrlChanged);
    connect(view->page(), &QWebEnginePage::renderProcessTerminated, this,
            &ModuleWidget::onRenderProcessTerminated);
    installSessionScript();
}

// ---- Module ----------------------------------------------------------------

void ModuleWidget::setModule(ModuleBasePtr newModule) {
    // Another module's pages start with an empty page session: they would
    // otherwise show the registers the last module's pages left behind.
    // Files those pages still had open are closed; no page of the new
    // module knows their handles.
    if (newModule && pageModule.lock() != newModule) {
        ++pageSession;
        installSessionScript();
        comms->closeFiles();
        pageModule = newModule;
    }
    module = std::move(newModule);
    if (!module) {
        hide();
        return;
    }
    connectModule();
    loadHomePage();
}

// Runs in every page before the page's own scripts: the first page of a new
// page session empties the session storage it inherits and marks it as its
// own; the module's later pages find the mark and keep what is there. A
// script rather than a new view: a view takes seconds to start its renderer.
void ModuleWidget::installSessionScript() {
    if (!view) return;
    QWebEngineScriptCollection& scripts = view->page()->scripts();
    const QString name = QStringLiteral("tavik-page-session");
    for (const QWebEngineScript& old : scripts.findScripts(name)) scripts.remove(old);
    QWebEngineScript script;
    script.setName(name);
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    script.setSourceCode(QStringLiteral("(function () {\n"
                                        "  var key = 'tavik-page-session', session = '%1';\n"
                                        "  if (sessionStorage.getItem(key) === session) return;\n"
                                        "  sessionStorage.clear();\n"
                                        "  sessionStorage.setItem(key, session);\n"
                                        "})();")
                             .arg(pageSession));
    scripts.insert(script);
}

void ModuleWidget::connectModule() {
    for (const auto& connection : moduleConnections) disconnect(connection);
    moduleConnections.clear();

    ModuleBase* const m = module.get();
    auto& c = moduleConnections;
    c.push_back(connect(m, &ModuleBase::readrecvd, comms, &HtmlComms::on_readrecvd));
    c.push_back(connect(m, &ModuleBase::datarecvd, comms, &HtmlComms::on_datarecvd));
    c.push_back(connect(m, &ModuleBase::boardStatusUpdated, comms, &HtmlComms::on_boardStatus));
    c.push_back(connect(m, &ModuleBase::portStatus, comms, &HtmlComms::on_portStatus));
    c.push_back(connect(m, &ModuleBase::portsUpdated, comms, &HtmlComms::on_portsUpdated));
    c.push_back(connect(m, &ModuleBase::showInfoMsg, comms, &HtmlComms::info_msg));
    c.push_back(connect(m, &ModuleBase::setProperty, comms, &HtmlComms::onSetProperty));
    c.push_back(connect(comms, &HtmlComms::execcmd, m, &ModuleBase::on_execcmd));
    c.push_back(connect(comms, &HtmlComms::flushcmd, m, &ModuleBase::on_flushcmd));
    c.push_back(connect(comms, &HtmlComms::setting_requested, m, &ModuleBase::onSettingRequested));
    c.push_back(connect(comms, &HtmlComms::setting_updated, m, &ModuleBase::onSettingUpdated));
    c.push_back(connect(comms, &HtmlComms::startDataRefresh, m, &ModuleBase::onStartDataRefresh));
    c.push_back(connect(comms, &HtmlComms::stopDataRefresh, m, &ModuleBase::onStopDataRefresh));
    c.push_back(connect(comms, &HtmlComms::portSelected, m, &ModuleBase::onSetSerialPort));
    c.push_back(connect(comms, &HtmlComms::portBaudRate, m, &ModuleBase::onSetBaudRate));
    c.push_back(connect(comms, &HtmlComms::screenUpdated, m, &ModuleBase::onScreenSet));
    c.push_back(connect(comms, &HtmlComms::trendSample, m, &ModuleBase::onTrendSample));
    c.push_back(connect(comms, &HtmlComms::trendEvent, m, &ModuleBase::onTrendEvent));
    c.push_back(
        connect(comms, &HtmlComms::trendHistoryRequested, m, &ModuleBase::onTrendHistoryRequested));
}

void ModuleWidget::loadHomePage() {
    if (!view || !module || !module->descriptor()) return;
    const QUrl home(module->descriptor()->homepage);
    // A page set that is not built into this program shows nothing, rather
    // than the web engine's "file couldn't be accessed" page.
    if (home.scheme() == QLatin1String("qrc") && !QFile::exists(QLatin1Char(':') + home.path()))
        return;
    view->load(home);
}

void ModuleWidget::onModuleRemoved(ModuleBasePtr modulePtr) {
    if (!modulePtr || modulePtr != module) return;
    module.reset();
    hide();
}

// ---- Page loading ----------------------------------------------------------

void ModuleWidget::onLoadStarted() {
    // Painting stays off until the page has loaded and settled, so a
    // half-built page is never seen.
    setUpdatesEnabled(false);
    emit onloading();
}

void ModuleWidget::onLoadFinished(bool /*ok*/) {
    // A page that failed to load is handled like one that loaded: the
    // widget shows and the page still gets the module's state.
    show();
    if (view) {
        QWebEngineHistory* const history = view->history();
        const QUrl first = history->count() > 0 ? history->itemAt(0).url() : QUrl();
        const bool isHome = first == QUrl() || view->url() == first;
        emit onloaded(isHome, history->canGoBack(), history->canGoForward());
    }
    if (module) {
        emit module->portsUpdated(module->availablePorts(), module->selectedPort(),
                                  module->selectedBaudRate());
        comms->sendSoundEnabled();
        comms->on_boardStatus(module->currentBoardStatus());
        comms->on_portStatus(module->currentPortStatus(), module->selectedPort());
    }
    refreshTimer.start(kSettleMs);
}

void ModuleWidget::onRefreshTimeout() {
    setUpdatesEnabled(true);
}

void ModuleWidget::onUrlChanged(QUrl newUrl) {
    url = newUrl.toDisplayString();
}

// ---- Renderer crash and shut-down -----------------------------------------

void ModuleWidget::onRenderProcessTerminated(
    QWebEnginePage::RenderProcessTerminationStatus terminationStatus, int exitCode) {
    const QMetaEnum statusEnum =
        QMetaEnum::fromType<QWebEnginePage::RenderProcessTerminationStatus>();
    qDebug().noquote() << "Render process was terminated:"
                       << statusEnum.valueToKey(terminationStatus)
                       << QStringLiteral("%1/0x%2").arg(exitCode).arg(exitCode, 0, 16);

    replaceView();
    loadHomePage();
}

void ModuleWidget::replaceView() {
    if (QLayoutItem* const item = gridLayout->itemAt(0)) {
        gridLayout->removeItem(item);
        delete item;
    }
    // The old view may still be inside one of its own signals, or inside a
    // call of its page through the bridge: hide it now, delete it once that
    // has returned.
    if (view) {
        view->hide();
        view->deleteLater();
    }
    buildView();
}

void ModuleWidget::onExit() {
    // The web engine must be gone before the application object.
    if (view) view->deleteLater();
}
