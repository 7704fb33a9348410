#include "asyncserial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>

#include "portmap.h"
#include "systemerror.h"

namespace tdi {

namespace {

boost::system::error_code lastError() {
    return boost::system::error_code(errno, boost::system::system_category());
}

}  // namespace

AsyncSerial::AsyncSerial(IoService& service, int context, DataHandler onData,
                         WrittenHandler onWritten, ErrorHandler onError)
    : strand_(service.strand()),
      port_(service.ioContext()),
      context_(context),
      onData_(boost::make_shared<const DataHandler>(std::move(onData))),
      onWritten_(std::move(onWritten)),
      onError_(std::move(onError)),
      readBuffer_(ReadBufferSize),
      gatherTimer_(service.ioContext()) {}

AsyncSerial::~AsyncSerial() = default;

// ---- open and close ------------------------------------------------------

void AsyncSerial::open(const std::string& name, unsigned /*inQueue*/, unsigned /*outQueue*/,
                       boost::system::error_code& ec) {
    // The queue sizes have no analogue on Linux: the tty layer sizes its own.
    boost::mutex::scoped_lock lock(operationMutex_);
    ec.clear();
    PortMap map;
    bool published = false;
    const std::string device = map.resolve(name, &published);
    if (device.empty()) {
        ec = boost::system::error_code(ENOENT, boost::system::system_category());
        return;
    }
    device_ = device;

    // Opened by hand rather than by serial_port::open, so that the lock is
    // taken before any line setting: a port another program holds must not
    // have its settings touched by us.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        ec = lastError();
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ec = (errno == EWOULDBLOCK)
                 ? boost::system::error_code(EBUSY, boost::system::system_category())
                 : lastError();
        ::close(fd);
        return;
    }
    // A published pseudo-terminal is checked again now that it is open: had
    // its publisher died since the look-up, /dev/pts/N may already be
    // somebody else's terminal, which must not be switched to raw mode or
    // written to.
    if (published && !map.stillPublished(name)) {
        ::close(fd);
        ec = boost::system::error_code(ENOENT, boost::system::system_category());
        return;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        ec = lastError();  // ENOTTY: not a serial device at all
        ::close(fd);
        return;
    }
    // TIOCEXCL keeps out other openers that do not use flock (non-root).
    ::ioctl(fd, TIOCEXCL);
    ::cfmakeraw(&tio);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        ec = lastError();
        ::close(fd);
        return;
    }
    port_.assign(fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    attached_ = true;
    writePending_ = false;
    lineMode_ = false;
}

void AsyncSerial::close() {
    boost::mutex::scoped_lock lock(operationMutex_);
    if (fd_ < 0) return;
    {
        // The operations cancelled below are reported to no one.
        boost::mutex::scoped_lock handlers(handlerMutex_);
        onData_.reset();
        onWritten_.clear();
        onError_.clear();
    }
    gatherTimer_.cancel();
    boost::system::error_code ec;
    if (attached_) {
        port_.cancel(ec);
        if (ec) reportError(ec);
    }
    // The exclusive flag belongs to the tty, not to our descriptor: a
    // pseudo-terminal whose other end stays open would keep it after we
    // close and refuse the next opener.
    ::ioctl(fd_, TIOCNXCL);
    if (attached_) {
        port_.close(ec);
        if (ec) reportError(ec);
    } else if (::close(fd_) != 0) {
        reportError(lastError());
    }
    fd_ = -1;
    attached_ = false;
    writePending_ = false;
}

bool AsyncSerial::isOpen() const {
    boost::mutex::scoped_lock lock(operationMutex_);
    return fd_ >= 0;
}

std::string AsyncSerial::device() const {
    boost::mutex::scoped_lock lock(operationMutex_);
    return device_;
}

// ---- line settings -------------------------------------------------------

// With operationMutex_ held. A rejected option throws system_error
// "set_option" and leaves the line as it was.
void AsyncSerial::applyOptions(unsigned baudRate, const SerialSettings& settings) {
    using boost::asio::serial_port_base;
    termios tio{};
    boost::system::error_code ec;
    if (::tcgetattr(fd_, &tio) != 0) ec = lastError();
    if (!ec) serial_port_base::baud_rate(baudRate).store(tio, ec);
    if (!ec) {
        serial_port_base::parity(static_cast<serial_port_base::parity::type>(settings.parity))
            .store(tio, ec);
    }
    if (!ec) serial_port_base::character_size(settings.characterSize).store(tio, ec);
    if (!ec) {
        serial_port_base::flow_control(
            static_cast<serial_port_base::flow_control::type>(settings.flowControl))
            .store(tio, ec);
    }
    if (!ec) {
        serial_port_base::stop_bits(
            static_cast<serial_port_base::stop_bits::type>(settings.stopBits))
            .store(tio, ec);
    }
    if (!ec && ::tcsetattr(fd_, TCSANOW, &tio) != 0) ec = lastError();
    if (ec) throw boost::system::system_error(ec, "set_option");
}

