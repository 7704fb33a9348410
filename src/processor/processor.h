#pragma once

#include <cstdint>
#include <memory>

#include "processor/idataprocessor.h"

namespace Processor {

// Results of the processors and of the free functions below. Success is not
// 0. Every code fits in int, the type the operations return.
enum ProcessorResult : std::int32_t {
    Done = 0x20000000,
    UnknownType = 0x20000001,       // createProcessor with a type other than 0 or 1
    UnknownProcessor = 0x20000002,  // the pointer is not in the registry
    BadSize = 0x20000003,           // a property access with the wrong size
    NotSettable = 0x20000005        // setProperty on a property other than 0
};

// Creates a processor of `type` (0: 507-KTE, 1: 517-QLM) with `handler` as
// its decodedHandler, registers it and stores its plain pointer in *out
// (left untouched on failure).
[[nodiscard]] int createProcessor(int type, IDataProcessor** out, DecodedHandler handler);

// The last byte of every prompt that ends a reply of `type` ('>' for both
// module types), or '\0' for an unknown type. The transport hands received
// bytes over the moment it arrives (tdi::setChannelLineEnd).
char promptEnd(int type);

// Unregisters the processor. It is deleted once the last reference is gone,
// which may be after work already queued for it has run.
int destroyProcessor(IDataProcessor* processor);

// Calls control(size, data) on the caller's thread.
int controlProcessor(IDataProcessor* processor, unsigned size, const void* data);

// Posts tick() to the registry's worker thread.
int tickProcessor(IDataProcessor* processor);

// The owner of the bytes of a push, which must stay valid and unchanged
// until the processor has read them.
class BytesLender {
public:
    virtual ~BytesLender() = default;
    // On the worker thread, once the processor is done with the bytes: they
    // may be reused from now on.
    virtual void returned(const char* data, unsigned length) noexcept = 0;
};

// Posts processData(data, length, context) to the registry's worker thread.
// The bytes are not copied: the caller keeps them valid and unchanged until
// the posted call has run. lender, if given, is held until then (so a
// buffer it owns may be let go by everyone else meanwhile) and is told when
// the bytes have been read.
int pushProcessorData(IDataProcessor* processor, const char* data, unsigned length, int context,
                      std::shared_ptr<BytesLender> lender = nullptr);

// Posts restart(context, lost) to the worker thread, behind every push
// made before it.
int restartProcessor(IDataProcessor* processor, int context, bool lost);

}  // namespace Processor
