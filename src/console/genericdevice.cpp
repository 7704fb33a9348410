#include "console/genericdevice.h"

#include <boost/thread/lock_guard.hpp>
#include <cstring>
#include <iostream>
#include <limits>

#include "console/devicecontroller.h"
#include "console/messagetime.h"
#include "console/portlist.h"
#include "processor/processor.h"
#include "tdi/commmanager.h"
#include "tdi/portwatch.h"
#include "tdi/systemerror.h"

namespace console {

std::shared_ptr<GenericDevice> GenericDevice::create(tdi::UInt16 id) {
    return std::shared_ptr<GenericDevice>(new GenericDevice(id));
}

GenericDevice::GenericDevice(tdi::UInt16 id) : CommonDevice(id, GenericDeviceType) {}

GenericDevice::~GenericDevice() {
    // The last reference is gone, so no request, poll or callback can reach
    // this device any more (the callbacks' weak references fail from now
    // on): nothing here needs the lock.
    tdi::CommManager* transport = nullptr;
    if (port_ && port_->channel && DeviceController::instance().transportHandle(&transport))
        tdi::closeChannel(transport, &port_->channel);
    pendingAction_ = NoAction;
    port_.reset();
    // Work already queued for the processor keeps it, and the ring it
    // reads, alive until that work has run.
    if (Processor::IDataProcessor* processor = processor_.exchange(nullptr))
        Processor::destroyProcessor(processor);
}

// ---- requests ----------------------------------------------------------------

tdi::UInt32 GenericDevice::setParam(tdi::UInt32, tdi::UInt32, void*) {
    return ResultOk;
}

tdi::UInt32 GenericDevice::getParam(tdi::UInt32, tdi::UInt32, void*) {
    return ResultOk;
}

tdi::UInt32 GenericDevice::getProperty(tdi::UInt32, tdi::UInt32, void* value) {
    return value ? ResultOk : ResultBadArgument;
}

tdi::UInt32 GenericDevice::setProperty(tdi::UInt32 id, tdi::UInt32 size, void* value) {
    if (!value) return ResultBadArgument;
    switch (id) {
        case PropOpenPort: {
            if (size != sizeof(PortSettings)) return ResultOk;
            boost::lock_guard<boost::mutex> lock(mutex_);
            return openPort(*static_cast<const PortSettings*>(value));
        }
        case PropSelectPort: {
            boost::lock_guard<boost::mutex> lock(mutex_);
            pendingAction_ = Reopen;
            if (size != sizeof(std::string) || !port_) return ResultOk;
            const std::string& name = *static_cast<const std::string*>(value);
            if (name == port_->settings.portName) {
                pendingAction_ = NoAction;
            } else if (findPort(name)) {
                port_->settings.portName = name;
            } else {
                port_->settings.portName.clear();
                pendingAction_ = NoAction;
                return ResultBadArgument;
            }
            return ResultOk;
        }
        case PropClosePort: {
            boost::lock_guard<boost::mutex> lock(mutex_);
            pendingAction_ = ClosePort;
            return ResultOk;
        }
        case PropBaudRate: {
            boost::lock_guard<boost::mutex> lock(mutex_);
            pendingAction_ = ApplyBaudRate;
            if (size != sizeof(std::int32_t)) {
                pendingAction_ = NoAction;
                return ResultOk;
            }
            const std::int32_t rate = *static_cast<const std::int32_t*>(value);
            if (rate <= 0) {
                // A rate of 0 would make the transport open a pipe, not a
                // serial port, at the next reopen.
                pendingAction_ = NoAction;
                return ResultBadArgument;
            }
            // A module may set its rate before it has opened a port: the
            // record is made with the defaults now, so that a reopen through
            // SelectPort uses the rate. A later OpenPort brings its own.
            if (!port_) port_ = std::make_unique<PortRecord>();
            port_->settings.baudRate = rate;
            return ResultOk;
        }
        case PropProcessorControl:
            // The registry looks the pointer up, so one destroyed meanwhile
            // is simply not found.
            if (Processor::IDataProcessor* processor = processor_.load())
                Processor::controlProcessor(processor, size, value);
            return ResultOk;
        case PropWriteText: {
            if (size != sizeof(std::string)) return ResultOk;
            const std::string& text = *static_cast<const std::string*>(value);
            boost::lock_guard<boost::mutex> lock(mutex_);
            tdi::CommManager* transport = nullptr;
            if (port_ && port_->channel && DeviceController::instance().transportHandle(&transport))
                tdi::writeChannel(transport, port_->channel, text.data(), text.size());
            return ResultOk;
        }
        default:
            return ResultUnhandledId;
    }
}

// ---- the port ----------------------------------------------------------------

tdi::UInt32 GenericDevice::openPort(const PortSettings& settings) {
    // A rate of 0 would open the name as a pipe.
    if (settings.baudRate <= 0) return ResultBadArgument;
    PortEntry entry;
    if (!findPort(settings.portName, &entry)) return ResultBadArgument;
    const std::string channelName = portName(entry.number);

    closePort();

    Processor::IDataProcessor* processor = processor_.load();
    if (!processor || settings.processorType != processorType_) {
        // Cleared before the old one goes, so the receive handler no longer
        // pushes to it; a push already under way finds it unregistered.
        processor_.store(nullptr);
        if (processor) Processor::destroyProcessor(processor);
        // Only a weak reference to this device, which the processor must not
        // keep alive.
        std::weak_ptr<GenericDevice> weak = weak_from_this();
        Processor::DecodedHandler handler = [weak](Processor::IDataProcessor* p,
                                                   Processor::EProcessorDecodedType type,
                                                   const void* data, unsigned size) {
            if (const std::shared_ptr<GenericDevice> self = weak.lock())
                self->onDecoded(p, type, size, data);
        };
        Processor::IDataProcessor* created = nullptr;
        if (Processor::createProcessor(settings.processorType, &created, std::move(handler)) !=
            Processor::Done) {
            processorType_ = 2;
            return ResultProcessorFailed;
        }
        processorType_ = settings.processorType;
        processor_.store(created);
    }

    if (!port_) port_ = std::make_unique<PortRecord>();

    tdi::UInt32 result = ResultOk;
    tdi::IAsynComm* channel = nullptr;
    tdi::CommManager* transport = nullptr;
    std::string problem;
    // A session of its own for this open: the processor forgets whatever it
    // still held of the last one (a reply cut off when that port went away)
    // before it reads the first byte of this one.
    auto ring = std::make_shared<ReceiveRing>(++sessions_, settings.portName);
    if (DeviceController::instance().transportHandle(&transport)) {
        std::weak_ptr<GenericDevice> weak = weak_from_this();
        const int opened = tdi::openChannel(
            transport, channelName.c_str(), static_cast<unsigned>(settings.baudRate), entry.number,
            0, 0,
            [weak, ring](int, std::vector<char>& buffer, std::size_t count) {
                if (const std::shared_ptr<GenericDevice> self = weak.lock())
                    self->onReceived(ring, buffer, count);
            },
            [](std::size_t) {},
            [weak, ring](int code) {
                if (const std::shared_ptr<GenericDevice> self = weak.lock())
                    self->onChannelError(ring, code);
            },
            &channel, &problem);
        // The transport reports some failures as success without a channel;
        // for this device both mean the port did not open.
        if (opened != tdi::Ok || !channel) {
            channel = nullptr;
            result = ResultNoDevice;
        } else if (const char end = Processor::promptEnd(settings.processorType)) {
            // Replies come up a line at a time, and the prompt that ends
            // one at once. Where the channel has no line mode it delivers
            // as bytes come, which frames just the same.
            (void)tdi::setChannelLineEnd(transport, channel, end);
        }
    }

    port_->settings = settings;
    port_->problem = channel ? std::string() : problem;
    if (channel) {
        port_->channel = channel;
        port_->number = entry.number;
        ring_ = std::move(ring);
    }
    return result;
}

void GenericDevice::closePort() {
    tdi::CommManager* transport = nullptr;
    if (port_ && port_->channel && DeviceController::instance().transportHandle(&transport))
        tdi::closeChannel(transport, &port_->channel);
    pendingAction_ = NoAction;
    ring_.reset();
    if (port_) {
        port_->channel = nullptr;
        port_->settings.portName.clear();
        port_->problem.clear();
    }
}

void GenericDevice::restartFraming() {
    // Taken up by the receive handler at the next block (see onReceived).
    if (ring_) ring_->setSession(++sessions_);
}

void GenericDevice::closeGonePort() {
    const std::string name = port_->settings.portName;
    closePort();
    // The channel's codes cannot tell a removed device from a busy one
    // (EIO and EBUSY both come up as 5): the words here can.
    port_->problem = name +
                     " was removed: its adapter was unplugged or reset. The port opens again as "
                     "soon as it is back.";
    std::cerr << "console: " << name << " was removed; the port is closed" << std::endl;
    // Whether it is back already, the next list will tell; the device may
    // have gone and come back too quickly for the watch to have seen it.
    tdi::requestPortScan();
}

// ---- the worker's pass -------------------------------------------------------

int GenericDevice::poll() {
    PortStatusMessage status;
    bool publish = false;
    {
        boost::lock_guard<boost::mutex> lock(mutex_);
        // A device that went away is closed before anything else: its status
        // goes up in this very pass.
        const int gone = goneSession_.exchange(-1);
        if (gone >= 0 && ring_ && ring_->openSession() == gone && port_ && port_->channel)
            closeGonePort();
        if (pendingAction_ == NoAction) {
            const bool open = port_ && port_->channel;
            const std::string name = port_ ? port_->settings.portName : std::string();
            const std::string problem = port_ ? port_->problem : std::string();
            if (open != publishedOpen_ || name != publishedName_ || problem != publishedProblem_) {
                publishedOpen_ = open;
                publishedName_ = name;
                publishedProblem_ = problem;
                status.isOpen = open ? 1 : 0;
                status.portName = name;
                status.problem = problem;
                publish = true;
            }
        }
    }
    // Raised without the lock: the receiver may take its own locks, and a
    // request waiting for this device must not wait for the receiver too.
    if (publish) raise(*this, status.header, MsgPortStatus, sizeof status, &status);

    {
        boost::lock_guard<boost::mutex> lock(mutex_);
        if (!port_) return 0;
        tdi::CommManager* transport = nullptr;
        switch (pendingAction_) {
            case ApplyBaudRate:
                if (port_->channel && DeviceController::instance().transportHandle(&transport) &&
                    tdi::setChannelBaudRate(transport, port_->channel,
                                            static_cast<unsigned>(port_->settings.baudRate)) ==
                        tdi::Ok) {
                    // The purge dropped the rest of any reply on the line.
                    restartFraming();
                }
                pendingAction_ = NoAction;
                break;
            case Reopen: {
                const PortSettings settings = port_->settings;
                openPort(settings);
                break;
            }
            case ClosePort:
                closePort();
                break;
            default:
                break;
        }
    }
    if (Processor::IDataProcessor* processor = processor_.load())
        Processor::tickProcessor(processor);
    return 0;
}

void GenericDevice::closeIfPending() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    if (pendingAction_ == ClosePort) closePort();
}