bool AsyncSerial::setOptions(unsigned baudRate, SerialSettings settings) {
    boost::system::error_code purgeError, cancelError, attachError;
    bool gatherAborted = false;
    unsigned long generation = 0;
    {
        boost::mutex::scoped_lock lock(operationMutex_);
        if (fd_ < 0) return false;
        // On a rejected option the purge and the read are skipped.
        applyOptions(baudRate, settings);

        // Purge both directions. Cancelling completes a read or write still
        // pending from earlier use with "operation aborted", which ends that
        // read loop; the new one starts below.
        // Cancel before flushing: the flush frees room in the driver, and a
        // blocked write would otherwise slip through before it is aborted.
        if (attached_) port_.cancel(cancelError);
        // A loop that is gathering has no read pending, but it ends here
        // just the same and is reported like an aborted read.
        gatherAborted = gatherTimer_.cancel() != 0;
        attachError = attachLocked();
        // 10 bit times a byte; a slow line gathers for no longer than a
        // human would notice.
        const auto gather = std::chrono::nanoseconds(std::uint64_t{GatherBytes} * 10u *
                                                     1000000000u / std::max(1u, baudRate));
        gatherTime_ = std::min<boost::asio::steady_timer::duration>(gather, MaxGatherTime);
        if (::tcflush(fd_, TCIOFLUSH) != 0) purgeError = lastError();
        ++readGeneration_;
        readPending_ = false;
        generation = readGeneration_;
    }
    // Reported outside the port lock: the error handler may ask isOpen().
    if (purgeError) reportError(purgeError);
    if (cancelError) reportError(cancelError);
    if (gatherAborted) reportError(ErrorOperationAborted);
    if (attachError) {
        reportError(attachError);
        return false;
    }
    startRead(generation);
    return isOpen();
}

// ---- reading -------------------------------------------------------------

void AsyncSerial::startRead(unsigned long generation) {
    boost::asio::post(strand_,
                      [self = shared_from_this(), generation] { self->doRead(generation); });
}

void AsyncSerial::doRead(unsigned long generation) {
    boost::system::error_code ec;
    {
        boost::mutex::scoped_lock lock(operationMutex_);
        ec = readLocked(generation);
    }
    if (ec) reportError(ec);
}

// With operationMutex_ held; an error is for the caller to report.
boost::system::error_code AsyncSerial::readLocked(unsigned long generation) {
    if (fd_ < 0 || generation != readGeneration_ || readPending_) return {};
    const boost::system::error_code ec = attachLocked();
    if (ec) return ec;
    readPending_ = true;
    port_.async_read_some(boost::asio::buffer(readBuffer_),
                          [self = shared_from_this(), generation](
                              const boost::system::error_code& ec, std::size_t count) {
                              self->readDone(generation, ec, count);
                          });
    return {};
}

void AsyncSerial::readDone(unsigned long generation, const boost::system::error_code& ec,
                           std::size_t count) {
    {
        boost::mutex::scoped_lock lock(operationMutex_);
        if (generation == readGeneration_) readPending_ = false;
    }
    if (ec) {
        // EIO or end of file means the device is gone: reported at once so
        // the owner can close the port and the kernel can hand the same node
        // back when the adapter returns.
        reportError(ec);
        return;
    }
    deliver(count);
    nextRead(generation, count);
}

void AsyncSerial::deliver(std::size_t count) {
    if (muted_.load() || count == 0) return;
    // A reference, not a copy of the function: no allocation per read.
    boost::shared_ptr<const DataHandler> handler;
    {
        boost::mutex::scoped_lock lock(handlerMutex_);
        handler = onData_;
    }
    if (handler && *handler) (*handler)(context_, readBuffer_, count);
}

