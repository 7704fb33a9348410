#pragma once

#include <boost/noncopyable.hpp>
#include <boost/thread/thread.hpp>
#include <string>

#include "console/wakeevent.h"

namespace console {

// A named worker thread whose body is run(). The owner of a derived class
// must end the thread (stop) before its own members go: run() uses them.
class Thread : boost::noncopyable {
public:
    explicit Thread(std::string name);
    virtual ~Thread();

    // Starts the worker; a thread that cannot be created throws
    // boost::thread_resource_error to the caller.
    void start();

    const std::string& name() const { return name_; }

protected:
    virtual void run() = 0;

    // Waits up to `graceMs` for run() to return, then interrupts the worker
    // (its interruptible sleeps and waits throw) and joins it. Does nothing
    // when no worker was started; never called from the worker itself.
    void stop(int graceMs);
    // Waits for a worker that is leaving run() on its own.
    void join();
    bool started() const { return worker_.joinable(); }

private:
    void ThreadFunction();

    boost::thread worker_;
    std::string name_;
    WakeEvent finished_;
};

}  // namespace console
