/*
 * Runs the IoService on its own named thread from construction; the destructor stops the service,
 * then joins the thread.
 */
#include "iosthread.h"

#include <pthread.h>

#include <string>

namespace tdi {

IosThread::IosThread(const char* name)
    : thread_([this, title = std::string(name).substr(0, 15)] {
          pthread_setname_np(pthread_self(), title.c_str());
          service_.run();
      }) {}

IosThread::~IosThread() {
    // Stopping first is needed: the work guard keeps run() going while idle, so join() alone would
    // wait forever.
    service_.stop();
    thread_.join();
}

}  // namespace tdi