// ---- gathering a trickle ---------------------------------------------------
//
// At a real line rate the bytes of a reply come one by one, and a read
// re-armed at once takes each on its own: a wake-up of this thread and of
// the receiver per byte, which costs far more than the bytes themselves.
// So while reads keep bringing only a few bytes, the descriptor is taken
// out of the reactor (the tty wakes every waiter on its port for each byte
// it receives, whatever the read minimum, so merely having no read pending
// is not enough) and a timer takes whatever arrived every GatherBytes byte
// times instead. The read interval time-out of a Windows serial port does
// much the same. A burst (a fast line, a pseudo-terminal without pacing) is
// read at once as before, and so is the first byte after an idle line: the
// first gather that finds nothing hands the port back to the reactor. So
// does a write, which needs the reactor to wait for room on the line.

void AsyncSerial::nextRead(unsigned long generation, std::size_t count) {
    const bool trickle = count < TrickleBytes && lastReadCount_ < TrickleBytes;
    lastReadCount_ = count;
    boost::system::error_code ec;
    {
        boost::mutex::scoped_lock lock(operationMutex_);
        if (trickle && !lineMode_ && fd_ >= 0 && generation == readGeneration_ &&
            gatherTime_.count() > 0 && !writePending_ && attached_) {
            // No operation is pending on port_ here (the read just ended,
            // no write is in flight): release() cancels none.
            port_.release();
            attached_ = false;
            armGather(generation);
            return;
        }
        // Already on the I/O thread: no need to go round the strand.
        ec = readLocked(generation);
    }
    if (ec) reportError(ec);
}

// With operationMutex_ held.
void AsyncSerial::armGather(unsigned long generation) {
    gatherTimer_.expires_after(gatherTime_);
    gatherTimer_.async_wait(
        [self = shared_from_this(), generation](const boost::system::error_code& ec) {
            if (!ec) self->gather(generation);
        });
}

void AsyncSerial::gather(unsigned long generation) {
    ssize_t n = 0;
    int error = 0;
    {
        boost::mutex::scoped_lock lock(operationMutex_);
        // A write or new line settings may have handed the port back to
        // the reactor meanwhile: its read loop has taken over.
        if (fd_ < 0 || generation != readGeneration_ || attached_) return;
        // The descriptor is non-blocking: this takes what is there, however
        // little, and never waits.
        n = ::read(fd_, readBuffer_.data(), readBuffer_.size());
        error = n < 0 ? errno : 0;
        if (n < 0 && (error == EAGAIN || error == EINTR)) n = 0;
        if (n > 0 && static_cast<std::size_t>(n) < TrickleBytes) {
            lastReadCount_ = static_cast<std::size_t>(n);
            armGather(generation);
        }
    }
    if (n < 0) {
        // The descriptor stays out of the reactor; close() lets it go.
        reportError(boost::system::error_code(error, boost::system::system_category()));
        return;
    }
    const auto count = static_cast<std::size_t>(n);
    deliver(count);
    if (count == 0 || count >= TrickleBytes) {
        // Idle or a burst: back to waking on the first byte.
        lastReadCount_ = count;
        doRead(generation);
    }
}

// With operationMutex_ held. Hands a gathering port back to the reactor;
// the gather timer, if any, then finds it attached and stops. Fails only
// when the reactor runs out of room: the port cannot be served, which the
// caller reports (outside the lock) as an error on it.
boost::system::error_code AsyncSerial::attachLocked() {
    boost::system::error_code ec;
    if (fd_ < 0 || attached_) return ec;
    port_.assign(fd_, ec);
    if (!ec) attached_ = true;
    return ec;
}

// ---- line mode -------------------------------------------------------------
//
// The tty's canonical mode makes the kernel wake a reader only when a line
// is complete: at a line feed, or at the byte set as VEOL. For a module
// whose replies are lines ending in a prompt whose last byte is `end`, the
// reply's bytes then come up a line at a time, and its end the moment it
// arrives: no wake-up per byte at a real line rate, no gathering, and no
// wait for a gather to notice that the reply is complete.
//
// Everything else canonical mode could do to the bytes is switched off:
// no echo, no signals, no flow control, no extended characters, no CR or
// NL translation (cfmakeraw at open). The editing characters (erase,
// kill, end of file) and the second line end are set to _POSIX_VDISABLE,
// which Linux's line discipline takes as no such character at all: a NUL
// in line noise is an ordinary byte. A line longer than the kernel's line
// buffer (4095 bytes) loses its excess bytes; no reply line comes near it.

