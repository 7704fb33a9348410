#pragma once

#include <array>
#include <atomic>
#include <boost/thread/mutex.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "processor/idataprocessor.h"

namespace Processor {

// What the two processors share: the owner's handler, the receive buffer,
// property 0 and the reply framing. They differ only in their prompts and
// their type number.
class AbstractDataProcessor : public IDataProcessor {
public:
    // `received` never holds more than kReceivedMax bytes when processData
    // returns. A module that streams text without ever sending a status line
    // would otherwise grow it without end; the newest kReceivedKeep bytes
    // survive a cut. A 507 read of 256 registers is about 800 bytes.
    static constexpr std::size_t kReceivedKeep = 64 * 1024;
    static constexpr std::size_t kReceivedMax = 2 * kReceivedKeep;

    explicit AbstractDataProcessor(DecodedHandler handler);
    ~AbstractDataProcessor() override;

    AbstractDataProcessor(const AbstractDataProcessor&) = delete;
    AbstractDataProcessor& operator=(const AbstractDataProcessor&) = delete;

    void restart(int context, bool lost) override;
    int setProperty(unsigned id, unsigned size, const void* value) override;
    int getProperty(unsigned id, unsigned size, void* value) override;
    void tick() override;

    // 0 for the 507-KTE processor, 1 for the 517-QLM processor.
    virtual int type() const;

protected:
    // Appends the bytes and delivers the first completed reply, if any: its
    // status text, then its data line; the buffer is then emptied.
    int frameReplies(const char* data, unsigned length, int context, std::string_view successPrompt,
                     std::string_view failurePrompt);

    // Calls decodedHandler, if set, under the mutex.
    void notify(EProcessorDecodedType type, const void* data, unsigned size);

    DecodedHandler decodedHandler;
    // Everything received since the last completed reply (within the bound
    // above). Touched only on the worker thread, so it needs no lock.
    std::vector<char> received;
    // Nothing in the system gives it a meaning; read and written by the
    // owner's thread, so it is atomic in case the handler looks at it too.
    std::atomic<std::uint16_t> property0;
    // Held while decodedHandler runs and while the destructor clears it.
    boost::mutex mutex;

private:
    // The state of one left-to-right search over `received`. Bytes are only
    // ever appended until the buffer is emptied, so resuming where the last
    // call stopped gives exactly what a fresh pass over the whole buffer
    // would, at the cost of the new bytes only.
    struct Search {
        std::size_t scanned = 0;  // bytes of `received` already looked at
        std::size_t matched = 0;  // pattern bytes matched just before `scanned`
        bool found = false;
        std::size_t position = 0;  // first byte of the first match, when found
    };
    enum SearchSlot { SuccessStatus, FailureStatus, SuccessPrompt, FailurePrompt, SearchCount };

    void advance(Search& search, std::string_view pattern);
    bool deliverCompletedReply();
    bool trimReceived();
    // While resynchronising: drops what comes before the end of the next
    // prompt. True once a prompt was found (the rest is framed as usual).
    bool skipToPrompt(std::string_view successPrompt, std::string_view failurePrompt);
    void forget();

    std::array<Search, SearchCount> searches_;
    // Worker thread only, like `received`.
    int context_ = 0;
    bool resynchronising_ = false;
};

}  // namespace Processor
