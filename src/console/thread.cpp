#include "console/thread.h"

#include <pthread.h>

#include <exception>
#include <iostream>

namespace console {

Thread::Thread(std::string name) : name_(std::move(name)) {}

Thread::~Thread() {
    // A derived class has stopped the worker already; this only guards
    // against a forgotten stop leaving a joinable thread (std::terminate).
    if (worker_.joinable()) {
        worker_.interrupt();
        worker_.join();
    }
}

void Thread::start() {
    // A worker from an earlier start has left run() (its owner made sure):
    // join it, as assigning over a joinable thread would end the process.
    if (worker_.joinable()) worker_.join();
    worker_ = boost::thread([this] { ThreadFunction(); });
}

void Thread::stop(int graceMs) {
    if (!worker_.joinable()) return;
    finished_.wait(graceMs);
    worker_.interrupt();
    worker_.join();
}

void Thread::join() {
    if (worker_.joinable() && worker_.get_id() != boost::this_thread::get_id()) worker_.join();
}

void Thread::ThreadFunction() {
    // Linux keeps 15 characters of a thread name; enough to tell the
    // controller's worker apart in a debugger or in top.
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    try {
        run();
    } catch (const boost::thread_interrupted&) {
        std::cout << boost::this_thread::get_id() << " Thread is stopped in ThreadFunction "
                  << std::endl;
        return;
    } catch (const boost::thread_resource_error&) {
        std::cout << boost::this_thread::get_id() << " boost thread_resource_error" << std::endl;
        return;
    } catch (const std::exception&) {
        return;
    }
    finished_.signal();
}

}  // namespace console
