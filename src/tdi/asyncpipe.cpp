/*
 * Carries messages over a Unix-domain seqpacket socket named by a path. The server end removes a
 * stale socket file, binds, listens and accepts one client; the client end connects at once.
 * Accepts, reads, writes and reconnects run as completions on the shared strand, and socket_ and
 * acceptor_ are touched only under operationMutex_. Each connection bumps generation_, and every
 * completion carries the value it started with, so one from a closed or replaced connection
 * returns without acting. A broken or aborted connection is reopened through reconnect unless the
 * owner closed it; other errors go to onError_.
 */
#include "asyncpipe.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>

#include "systemerror.h"

namespace tdi {

namespace {

bool makeEndpoint(const std::string& path, boost::asio::generic::seq_packet_protocol::endpoint& ep,
                  boost::system::error_code& ec) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // An empty path, or one of sizeof sun_path characters or more (no room left for the
    // terminating NUL), fails with ENAMETOOLONG.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        ec = boost::system::error_code(ENAMETOOLONG, boost::system::system_category());
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // The address length counts the family field, the path and its NUL.
    ep = boost::asio::generic::seq_packet_protocol::endpoint(
        &addr, offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

}  // namespace

// Context 0 makes the server end. readBuffer_ starts at ReadBufferSize bytes and is never resized;
// longer messages go to bigMessage_.
AsyncPipe::AsyncPipe(IoService& service, int context, DataHandler onData, WrittenHandler onWritten,
                     ErrorHandler onError)
    : strand_(service.strand()),
      onData_(std::move(onData)),
      onWritten_(std::move(onWritten)),
      onError_(std::move(onError)),
      socket_(service.ioContext()),
      acceptor_(service.ioContext()),
      readBuffer_(ReadBufferSize),
      isServer_(context == 0),
      context_(context) {}

AsyncPipe::~AsyncPipe() {
    // Closing here also unlinks a socket file this server end bound.
    boost::mutex::scoped_lock lock(operationMutex_);
    closeLocked();
}

// A socket has no line settings to apply, so this is always false.
bool AsyncPipe::setOptions(unsigned, SerialSettings) {
    return false;
}

void AsyncPipe::setMuted(bool) {}

// ---- open and close ------------------------------------------------------

void AsyncPipe::open(const std::string& name, unsigned, unsigned, boost::system::error_code& ec) {
    boost::mutex::scoped_lock lock(operationMutex_);
    ec.clear();
    // Reset before the early return, so reopening lets automatic reconnects resume; a channel that
    // is already open is left as it is and reports no error.
    closedByOwner_.store(false);
    if (isServer_ ? acceptor_.is_open() : socket_.is_open()) return;
    openLocked(name, ec);
}

void AsyncPipe::openLocked(const std::string& name, boost::system::error_code& ec) {
    Protocol::endpoint ep;
    if (!makeEndpoint(name, ep, ec)) return;
    const Protocol protocol(AF_UNIX, 0);
    if (isServer_) {
        // A socket file left by a crashed server would make bind fail; only
        // a socket is ever removed, never a file of another kind.
        struct stat st {};
        if (lstat(name.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(name.c_str());
        acceptor_.open(protocol, ec);
        if (!ec) acceptor_.bind(ep, ec);
        if (!ec) acceptor_.listen(boost::asio::socket_base::max_listen_connections, ec);
        if (ec) {
            boost::system::error_code ignored;
            acceptor_.close(ignored);
            return;
        }
        // The path is recorded only after a successful bind, so closeLocked unlinks only a file
        // this end created.
        boundPath_ = name;
        pipeName_ = name;
        startAccept();
    } else {
        socket_.open(protocol, ec);
        if (!ec) socket_.connect(ep, ec);
        if (ec) {
            boost::system::error_code ignored;
            socket_.close(ignored);
            return;
        }
        pipeName_ = name;
        // The client connects synchronously and bumps the generation itself; the server end does
        // so in startAccept.
        ++generation_;
        connected_.store(true);
        startRead();
    }
}

void AsyncPipe::startAccept() {
    // A close or reconnect that bumps generation_ voids this accept, even if it still completes
    // successfully.
    const unsigned long generation = ++generation_;
    acceptor_.async_accept(
        socket_, [self = shared_from_this(), generation](const boost::system::error_code& ec) {
            if (ec) {
                // The channel stays open but unconnected: it neither reads nor
                // accepts writes until it is reopened.
                if (ec != boost::asio::error::operation_aborted)
                    self->reportError(systemErrorCode(ec));
                return;
            }
            boost::mutex::scoped_lock lock(self->operationMutex_);
            if (generation != self->generation_) return;
            self->connected_.store(true);
            self->startRead();
        });
}

void AsyncPipe::close() {
    {
        boost::mutex::scoped_lock lock(operationMutex_);
        closedByOwner_.store(true);
        closeLocked();
    }
    // clearWrites takes writeBufferMutex_ then queueMutex_, the order doWrite uses before
    // operationMutex_. It runs after operationMutex_ is released so the locks are never taken in
    // the opposite order.
    clearWrites();
}

void AsyncPipe::closeLocked() {
    boost::system::error_code ec;
    connected_.store(false);
    // Bumped before cancelling, so the aborted completions of this connection find a newer
    // generation and stop.
    ++generation_;
    if (socket_.is_open()) {
        socket_.cancel(ec);
        socket_.close(ec);
    }
    if (acceptor_.is_open()) {
        acceptor_.cancel(ec);
        acceptor_.close(ec);
    }
    if (!boundPath_.empty()) {
        unlink(boundPath_.c_str());
        boundPath_.clear();
    }
}

void AsyncPipe::clearWrites() {
    boost::mutex::scoped_lock bufferLock(writeBufferMutex_);
    boost::mutex::scoped_lock queueLock(queueMutex_);
    writeBuffer_.clear();
    writeQueue_.clear();
}

bool AsyncPipe::isOpen() const {
    boost::mutex::scoped_lock lock(operationMutex_);
    return isServer_ ? acceptor_.is_open() : socket_.is_open();
}

// ---- reconnecting --------------------------------------------------------

void AsyncPipe::postReconnect(unsigned long generation) {
    boost::asio::post(strand_,
                      [self = shared_from_this(), generation] { self->reconnect(generation); });
}

void AsyncPipe::reconnect(unsigned long generation) {
    // The aborted read that the owner's close() causes ends here.
    if (closedByOwner_.load()) return;
    {
        boost::mutex::scoped_lock lock(operationMutex_);
        if (generation != generation_) return;  // already replaced
        connected_.store(false);
        boost::system::error_code ec;
        if (isServer_ && acceptor_.is_open()) {
            // The listening socket stays: a client that connects meanwhile
            // waits in its backlog instead of being refused.
            socket_.close(ec);
            // startAccept bumps the generation, which voids the old connection's pending
            // completions.
            startAccept();
        } else {
            closeLocked();
            openLocked(pipeName_, ec);  // a failure leaves the channel closed
        }
    }
    // Queued bytes were meant for the old peer, so they are discarded.
    clearWrites();
}

// ---- reading -------------------------------------------------------------

void AsyncPipe::startRead() {
    boost::asio::post(strand_, [self = shared_from_this()] { self->doRead(); });
}

void AsyncPipe::doRead() {
    boost::mutex::scoped_lock lock(operationMutex_);
    // If the server end is still accepting, or the socket is closed, no read is started here; the
    // accept or the reopen starts one.
    if (!socket_.is_open() || !connected_.load()) return;
    const unsigned long generation = generation_;
    socket_.async_wait(Protocol::socket::wait_read, [self = shared_from_this(), generation](
                                                        const boost::system::error_code& ec) {
        self->readReady(generation, ec);
    });
}

void AsyncPipe::readReady(unsigned long generation, const boost::system::error_code& ec) {
    if (ec) {
        readFailed(generation, systemErrorCode(ec));
        return;
    }
    std::vector<char>* buffer = &readBuffer_;
    ssize_t got = 0;
    {
        boost::mutex::scoped_lock lock(operationMutex_);
        if (generation != generation_ || !socket_.is_open()) return;
        const int fd = socket_.native_handle();
        // Peek at the message's real length first: a seqpacket receive into
        // a smaller buffer would silently cut the message short.
        const ssize_t length = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        // Woken while nothing was there to take: wait again. The lock is dropped first because
        // doRead takes it.
        if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            lock.unlock();
            doRead();
            return;
        }
        if (length < 0) {
            const int code = systemErrorCode(errno);
            lock.unlock();
            readFailed(generation, code);
            return;
        }
        // A 6000-byte message grows bigMessage_ to 6000 bytes and is read whole. A 100-byte
        // message goes into readBuffer_, and onData_ gets that 4096-byte vector with a count of
        // 100.
        if (static_cast<std::size_t>(length) > readBuffer_.size()) {
            bigMessage_.resize(length);
            buffer = &bigMessage_;
        }
        got = ::recv(fd, buffer->data(), buffer->size(), MSG_DONTWAIT);
        if (got <= 0) {
            // 0: the peer closed its end.
            const int code = got == 0 ? ErrorBrokenPipe : systemErrorCode(errno);
            lock.unlock();
            readFailed(generation, code);
            return;
        }
    }
    // Runs without operationMutex_ held, so the handler can call close() or isOpen() without
    // blocking on this thread's lock.
    if (onData_) onData_(context_, *buffer, static_cast<std::size_t>(got));
    startRead();
}

void AsyncPipe::readFailed(unsigned long generation, int code) {
    // A departed peer or an aborted read reopens the channel; reconnect ignores it if the
    // connection was already replaced.
    if (code == ErrorBrokenPipe || code == ErrorOperationAborted) {
        postReconnect(generation);
        return;
    }
    reportError(code);
}

// ---- writing -------------------------------------------------------------

void AsyncPipe::write(const std::string& data) {
    write(data.data(), data.size());
}

void AsyncPipe::write(const std::vector<char>& data) {
    write(data.data(), data.size());
}

void AsyncPipe::write(const char* data, std::size_t length) {
    {
        boost::mutex::scoped_lock lock(queueMutex_);
        // A write while the server awaits a client is lost, not kept for the next client.
        if (!connected_.load()) return;  // nobody to send to: dropped
        writeQueue_.insert(writeQueue_.end(), data, data + length);
    }
    boost::asio::post(strand_, [self = shared_from_this()] { self->doWrite(); });
}

void AsyncPipe::doWrite() {
    boost::mutex::scoped_lock bufferLock(writeBufferMutex_);
    // A non-empty writeBuffer_ marks a send in flight. writeDone posts doWrite again afterwards,
    // so queued bytes wait for it.
    if (!writeBuffer_.empty()) return;
    boost::mutex::scoped_lock queueLock(queueMutex_);
    if (writeQueue_.empty()) return;
    // Everything queued so far becomes a single send.
    writeBuffer_.swap(writeQueue_);
    writeQueue_.clear();
    boost::mutex::scoped_lock portLock(operationMutex_);
    if (!socket_.is_open() || !connected_.load()) {
        writeBuffer_.clear();
        return;
    }
    const unsigned long generation = generation_;
    socket_.async_send(boost::asio::buffer(writeBuffer_), 0,
                       [self = shared_from_this(), generation](const boost::system::error_code& ec,
                                                               std::size_t bytes) {
                           self->writeDone(generation, ec, bytes);
                       });
}

void AsyncPipe::writeDone(unsigned long generation, const boost::system::error_code& ec,
                          std::size_t bytes) {
    if (ec) {
        {
            boost::mutex::scoped_lock lock(writeBufferMutex_);
            writeBuffer_.clear();
        }
        const int code = systemErrorCode(ec);
        // A vanished peer reopens the channel. ErrorPipeListening is dropped without a report; any
        // other code is reported.
        if (code == ErrorBrokenPipe || code == ErrorNoData || code == ErrorOperationAborted)
            postReconnect(generation);
        else if (code != ErrorPipeListening)
            reportError(code);
        return;
    }
    {
        boost::mutex::scoped_lock lock(writeBufferMutex_);
        if (onWritten_) onWritten_(bytes);
        // min keeps the erase within the buffer even if bytes exceeds its size.
        writeBuffer_.erase(writeBuffer_.begin(),
                           writeBuffer_.begin() + std::min(bytes, writeBuffer_.size()));
    }
    boost::asio::post(strand_, [self = shared_from_this()] { self->doWrite(); });
}

void AsyncPipe::reportError(int code) {
    // Zero means no error. errorMutex_ keeps two error callbacks from running at once.
    if (code == 0) return;
    boost::mutex::scoped_lock lock(errorMutex_);
    if (onError_) onError_(code);
}

}  // namespace tdi
