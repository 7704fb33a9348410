#pragma once

#include <atomic>
#include <chrono>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>
#include <boost/thread/mutex.hpp>
#include <string>
#include <vector>

#include "iasyncomm.h"
#include "ioservice.h"

namespace tdi {

// A channel on a serial port (or a pseudo-terminal standing in for one).
// Always created by boost::make_shared: every pending operation holds a
// shared pointer, so the channel outlives its owner until its last
// operation has completed.
class AsyncSerial : boost::noncopyable,
                    public IAsynComm,
                    public boost::enable_shared_from_this<AsyncSerial> {
public:
    static constexpr std::size_t ReadBufferSize = 4096;
    // Bytes handed to the port per write; the rest waits in the queue.
    static constexpr std::size_t MaxWriteChunk = 3000;
    // A read that brings fewer bytes than this, right after another such
    // read, means the line trickles: bytes come one by one at the baud rate
    // rather than in bursts.
    static constexpr std::size_t TrickleBytes = 64;
    // While the line trickles, what arrived is taken every time this many
    // bytes take on the line, with one wake-up.
    static constexpr unsigned GatherBytes = 32;
    static constexpr std::chrono::milliseconds MaxGatherTime{20};

    AsyncSerial(IoService& service, int context, DataHandler onData, WrittenHandler onWritten,
                ErrorHandler onError);
    ~AsyncSerial() override;

    bool setOptions(unsigned baudRate, SerialSettings settings) override;
    void open(const std::string& name, unsigned inQueue, unsigned outQueue,
              boost::system::error_code& ec) override;
    bool isOpen() const override;
    void close() override;
    void write(const std::string& data) override;
    void write(const std::vector<char>& data) override;
    void write(const char* data, std::size_t length) override;
    void setMuted(bool muted) override;
    // Puts the terminal into canonical mode with `end` as its extra line
    // delimiter (see the definition for what that does to the bytes).
    bool setLineEnd(char end) override;

    // The device node the last open resolved its name to.
    std::string device() const;

private:
    void startRead(unsigned long generation);
    void doRead(unsigned long generation);
    void deliver(std::size_t count);
    // Re-arms the read at once, or gathers while the line trickles.
    void nextRead(unsigned long generation, std::size_t count);
    void armGather(unsigned long generation);
    void gather(unsigned long generation);
    boost::system::error_code readLocked(unsigned long generation);
    boost::system::error_code attachLocked();
    void applyOptions(unsigned baudRate, const SerialSettings& settings);
    void readDone(unsigned long generation, const boost::system::error_code& ec, std::size_t count);
    void doWrite();
    void writeDone(const boost::system::error_code& ec, std::size_t bytes);
    void reportError(const boost::system::error_code& ec);
    void reportError(int code);

    boost::asio::io_context::strand& strand_;
    // The reactor's hold on the port. While the line trickles the
    // descriptor is taken out of it (see nextRead), so fd_ is the port's
    // descriptor and attached_ says whether port_ holds it; both under
    // operationMutex_.
    boost::asio::posix::stream_descriptor port_;
    int fd_ = -1;
    bool attached_ = false;
    // A write is in flight on port_: the descriptor must stay attached.
    // Under operationMutex_.
    bool writePending_ = false;
    // The line discipline hands bytes over by the line (setLineEnd): no
    // gathering. Under operationMutex_.
    bool lineMode_ = false;
    const int context_;

    // The callbacks are cleared by close() on the caller's thread while the
    // I/O thread may be about to call them: they are copied out under
    // handlerMutex_, which is never held while one runs.
    mutable boost::mutex handlerMutex_;
    boost::shared_ptr<const DataHandler> onData_;
    WrittenHandler onWritten_;
    ErrorHandler onError_;
    boost::mutex errorMutex_;

    std::vector<char> readBuffer_;
    std::vector<char> writeQueue_;
    std::vector<char> writeBuffer_;
    boost::mutex queueMutex_;
    boost::mutex writeBufferMutex_;
    // Guards every use of port_ itself: Asio's port object is not safe for
    // concurrent use, and close()/setOptions() come from another thread
    // than the reads and writes they cancel. Always the innermost lock.
    mutable boost::mutex operationMutex_;
    std::atomic<bool> muted_{false};
    // One read loop at a time: setOptions starts a new generation, and a
    // re-arm of an older loop (posted just before the purge) dies quietly
    // instead of leaving a second read pending. Under operationMutex_.
    unsigned long readGeneration_ = 0;
    bool readPending_ = false;
    // Paces the reads while the line trickles; under operationMutex_.
    boost::asio::steady_timer gatherTimer_;
    // The time GatherBytes take at the current baud rate; 0 before
    // setOptions. Under operationMutex_.
    boost::asio::steady_timer::duration gatherTime_{};
    // The byte count of the previous read; I/O thread only.
    std::size_t lastReadCount_ = 0;
    std::string device_;
};

}  // namespace tdi