bool AsyncSerial::setLineEnd(char end) {
    boost::system::error_code ec;
    {
        boost::mutex::scoped_lock lock(operationMutex_);
        if (fd_ < 0) return false;
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0) return false;
        tio.c_lflag |= ICANON;
        tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ISIG | IEXTEN);
        tio.c_cc[VEOL] = static_cast<cc_t>(end);
        tio.c_cc[VEOL2] = _POSIX_VDISABLE;
        tio.c_cc[VEOF] = _POSIX_VDISABLE;
        tio.c_cc[VERASE] = _POSIX_VDISABLE;
        tio.c_cc[VKILL] = _POSIX_VDISABLE;
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return false;
        lineMode_ = true;
        if (!attached_) {
            // Gathering: the read loop goes back to the reactor, which now
            // wakes by the line.
            gatherTimer_.cancel();
            ec = readLocked(readGeneration_);
        }
    }
    if (ec) reportError(ec);
    return true;
}

void AsyncSerial::setMuted(bool muted) {
    muted_.store(muted);
}

// ---- writing -------------------------------------------------------------

void AsyncSerial::write(const std::string& data) {
    write(data.data(), data.size());
}

void AsyncSerial::write(const std::vector<char>& data) {
    write(data.data(), data.size());
}

void AsyncSerial::write(const char* data, std::size_t length) {
    {
        boost::mutex::scoped_lock lock(queueMutex_);
        writeQueue_.insert(writeQueue_.end(), data, data + length);
    }
    // Started here rather than posted to the I/O thread: with no write in
    // flight, Asio writes the bytes at once on this thread (its speculative
    // write), which spares a command the wake-up of the I/O thread on its
    // way to the line; only the completion goes there. doWrite is safe on
    // any thread: the buffer, the queue and the port each have their lock.
    doWrite();
}

void AsyncSerial::doWrite() {
    if (!isOpen()) return;  // the bytes stay queued for a later open port
    boost::system::error_code attachError;
    {
        boost::mutex::scoped_lock bufferLock(writeBufferMutex_);
        if (!writeBuffer_.empty()) return;  // one write in flight at a time
        boost::mutex::scoped_lock queueLock(queueMutex_);
        if (writeQueue_.empty()) return;
        const std::size_t n = std::min(writeQueue_.size(), MaxWriteChunk);
        writeBuffer_.assign(writeQueue_.begin(), writeQueue_.begin() + n);
        writeQueue_.erase(writeQueue_.begin(), writeQueue_.begin() + n);
        boost::mutex::scoped_lock portLock(operationMutex_);
        if (fd_ >= 0 && !attached_) {
            // Gathering: the reply's read loop goes back to the reactor too.
            gatherTimer_.cancel();
            attachError = readLocked(readGeneration_);
        }
        if (attached_) {
            writePending_ = true;
            boost::asio::async_write(
                port_, boost::asio::buffer(writeBuffer_.data(), n),
                [self = shared_from_this()](const boost::system::error_code& ec,
                                            std::size_t bytes) { self->writeDone(ec, bytes); });
        } else {
            // Closed between the check and here: put the chunk back in front.
            writeQueue_.insert(writeQueue_.begin(), writeBuffer_.begin(), writeBuffer_.end());
            writeBuffer_.clear();
        }
    }
    if (attachError) reportError(attachError);
}

void AsyncSerial::writeDone(const boost::system::error_code& ec, std::size_t bytes) {
    {
        boost::mutex::scoped_lock lock(operationMutex_);
        writePending_ = false;
    }
    {
        boost::mutex::scoped_lock lock(writeBufferMutex_);
        if (ec) {
            // The chunk was aborted (a purge) or the device refused it. It is
            // dropped, not kept in the buffer: a chunk left there would mark a
            // write as forever in flight and every later command would only
            // be queued, never sent. The module's reply time-out takes care
            // of the command that was lost.
            writeBuffer_.clear();
        } else {
            WrittenHandler handler;
            {
                boost::mutex::scoped_lock handlers(handlerMutex_);
                handler = onWritten_;
            }
            if (handler) handler(bytes);
            writeBuffer_.erase(writeBuffer_.begin(),
                               writeBuffer_.begin() + std::min(bytes, writeBuffer_.size()));
        }
    }
    if (ec) reportError(ec);
    boost::asio::post(strand_, [self = shared_from_this()] { self->doWrite(); });
}

// ---- errors --------------------------------------------------------------

void AsyncSerial::reportError(const boost::system::error_code& ec) {
    reportError(systemErrorCode(ec));
}

void AsyncSerial::reportError(int code) {
    if (code == 0) return;
    boost::mutex::scoped_lock lock(errorMutex_);
    ErrorHandler handler;
    {
        boost::mutex::scoped_lock handlers(handlerMutex_);
        handler = onError_;
    }
    if (handler) handler(code);
}

}  // namespace tdi
