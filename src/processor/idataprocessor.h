#pragma once

#include <boost/function.hpp>

namespace Processor {

class IDataProcessor;

// The kind of an item a processor hands to its owner.
enum EProcessorDecodedType {
    StatusText = 0,  // NUL-terminated; the size counts the NUL
    ReplyData = 1,   // not terminated; the size is the line's length (may be 0)
    // Received bytes were dropped before the processor saw them, so the
    // reply in progress will never be complete: the owner treats its
    // outstanding command as failed. No data (null, size 0).
    ReplyLost = 2
};

// Called on the registry's worker thread with the processor's mutex held.
// A StatusText pointer stays valid for good; a ReplyData pointer points into
// the processor's buffer and is readable only until its next processData
// call, so a receiver that keeps the bytes copies them during the call.
using DecodedHandler = boost::function<void(IDataProcessor* processor, EProcessorDecodedType type,
                                            const void* data, unsigned size)>;

// A response processor: frames a module's replies out of the bytes its port
// delivers. Results are the codes of ProcessorResult (processor.h).
class IDataProcessor {
public:
    // Appends received bytes and delivers every completed reply. `context`
    // tells which stretch of the port's life the bytes come from (see
    // restart); bytes of another stretch are ignored.
    virtual int processData(const char* data, unsigned length, int context) = 0;
    // Starts the framing afresh: whatever was received so far is dropped,
    // and from now on only bytes pushed with `context` count. A port that
    // was reopened or purged starts a new context, so a reply cut off by
    // the loss is never glued to the first reply after it. With `lost`,
    // bytes went missing in the middle of the stream: ReplyLost is
    // delivered, and everything up to and including the next prompt is
    // dropped too, since it is the tail of a reply whose head is gone.
    virtual void restart(int context, bool lost) = 0;
    // A control request from the owner: `size` bytes at `data`.
    virtual int control(unsigned size, const void* data) = 0;
    virtual int setProperty(unsigned id, unsigned size, const void* value) = 0;
    virtual int getProperty(unsigned id, unsigned size, void* value) = 0;
    // Periodic hook posted by the owner.
    virtual void tick() = 0;
    virtual ~IDataProcessor() = default;
};

}  // namespace Processor
