#pragma once

// Collects what callbacks on other threads report and lets a test wait for
// a condition with a generous bound instead of sleeping.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace testsupport {

template <class State>
class Waiter {
public:
    // Changes the state under the lock and wakes the waiting test.
    void update(const std::function<void(State&)>& change) {
        // Notified under the lock: once the waiter sees the change it may
        // destroy this object, which must not happen mid-notify.
        std::lock_guard<std::mutex> lock(mutex_);
        change(state_);
        cv_.notify_all();
    }

    // True when `done` held within `timeout`.
    bool waitFor(const std::function<bool(const State&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return done(state_); });
    }

    State snapshot() {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    State state_{};
};

}  // namespace testsupport
