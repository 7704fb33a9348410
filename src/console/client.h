#pragma once

#include <QMutex>
#include <QObject>
#include <QThread>
#include <map>
#include <memory>

#include "console/clientdevice.h"
#include "modules/modulebase.h"

namespace gui {

// The bridge between the console engine and the objects of the widget
// thread. It lives on the console thread: requests of the module manager
// and the modules run there, one at a time in emission order. Messages of
// the console come in on whatever thread raised them and go on to the
// ClientDevice registered under the message's device id, on that object's
// own thread.
//
// Nothing crosses a thread by pointer alone: a request's record is copied
// on the emitting thread, a message's record on the raising thread, and
// each copy lives until the receiver has handled it.
class Client : public QObject {
    Q_OBJECT
public:
    Client(QThread* thread, QObject* parent = nullptr);
    ~Client() override;

    // Sent at once on the calling thread (the widget thread at start-up
    // and shut-down).
    void startConsole();
    void stopConsole();

public slots:
    virtual void onMessage(int device, int msgType, int size, void* const value);
    virtual void onNewProject();

private slots:
    void onSetParam(tdi::UInt16 deviceID, tdi::UInt32 paramId, tdi::UInt32 size, void* value);
    void onSetProperty(tdi::UInt16 deviceID, tdi::UInt32 propertyId, tdi::UInt32 size, void* value);
    void onGetProperty(tdi::UInt16 deviceID, tdi::UInt32 propertyId, tdi::UInt32 size, void* value);
    void onModuleAdded(ModuleBasePtr modulePtr);

private:
    void sendCommand(tdi::UInt32 command);
    void connectRequests(ClientDevice* device);
    void registerManager();

    QMutex mutex_;  // guards devices_; never held while a receiver runs
    tdi::UInt32 command_ = 2;
    std::map<tdi::UInt16, std::shared_ptr<ClientDevice>> devices_;
};

// Owned copies of the records that travel with requests and messages.
// A record whose size is not that of its type is not copied (null): the
// receivers would ignore it anyway, and copying it byte-wise could tear
// an object apart.
std::shared_ptr<void> copyRequest(tdi::UInt32 propertyId, tdi::UInt32 size, const void* value);
std::shared_ptr<void> copyMessage(tdi::UInt32 msgType, tdi::UInt32 size, const void* value);

}  // namespace gui
