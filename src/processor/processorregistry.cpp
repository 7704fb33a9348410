#include "processor/processorregistry.h"

#include <algorithm>
#include <boost/thread/lock_guard.hpp>

namespace Processor {

ProcessorRegistry& ProcessorRegistry::instance() {
    static ProcessorRegistry registry;
    return registry;
}

namespace {
// Builds the registry and starts its worker during static initialisation,
// before main and before any owner can need it.
[[maybe_unused]] ProcessorRegistry& registryAtStart = ProcessorRegistry::instance();
}  // namespace

ProcessorRegistry::ProcessorRegistry() = default;

ProcessorRegistry::~ProcessorRegistry() {
    // Let the worker finish what is queued, drop the processors in order of
    // creation (outside the lock, see remove), then worker_'s destructor
    // stops the service and joins the thread.
    worker_.releaseWork();
    std::vector<Entry> dropped;
    {
        boost::lock_guard<boost::mutex> lock(listMutex_);
        dropped.swap(entries_);
    }
    for (Entry& entry : dropped) entry.owner.reset();
}

void ProcessorRegistry::add(IDataProcessor* processor, boost::shared_ptr<IDataProcessor> owner) {
    boost::lock_guard<boost::mutex> lock(listMutex_);
    entries_.push_back(Entry{processor, std::move(owner)});
}

boost::shared_ptr<IDataProcessor> ProcessorRegistry::find(IDataProcessor* processor) const {
    boost::lock_guard<boost::mutex> lock(listMutex_);
    for (const Entry& entry : entries_) {
        if (entry.processor == processor) return entry.owner;
    }
    return {};
}

boost::shared_ptr<IDataProcessor> ProcessorRegistry::remove(IDataProcessor* processor) {
    boost::lock_guard<boost::mutex> lock(listMutex_);
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [processor](const Entry& e) { return e.processor == processor; });
    if (it == entries_.end()) return {};
    boost::shared_ptr<IDataProcessor> owner = std::move(it->owner);
    entries_.erase(it);
    return owner;
}

}  // namespace Processor
