#include "commmanager.h"

#include <pthread.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <boost/thread/mutex.hpp>
#include <iostream>

#include "asyncpipe.h"
#include "asyncserial.h"
#include "systemerror.h"

namespace tdi {

namespace {

// The transport lock: serialises creation, opening, closing, writing,
// baud-rate changes and muting.
// Never destroyed, like the manager: the device controller still calls in
// from its own static destructor at process exit.
boost::mutex& transportMutex() {
    static boost::mutex* mutex = new boost::mutex;
    return *mutex;
}

CommManager* singleton = nullptr;

// Guards the I/O thread's coming and going (ioRunning, runAgain).
boost::mutex& ioMutex() {
    static boost::mutex* mutex = new boost::mutex;
    return *mutex;
}

// The I/O thread's body. Muting releases the service's work guard, so run()
// returns once no channel is left; unmuting takes the guard back, and then
// the loop runs the service again (or a new thread is started if this one
// has already gone).
void ioLoop(CommManager* manager, boost::shared_ptr<IoService> service) {
    pthread_setname_np(pthread_self(), "transport I/O");
    for (;;) {
        service->run();
        boost::mutex::scoped_lock lock(ioMutex());
        if (!manager->runAgain) {
            manager->ioRunning = false;
            return;
        }
        manager->runAgain = false;
    }
}

void startIoThread(CommManager* manager) {
    manager->ioRunning = true;
    manager->ioThread = boost::thread(ioLoop, manager, manager->service);
    // Never joined: the thread leaves by itself once the service is stopped
    // or runs out of work.
    manager->ioThread.detach();
}

bool listed(CommManager* manager, IAsynComm* channel) {
    return std::any_of(manager->channels.begin(), manager->channels.end(),
                       [channel](const auto& c) { return c.get() == channel; });
}

// One open attempt; called with the transport lock held.
int attemptOpen(CommManager* manager, const char* name, unsigned baudRate, int context,
                unsigned inQueue, unsigned outQueue, const DataHandler& onData,
                const WrittenHandler& onWritten, const ErrorHandler& onError, IAsynComm** out,
                std::string* problem) {
    boost::shared_ptr<IAsynComm> channel;
    if (baudRate != 0)
        channel =
            boost::make_shared<AsyncSerial>(*manager->service, context, onData, onWritten, onError);
    else
        channel =
            boost::make_shared<AsyncPipe>(*manager->service, context, onData, onWritten, onError);

    boost::system::error_code ec;
    channel->open(std::string(name), inQueue, outQueue, ec);
    if (ec) {
        const int code = systemErrorCode(ec);
        std::cout << "error : Serial port open() failed...ComPort Name=" << name
                  << ", e=" << ec.message() << ". Error Code =" << code << std::endl;
        if (baudRate != 0) {
            const auto* serial = static_cast<AsyncSerial*>(channel.get());
            const std::string why = describeOpenFailure(name, serial->device(), ec);
            std::cerr << "tdi: " << why << std::endl;
            if (problem) *problem = why;
        }
        if (code == ErrorNotFound) return PortNotFound;
        if (code == ErrorAccessDenied) return PortBusy;
        // Any other failure is reported as success without a channel; the
        // caller's pointer stays as it was (null), so its later writes get
        // UnknownChannel rather than going anywhere.
        return Ok;
    }
    try {
        channel->setOptions(baudRate, lineSettings());
    } catch (const std::exception& e) {
        // A driver that rejects 8N1 or the rate: the channel is unusable.
        std::cout << "error : Serial port open() failed...ComPort Name=" << name
                  << ", e=" << e.what() << ". Error Code =" << 87 << std::endl;
        if (problem) {
            *problem = std::string(name) + " refused the line settings (" +
                       std::to_string(baudRate) + " baud, 8N1): " + e.what() + ".";
        }
        channel->close();
        return Ok;
    }
    manager->channels.push_back(channel);
    *out = channel.get();
    return Ok;
}

}  // namespace

SerialSettings lineSettings() {
    return SerialSettings(8, 0, 0, 0);
}

int createCommManager(CommManager** out) {
    boost::mutex::scoped_lock lock(transportMutex());
    if (!out) return InvalidArgument;
    if (!singleton) {
        singleton = new CommManager;  // lives until the process ends
        singleton->service = boost::make_shared<IoService>();
    }
    *out = singleton;
    return Ok;
}

int openChannel(CommManager* manager, const char* name, unsigned baudRate, int context,
                unsigned inQueue, unsigned outQueue, DataHandler onData, WrittenHandler onWritten,
                ErrorHandler onError, IAsynComm** out, std::string* problem) {
    if (!manager || !out) return InvalidArgument;
    int result = Ok;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The pause before each attempt is taken without the transport lock,
        // so that writes to other ports go on while this one waits for a
        // busy port to come free.
        boost::this_thread::sleep_for(boost::chrono::milliseconds(1000));
        boost::mutex::scoped_lock lock(transportMutex());
        // Only the last attempt's reason counts: a port that came free
        // opens with none.
        if (problem) problem->clear();
        result = attemptOpen(manager, name, baudRate, context, inQueue, outQueue, onData, onWritten,
                             onError, out, problem);
        if (result != static_cast<int>(PortBusy)) break;
    }
    return result;
}

