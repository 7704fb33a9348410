#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>
#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "iasyncomm.h"
#include "ioservice.h"

namespace tdi {

// Results of the transport's entry points (returned as int).
enum CommResult : std::uint32_t {
    Ok = 0x00000000,
    InvalidArgument = 0x80000001,  // null manager handle or output pointer
    UnknownChannel = 0x80000002,   // null channel, or one not in the list
    PortNotFound = 0x80000003,     // open failed: not found (2)
    PortBusy = 0x80000004,         // open failed: access denied (5)
    OptionsFailed = 0x80000005     // a baud-rate change was not applied
};

// The process-wide transport: the I/O service, the thread that runs it and
// the open channels. Created once by createCommManager, never destroyed;
// driven only through the free functions below.
class CommManager {
public:
    boost::shared_ptr<IoService> service;
    boost::thread ioThread;  // detached once started
    bool started = false;
    // Whether a thread is inside the I/O loop, and whether it must run the
    // service again when run() returns (work taken back meanwhile).
    // Guarded by the transport's I/O lock.
    bool ioRunning = false;
    bool runAgain = false;
    std::list<boost::shared_ptr<IAsynComm>> channels;  // in order of opening
};

// 8 data bits, no parity, one stop bit, no flow control.
SerialSettings lineSettings();

int createCommManager(CommManager** out);
// Opens `name` ("COM<n>" or a device path; a Unix socket path when the baud
// rate is 0) and stores a plain pointer to the channel in *out. A busy port
// is tried three times, one second apart; every failed attempt logs a line.
// When a serial port does not open, *problem (if given) says why in words
// for the user, with what to do about it; otherwise it is cleared.
int openChannel(CommManager* manager, const char* name, unsigned baudRate, int context,
                unsigned inQueue, unsigned outQueue, DataHandler onData, WrittenHandler onWritten,
                ErrorHandler onError, IAsynComm** out, std::string* problem = nullptr);
int closeChannel(CommManager* manager, IAsynComm** channel);
int writeChannel(CommManager* manager, IAsynComm* channel, const char* data, std::size_t length);
int setChannelBaudRate(CommManager* manager, IAsynComm* channel, unsigned baudRate);
// Line mode on a serial channel (IAsynComm::setLineEnd); OptionsFailed on
// a pipe or a closed channel.
int setChannelLineEnd(CommManager* manager, IAsynComm* channel, char end);
int startCommManager(CommManager* manager);
int stopCommManager(CommManager* manager);
int muteChannels(CommManager* manager, bool mute);

}  // namespace tdi
