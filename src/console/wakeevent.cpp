#include "console/wakeevent.h"

#include <boost/chrono/duration.hpp>

namespace console {

void WakeEvent::signal() {
    boost::unique_lock<boost::mutex> lock(mutex_);
    condition_.notify_all();
    ++pending_;
}

void WakeEvent::wait(int milliseconds) {
    boost::unique_lock<boost::mutex> lock(mutex_);
    if (--pending_ < 0) {
        // One wait, not a loop: an early (spurious) return only shortens a
        // poll period, which every caller tolerates.
        condition_.wait_for(lock, boost::chrono::milliseconds(milliseconds));
        pending_ = 0;
    }
}

}  // namespace console
