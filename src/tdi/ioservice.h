#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/io_context_strand.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

namespace tdi {

// An Asio I/O context with one strand and a work guard, run by exactly one
// thread. Channels post their internal steps through the strand.
class IoService : boost::noncopyable, public boost::enable_shared_from_this<IoService> {
public:
    IoService();
    virtual ~IoService();

    // Runs the context on the calling thread until stopped (or, once the
    // work guard is gone, until nothing is left to do).
    void run();
    // Drops the work guard and stops the context; run() returns promptly.
    void stop();
    // Drops the work guard and clears the stopped state: run() (running or
    // started later) returns as soon as no operation is outstanding.
    void releaseWork();
    // Takes the work guard back after releaseWork(), so that run() keeps
    // going while idle again; a context that ran out is made runnable.
    void restoreWork();

    boost::asio::io_context& ioContext() { return context_; }
    boost::asio::io_context::strand& strand() { return strand_; }

private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    boost::asio::io_context context_;
    boost::asio::io_context::strand strand_;
    // stop() and releaseWork() may come from any thread.
    boost::mutex workMutex_;
    boost::shared_ptr<WorkGuard> work_;
};

}  // namespace tdi