void GenericDevice::onPortsChanged() {
    boost::lock_guard<boost::mutex> lock(mutex_);
    if (!port_ || !port_->channel) return;
    if (!findPort(port_->settings.portName)) closePort();
}

// ---- data from the port ------------------------------------------------------

void GenericDevice::onReceived(const std::shared_ptr<ReceiveRing>& ring, std::vector<char>& buffer,
                               std::size_t count) {
    if (count > buffer.size()) return;
    const double now = messageTime();
    lastReceive_.store(now);
    touch(now);
    Processor::IDataProcessor* const processor = processor_.load();
    if (!processor || count > ReceiveRing::MaxBlock) return;

    const ReceiveRing::Block block = ring->store(buffer.data(), count);
    if (!block.data) {
        // The processor is far behind: this block has nowhere to wait.
        if (!ring->overrun)
            std::cerr << "console: " << ring->portName()
                      << ": receive overrun, the reply framing is behind; received data is "
                         "dropped until it catches up"
                      << std::endl;
        ring->overrun = true;
        ring->droppedBytes += count;
        return;
    }
    // Everything pushed so far comes first, so the processor learns of a
    // new session (a reopened or purged port) or of the gap left by an
    // overrun exactly where it lies in the stream. This thread alone
    // pushes, so that order is the line's.
    const int session = ring->session();
    if (ring->overrun || session != ring->pushedSession) {
        Processor::restartProcessor(processor, session, ring->overrun);
        if (ring->overrun)
            std::cerr << "console: " << ring->portName() << ": " << ring->droppedBytes
                      << " received bytes were dropped; the reply they belonged to is lost"
                      << std::endl;
        ring->pushedSession = session;
        ring->overrun = false;
        ring->droppedBytes = 0;
    }
    if (Processor::pushProcessorData(processor, block.data, static_cast<unsigned>(count), session,
                                     block.lender) != Processor::Done)
        ring->abandon(block);
}