int closeChannel(CommManager* manager, IAsynComm** channel) {
    boost::mutex::scoped_lock lock(transportMutex());
    if (!manager) return InvalidArgument;
    if (!channel) return UnknownChannel;
    IAsynComm* target = *channel;
    if (target && listed(manager, target)) {
        target->close();
        // The list's reference goes; the channel itself lives on until its
        // aborted operations have completed.
        manager->channels.remove_if([target](const auto& c) { return c.get() == target; });
    }
    *channel = nullptr;
    return Ok;
}

int writeChannel(CommManager* manager, IAsynComm* channel, const char* data, std::size_t length) {
    boost::mutex::scoped_lock lock(transportMutex());
    if (!manager) return InvalidArgument;
    if (!channel || !listed(manager, channel)) return UnknownChannel;
    channel->write(data, length);
    return Ok;
}

int setChannelBaudRate(CommManager* manager, IAsynComm* channel, unsigned baudRate) {
    boost::mutex::scoped_lock lock(transportMutex());
    if (!manager) return InvalidArgument;
    if (!channel || !listed(manager, channel)) return UnknownChannel;
    try {
        return channel->setOptions(baudRate, lineSettings()) ? Ok : OptionsFailed;
    } catch (const std::exception&) {
        // The driver refused the rate (or a setting); nothing was purged.
        return OptionsFailed;
    }
}

int setChannelLineEnd(CommManager* manager, IAsynComm* channel, char end) {
    boost::mutex::scoped_lock lock(transportMutex());
    if (!manager) return InvalidArgument;
    if (!channel || !listed(manager, channel)) return UnknownChannel;
    return channel->setLineEnd(end) ? Ok : OptionsFailed;
}

int startCommManager(CommManager* manager) {
    if (!manager) return InvalidArgument;
    // The flags are read by muteChannels on other threads as well.
    boost::mutex::scoped_lock lock(ioMutex());
    if (!manager->started) {
        manager->started = true;
        if (!manager->ioRunning) startIoThread(manager);
    }
    return Ok;
}

int stopCommManager(CommManager* manager) {
    if (!manager) return InvalidArgument;
    boost::mutex::scoped_lock lock(ioMutex());
    if (manager->started) {
        manager->started = false;
        manager->runAgain = false;
        manager->service->stop();
    }
    return Ok;
}

int muteChannels(CommManager* manager, bool mute) {
    if (!manager) return InvalidArgument;
    // Taken here too: the controller mutes from other threads than the one
    // that opens and closes, and the list must not change under the walk.
    boost::mutex::scoped_lock lock(transportMutex());
    boost::mutex::scoped_lock io(ioMutex());
    if (mute) {
        manager->service->releaseWork();
    } else if (manager->started) {
        // Channels opened after a reset (which mutes, closes every channel
        // and unmutes) need an I/O thread again.
        manager->service->restoreWork();
        if (manager->ioRunning)
            manager->runAgain = true;
        else
            startIoThread(manager);
    }
    for (const auto& channel : manager->channels) channel->setMuted(mute);
    return Ok;
}

}  // namespace tdi
