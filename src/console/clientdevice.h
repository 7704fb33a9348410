#pragma once

#include <QObject>

#include "consoletypes.h"

// The widget-side end of a console device: the module manager (under the
// state device's id) and each module (under its generic device's id).
// Requests go down through the three signals, which the client connects to
// the console; messages come up through onMessage, always on this object's
// thread.
class ClientDevice : public QObject {
    Q_OBJECT
public:
    explicit ClientDevice(tdi::UInt16 deviceId, QObject* parent = nullptr)
        : QObject(parent), deviceId_(deviceId) {}

    tdi::UInt16 deviceId() const { return deviceId_; }

signals:
    // The record behind `value` must stay valid only until the signal
    // returns: the client copies it before the request leaves this thread.
    void setParam(tdi::UInt16 deviceID, tdi::UInt32 paramId, tdi::UInt32 size, void* value);
    void setProperty(tdi::UInt16 deviceID, tdi::UInt32 propertyId, tdi::UInt32 size, void* value);
    void getProperty(tdi::UInt16 deviceID, tdi::UInt32 propertyId, tdi::UInt32 size, void* value);

public slots:
    // `value` points to a copy owned by the delivery, valid during the call.
    virtual void onMessage(tdi::UInt32 msgType, tdi::UInt32 size, void* value) {
        Q_UNUSED(msgType);
        Q_UNUSED(size);
        Q_UNUSED(value);
    }

protected:
    tdi::UInt16 deviceId_;
};