void GenericDevice::onChannelError(const std::shared_ptr<ReceiveRing>& ring, int code) {
    // End of file, EIO, ENXIO or ENODEV on the line: the device is gone (an
    // adapter unplugged or reset, a pseudo-terminal's other end closed).
    // Other reports (a purge's aborted read) are the channel's own business.
    if (code != tdi::ErrorBrokenPipe && code != tdi::ErrorAccessDenied &&
        code != tdi::ErrorNotFound)
        return;
    goneSession_.store(ring->openSession());
    DeviceController::instance().wakeUp();
}

tdi::UInt32 GenericDevice::onDecoded(Processor::IDataProcessor*,
                                     Processor::EProcessorDecodedType decodedType, unsigned length,
                                     const void* data) {
    // Built here, on this thread's stack: the client copies the record, and
    // the bytes `data` points to, while the message is raised.
    DeviceOutputMessage message;
    message.header.deviceId = getId();
    message.data = static_cast<const char*>(data);
    if (decodedType == Processor::StatusText) {
        message.header.kind = 1;
        message.length = static_cast<std::uint16_t>(strnlen(message.data, length));
        message.isData = 0;
    } else if (decodedType == Processor::ReplyData) {
        message.header.kind = 2;
        // The record's length has 16 bits; a longer line is cut, never
        // overrun.
        message.length = static_cast<std::uint16_t>(
            std::min<unsigned>(length, std::numeric_limits<std::uint16_t>::max()));
        message.isData = 1;
    } else if (decodedType == Processor::ReplyLost) {
        // Received bytes were dropped: the reply in progress never comes.
        message.header.kind = 3;
        message.length = 0;
        message.isData = 1;
        message.data = nullptr;
    } else {
        return ResultOk;
    }
    raise(*this, message.header, MsgDeviceOutput, sizeof message, &message);
    return ResultOk;
}

}  // namespace console
