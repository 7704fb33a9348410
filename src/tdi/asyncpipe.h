#pragma once

#include <atomic>
#include <boost/asio/basic_socket_acceptor.hpp>
#include <boost/asio/generic/seq_packet_protocol.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>
#include <boost/thread/mutex.hpp>
#include <string>
#include <vector>

#include "iasyncomm.h"
#include "ioservice.h"

namespace tdi {

// A message channel on a Unix-domain SOCK_SEQPACKET socket named by a
// filesystem path: the stand-in for a message-mode named pipe. Context 0
// is the server end (binds, listens and serves one client at a time); any
// other context is the client end. Message boundaries are kept: one write
// is one message, one delivery of onData is one message.
class AsyncPipe : boost::noncopyable,
                  public IAsynComm,
                  public boost::enable_shared_from_this<AsyncPipe> {
public:
    static constexpr std::size_t ReadBufferSize = 4096;

    AsyncPipe(IoService& service, int context, DataHandler onData, WrittenHandler onWritten,
              ErrorHandler onError);
    ~AsyncPipe() override;

    bool setOptions(unsigned baudRate, SerialSettings settings) override;
    void open(const std::string& name, unsigned inQueue, unsigned outQueue,
              boost::system::error_code& ec) override;
    bool isOpen() const override;
    void close() override;
    void write(const std::string& data) override;
    void write(const std::vector<char>& data) override;
    void write(const char* data, std::size_t length) override;
    void setMuted(bool muted) override;

    bool isConnected() const { return connected_.load(); }

private:
    using Protocol = boost::asio::generic::seq_packet_protocol;

    void openLocked(const std::string& name, boost::system::error_code& ec);
    void closeLocked();
    void startAccept();
    void startRead();
    void doRead();
    void readReady(unsigned long generation, const boost::system::error_code& ec);
    void readFailed(unsigned long generation, int code);
    void doWrite();
    void writeDone(unsigned long generation, const boost::system::error_code& ec,
                   std::size_t bytes);
    void postReconnect(unsigned long generation);
    void reconnect(unsigned long generation);
    void clearWrites();
    void reportError(int code);

    boost::asio::io_context::strand& strand_;
    DataHandler onData_;
    WrittenHandler onWritten_;
    ErrorHandler onError_;
    Protocol::socket socket_;
    boost::asio::basic_socket_acceptor<Protocol> acceptor_;
    boost::mutex errorMutex_;

    std::vector<char> readBuffer_;
    std::vector<char> bigMessage_;  // a message longer than readBuffer_
    std::vector<char> writeQueue_;
    std::vector<char> writeBuffer_;
    boost::mutex queueMutex_;
    boost::mutex writeBufferMutex_;
    // Guards socket_ and acceptor_, used from the caller's thread (open,
    // close) and the I/O thread (reads, writes, reconnects).
    mutable boost::mutex operationMutex_;

    const bool isServer_;
    std::atomic<bool> connected_{false};
    // Set by an owner's close(): the read it aborts must not reopen the
    // channel behind the owner's back.
    std::atomic<bool> closedByOwner_{false};
    std::string pipeName_;
    std::string boundPath_;  // the socket file this server end created
    // Counts connections (under operationMutex_); a completion of an
    // earlier connection must not tear down the one that replaced it.
    unsigned long generation_ = 0;
    const int context_;
};

}  // namespace tdi
