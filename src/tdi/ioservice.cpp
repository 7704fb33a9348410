#include "ioservice.h"

#include <boost/make_shared.hpp>

namespace tdi {

IoService::IoService()
    : strand_(context_),
      work_(boost::make_shared<WorkGuard>(boost::asio::make_work_guard(context_))) {}

IoService::~IoService() {
    stop();
}

void IoService::run() {
    context_.run();
}

void IoService::stop() {
    boost::mutex::scoped_lock lock(workMutex_);
    if (context_.stopped()) return;
    work_.reset();
    context_.stop();
}

void IoService::releaseWork() {
    boost::mutex::scoped_lock lock(workMutex_);
    work_.reset();
    // restart() is only allowed while no thread is inside run(); a stopped
    // context has none left.
    if (context_.stopped()) context_.restart();
}

void IoService::restoreWork() {
    boost::mutex::scoped_lock lock(workMutex_);
    if (!work_) work_ = boost::make_shared<WorkGuard>(boost::asio::make_work_guard(context_));
    if (context_.stopped()) context_.restart();
}

}  // namespace tdi
