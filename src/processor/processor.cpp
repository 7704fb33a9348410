/*
 * Free functions through which an owner drives processors by their plain pointers. Each looks the
 * pointer up in the registry, which holds the shared owner, and either acts at once (create,
 * destroy, control) or posts the call to the registry's worker with a shared reference captured. A
 * processor therefore stays alive while its registry entry or any queued call still holds it.
 */
#include "processor/processor.h"

#include <boost/make_shared.hpp>

#include "processor/processorregistry.h"
#include "processor/tavik507kteprocessor.h"
#include "processor/tavik517qlmprocessor.h"

namespace Processor {

int createProcessor(int type, IDataProcessor** out, DecodedHandler handler) {
    boost::shared_ptr<IDataProcessor> processor;
    switch (type) {
        case 0:
            processor = boost::make_shared<Tavik507KTEProcessor>(std::move(handler));
            break;
        case 1:
            processor = boost::make_shared<Tavik517QLMProcessor>(std::move(handler));
            break;
        default:
            return UnknownType;
    }
    // Taken before the move, since after it `processor` is empty and only the registry holds the
    // processor.
    IDataProcessor* const plain = processor.get();
    ProcessorRegistry::instance().add(plain, std::move(processor));
    *out = plain;
    return Done;
}

char promptEnd(int type) {
    // "Model507>"; "diag_mf00>" and "Model517_DEM>".
    return type == 0 || type == 1 ? '>' : '\0';
}

int destroyProcessor(IDataProcessor* processor) {
    // Work still queued holds its own reference; otherwise the processor is
    // deleted here, as `removed` goes, after the list's lock was released.
    const boost::shared_ptr<IDataProcessor> removed =
        ProcessorRegistry::instance().remove(processor);
    return removed ? Done : UnknownProcessor;
}

int controlProcessor(IDataProcessor* processor, unsigned size, const void* data) {
    // The shared reference keeps the processor alive while control runs, even if it is
    // unregistered on another thread meanwhile.
    const boost::shared_ptr<IDataProcessor> target = ProcessorRegistry::instance().find(processor);
    if (!target) return UnknownProcessor;
    return target->control(size, data);
}

int tickProcessor(IDataProcessor* processor) {
    const boost::shared_ptr<IDataProcessor> target = ProcessorRegistry::instance().find(processor);
    if (!target) return UnknownProcessor;
    // Done means only that tick was queued; it runs later on the worker thread.
    ProcessorRegistry::instance().post([target] { target->tick(); });
    return Done;
}

int pushProcessorData(IDataProcessor* processor, const char* data, unsigned length, int context,
                      std::shared_ptr<BytesLender> lender) {
    const boost::shared_ptr<IDataProcessor> target = ProcessorRegistry::instance().find(processor);
    if (!target) return UnknownProcessor;
    // The posted call keeps the processor alive until it has run, even if it
    // is unregistered meanwhile; the bytes stay the caller's.
    ProcessorRegistry::instance().post([target, data, length, context, lender = std::move(lender)] {
        target->processData(data, length, context);
        // Told only after processData has returned, so the lender cannot reuse bytes the processor
        // is still reading.
        if (lender) lender->returned(data, length);
    });
    return Done;
}

int restartProcessor(IDataProcessor* processor, int context, bool lost) {
    const boost::shared_ptr<IDataProcessor> target = ProcessorRegistry::instance().find(processor);
    if (!target) return UnknownProcessor;
    // Queued behind earlier pushes, so bytes pushed before the restart are still framed under the
    // old context.
    ProcessorRegistry::instance().post([target, context, lost] { target->restart(context, lost); });
    return Done;
}

}  // namespace Processor
