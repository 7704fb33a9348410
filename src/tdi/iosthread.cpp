#include "iosthread.h"

namespace tdi {

IosThread::IosThread() : thread_([this] { service_.run(); }) {}

IosThread::~IosThread() {
    service_.stop();
    thread_.join();
}

}  // namespace tdi
