#pragma once

#include <boost/asio/post.hpp>
#include <boost/noncopyable.hpp>
#include <boost/thread/thread.hpp>
#include <utility>

#include "ioservice.h"

namespace tdi {

// An IoService with the thread that runs it, from construction to
// destruction. Destroying it from its own thread is refused by
// Boost.Thread ("trying joining itself").
class IosThread : boost::noncopyable {
public:
    // `name` (15 characters kept) tells the thread apart in top, perf and
    // a debugger.
    explicit IosThread(const char* name = "I/O service");
    virtual ~IosThread();

    // Queues a handler on the context (not through the strand).
    template <class Handler>
    void post(Handler&& handler) {
        boost::asio::post(service_.ioContext(), std::forward<Handler>(handler));
    }

    void releaseWork() { service_.releaseWork(); }
    IoService& service() { return service_; }

private:
    IoService service_;
    boost::thread thread_;
};

}  // namespace tdi
