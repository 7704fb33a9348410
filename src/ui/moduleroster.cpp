/*
 * Keeps the pages' module list current. json() builds a compact array holding each module's id,
 * type name, port ("<None>" when empty), board status and selected flag. update() emits changed
 * only when that text differs from the last text sent. The manager's add, remove and select
 * signals, and the board and port status signals of each watched module, only restart a
 * zero-interval single-shot timer. A burst of events therefore collapses into one rebuild once
 * control returns to the event loop.
 */
#include "ui/moduleroster.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "modules/moduledescriptor.h"
#include "modules/modulemanager.h"

ModuleRoster::ModuleRoster(QObject* parent) : QObject(parent) {
    updateTimer_.setSingleShot(true);
    updateTimer_.setInterval(0);
    connect(&updateTimer_, &QTimer::timeout, this, &ModuleRoster::update);
    const auto manager = moduleManager();
    // Without a manager nothing is connected to the timer, so the roster stays silent.
    if (!manager) return;
    QTimer* const later = &updateTimer_;
    connect(manager.get(), &ModuleManager::moduleAdded, this, [this, later](ModuleBasePtr module) {
        watch(module);
        later->start();
    });
    connect(manager.get(), &ModuleManager::moduleRemoved, this,
            [this, later](ModuleBasePtr module) {
                unwatch(module);
                later->start();
            });
    connect(manager.get(), &ModuleManager::moduleSelected, later, qOverload<>(&QTimer::start));
    for (const auto& module : manager->modules()) watch(module);
    // Seeding last_ with the current list means the first update emits only when something has
    // actually changed.
    last_ = json();
}

void ModuleRoster::watch(const ModuleBasePtr& module) {
    if (!module) return;
    // A port change shows as a port status, so these two cover everything
    // the list shows.
    QTimer* const later = &updateTimer_;
    connect(module.get(), &ModuleBase::boardStatusUpdated, later, qOverload<>(&QTimer::start));
    connect(module.get(), &ModuleBase::portStatus, later, qOverload<>(&QTimer::start));
}

// A removed module lives on as long as the console's client holds it.
void ModuleRoster::unwatch(const ModuleBasePtr& module) {
    // Removes only this module's connections to the timer; its other connections stay in place.
    if (module) disconnect(module.get(), nullptr, &updateTimer_, nullptr);
}

QString ModuleRoster::json() const {
    QJsonArray list;
    const auto manager = moduleManager();
    if (manager) {
        const ModuleBasePtr selected = manager->selectedModule();
        for (const auto& module : manager->modules()) {
            const auto descriptor = module->descriptor();
            const QString port = module->selectedPort();
            list.append(QJsonObject{
                {QStringLiteral("id"), module->deviceId()},
                {QStringLiteral("type"), descriptor ? descriptor->name : QString()},
                {QStringLiteral("port"), port.isEmpty() ? QStringLiteral("<None>") : port},
                {QStringLiteral("board"), static_cast<int>(module->currentBoardStatus())},
                {QStringLiteral("selected"), module == selected},
            });
        }
    }
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

bool ModuleRoster::select(int deviceId) {
    const auto manager = moduleManager();
    if (!manager) return false;
    for (const auto& module : manager->modules()) {
        if (module->deviceId() == deviceId) {
            manager->SelectModule(module);
            return true;
        }
    }
    return false;
}

void ModuleRoster::update() {
    const QString now = json();
    // Identical text means nothing the pages show has changed, for example a status signal that
    // repeats the same value.
    if (now == last_) return;
    last_ = now;
    emit changed(now);
}
