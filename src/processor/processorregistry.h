#pragma once

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <utility>
#include <vector>

#include "processor/idataprocessor.h"
#include "tdi/iosthread.h"

namespace Processor {

// Every live processor of the process, and the one worker thread on which
// all their framing and all decoded-item callbacks run. Built before main
// (so that owners created during static initialisation find it) and torn
// down at exit. Reached through the free functions of processor.h.
class ProcessorRegistry : boost::noncopyable {
public:
    static ProcessorRegistry& instance();
    ~ProcessorRegistry();

    void add(IDataProcessor* processor, boost::shared_ptr<IDataProcessor> owner);
    // A shared reference to the registered processor, or null.
    boost::shared_ptr<IDataProcessor> find(IDataProcessor* processor) const;
    // Unregisters the processor and hands back the registry's reference, or
    // null. The caller drops it after the list's lock is released: it may be
    // the last one, and deleting a processor releases its owner's handler,
    // which may well call back into the registry.
    boost::shared_ptr<IDataProcessor> remove(IDataProcessor* processor);

    // Runs the handler on the worker thread, in the order posted.
    template <class Handler>
    void post(Handler&& handler) {
        worker_.post(std::forward<Handler>(handler));
    }

private:
    ProcessorRegistry();

    struct Entry {
        IDataProcessor* processor;
        boost::shared_ptr<IDataProcessor> owner;
    };

    // Lookups come from the transport's I/O thread (pushProcessorData) while
    // the console thread adds and removes processors. Held only to read or
    // change the list, never while a processor or its handler runs.
    mutable boost::mutex listMutex_;
    std::vector<Entry> entries_;  // in order of creation
    tdi::IosThread worker_{"processors"};
};

}  // namespace Processor
