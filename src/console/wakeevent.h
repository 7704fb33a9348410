#pragma once

#include <boost/noncopyable.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

namespace console {

// A counting wake-up: every signal given while nobody waits lets one later
// wait return at once, so a wake-up is never lost between two waits.
class WakeEvent : boost::noncopyable {
public:
    void signal();
    // Returns after a signal or once `milliseconds` have passed.
    void wait(int milliseconds);

private:
    boost::mutex mutex_;
    boost::condition_variable condition_;
    int pending_ = 0;
};

}  // namespace console
