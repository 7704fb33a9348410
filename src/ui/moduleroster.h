#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include "modules/modulebase.h"

// The project's modules as the ribbon's module switcher shows them, as
// JSON for the pages: an array with one object per module in project
// order, {"id": device id, "type": module type name, "port": port name or
// "<None>", "board": board status number, "selected": true for the module
// shown}. It follows the module manager and every module and tells when
// that text changed, so a page touches its switcher only then. It looks
// once the widget thread is idle again: a module that changes its port
// tells before it has taken the new name, and a project's modules arrive
// in a burst.
//
// Widget thread only.
class ModuleRoster : public QObject {
    Q_OBJECT

public:
    explicit ModuleRoster(QObject* parent = nullptr);

    [[nodiscard]] QString json() const;
    // Selects the module with this device id (the module manager's
    // SelectModule). False when no module has it.
    bool select(int deviceId);

signals:
    void changed(const QString& json);

private:
    void watch(const ModuleBasePtr& module);
    void unwatch(const ModuleBasePtr& module);
    void update();

    QString last_;
    QTimer updateTimer_;
};
