#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWidget>
#include <vector>

#include "modules/modulebase.h"

class HtmlComms;
class QGridLayout;
class QWebEngineView;

// Shows one module's pages: a web view loading the module type's home page
// from the program's resources, with the bridge registered on the view's
// web channel as "qtobj". It wires the bridge to the module shown, pushes
// the module's state to every freshly loaded page, hides itself while it
// has no module, builds a new view when the renderer dies, and gives the
// pages of each module a page session of their own.
//
// The view only ever shows the program's own "qrc:" pages: the bridge can
// write files and run device commands, so no outside page may reach it.
class ModuleWidget : public QWidget {
    Q_OBJECT

public:
    explicit ModuleWidget(QWidget* parent = nullptr);
    ~ModuleWidget() override;

    // Shows `module`, or hides the widget when it is empty.
    void setModule(ModuleBasePtr module);

signals:
    void onloading();
    void onloaded(bool isHome, bool hasBck, bool hasForward);
    void setprop(QString prop, QString value);

private slots:
    void onLoadStarted();
    void onLoadFinished(bool ok);
    void onRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus terminationStatus,
                                   int exitCode);
    void onUrlChanged(QUrl url);
    void onRefreshTimeout();
    void onModuleRemoved(ModuleBasePtr modulePtr);
    void onExit();

private:
    void buildView();
    void replaceView();
    void installSessionScript();
    void connectModule();
    void loadHomePage();

    QGridLayout* gridLayout = nullptr;  // the form's layout, owned by this widget
    ModuleBasePtr module;
    HtmlComms* comms = nullptr;  // owned; no Qt parent, deleted by the destructor
    // A child; replaced after a renderer crash, gone once the window closes.
    QPointer<QWebEngineView> view;
    // The module whose pages the view shows. The pages keep state of their
    // own (the register store, offline mode, a log being recorded) in the
    // page session, which must not reach the pages of another module: each
    // change of module starts a new page session, numbered here.
    std::weak_ptr<ModuleBase> pageModule;
    int pageSession = 0;
    QString url;
    QTimer refreshTimer;
    // Bridge-module connections of the module shown, dropped on the next
    // setModule whether or not that module still exists.
    std::vector<QMetaObject::Connection> moduleConnections;
};
