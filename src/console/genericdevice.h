#pragma once

#include <atomic>
#include <boost/thread/mutex.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "console/commondevice.h"
#include "console/receivering.h"
#include "tdi/iasyncomm.h"

namespace console {

// A serial module's console device: its port (settings and open channel),
// its response processor and, while the port is open, the receive ring that
// feeds the processor.
// Always owned by a std::shared_ptr (create): the transport's and the
// processor's callbacks hold weak references to it.
//
// Threads: requests on the console thread, poll and onPortsChanged on the
// controller's worker, the receive handler on the transport's I/O thread,
// onDecoded on the processors' worker.
class GenericDevice : public CommonDevice, public std::enable_shared_from_this<GenericDevice> {
public:
    static std::shared_ptr<GenericDevice> create(tdi::UInt16 id);
    ~GenericDevice() override;

    int poll() override;
    tdi::UInt32 setParam(tdi::UInt32 id, tdi::UInt32 size, void* value) override;
    tdi::UInt32 getParam(tdi::UInt32 id, tdi::UInt32 size, void* value) override;
    tdi::UInt32 setProperty(tdi::UInt32 id, tdi::UInt32 size, void* value) override;
    tdi::UInt32 getProperty(tdi::UInt32 id, tdi::UInt32 size, void* value) override;
    tdi::UInt32 onDecoded(Processor::IDataProcessor* processor,
                          Processor::EProcessorDecodedType decodedType, unsigned length,
                          const void* data) override;
    void onPortsChanged() override;
    // Carries out a close that waits for the next poll, now.
    void closeIfPending();

private:
    explicit GenericDevice(tdi::UInt16 id);

    enum PendingAction { NoAction = 0, ApplyBaudRate = 1, Reopen = 2, ClosePort = 3 };

    struct PortRecord {
        PortSettings settings;
        tdi::IAsynComm* channel = nullptr;  // null while closed
        int number = 0;                     // from the port list
        std::string problem;                // why the last open failed
    };

    // All with mutex_ held.
    tdi::UInt32 openPort(const PortSettings& settings);
    void closePort();
    // The framing starts afresh under a new session: nothing received
    // before this moment is glued to what comes after.
    void restartFraming();
    // The channel reported that its device went away: closed now.
    void closeGonePort();

    void onReceived(const std::shared_ptr<ReceiveRing>& ring, std::vector<char>& buffer,
                    std::size_t count);
    void onChannelError(const std::shared_ptr<ReceiveRing>& ring, int code);

    // Guards port_, pendingAction_ and processorType_, and serialises the
    // port operations of the console thread and the worker. Never taken on
    // the I/O thread or in onDecoded: the former must not wait seconds for
    // an open to finish, and the latter runs under the processor's own mutex,
    // which destroyProcessor (called with this one held) may need.
    boost::mutex mutex_;
    std::unique_ptr<PortRecord> port_;
    int pendingAction_ = NoAction;
    int processorType_ = 2;  // 2: none
    // The open port's ring, and the session counter its blocks are tagged
    // with (see Processor::IDataProcessor::restart).
    std::shared_ptr<ReceiveRing> ring_;
    int sessions_ = 0;

    // The open session of a port whose device went away (-1: none), set on
    // the I/O thread, which must not wait for mutex_, and acted on by the
    // next poll if that port is still the open one.
    std::atomic<int> goneSession_{-1};

    // Read by the receive handler without the lock.
    std::atomic<Processor::IDataProcessor*> processor_{nullptr};
    std::atomic<double> lastReceive_{0.0};
    const int processorContext_ = 0;

    // The last published port status; the worker's alone.
    bool publishedOpen_ = false;
    std::string publishedName_;
    std::string publishedProblem_;
};

}  // namespace console
