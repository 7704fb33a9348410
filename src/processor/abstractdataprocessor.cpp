#include "processor/abstractdataprocessor.h"

#include <algorithm>
#include <boost/thread/lock_guard.hpp>
#include <cstring>
#include <utility>

#include "processor/processor.h"

namespace Processor {

namespace {

// The handler receives these pointers for StatusText; they stay valid for
// the life of the process. The sizes handed out count the NUL.
constexpr char kSuccessText[] = "COMMAND SUCCESSFUL";
constexpr char kFailureText[] = "COMMAND FAILED";
constexpr std::string_view kSuccessStatus(kSuccessText, sizeof kSuccessText - 1);
constexpr std::string_view kFailureStatus(kFailureText, sizeof kFailureText - 1);

constexpr std::uint16_t kProperty0Default = 228;

}  // namespace

AbstractDataProcessor::AbstractDataProcessor(DecodedHandler handler)
    : decodedHandler(std::move(handler)), property0(kProperty0Default) {}

AbstractDataProcessor::~AbstractDataProcessor() {
    // Clearing under the mutex means no item is delivered from here on. The
    // handler's own state (often a reference to the owner) is released only
    // after the lock is dropped, so whatever that release runs cannot
    // deadlock on this processor.
    DecodedHandler released;
    {
        boost::lock_guard<boost::mutex> lock(mutex);
        released.swap(decodedHandler);
    }
}

int AbstractDataProcessor::setProperty(unsigned id, unsigned size, const void* value) {
    if (id != 0) return NotSettable;
    if (size != sizeof(std::uint16_t)) return BadSize;
    std::uint16_t v;
    std::memcpy(&v, value, sizeof v);
    property0.store(v);
    return Done;
}

int AbstractDataProcessor::getProperty(unsigned id, unsigned size, void* value) {
    if (id == 0) {
        if (size != sizeof(std::uint16_t)) return BadSize;
        const std::uint16_t v = property0.load();
        std::memcpy(value, &v, sizeof v);
    } else if (id == 1) {
        if (size != sizeof(std::int32_t)) return BadSize;
        const std::int32_t t = type();
        std::memcpy(value, &t, sizeof t);
    }
    // Unknown ids write nothing and still succeed; owners probe with them.
    return Done;
}

void AbstractDataProcessor::tick() {}

int AbstractDataProcessor::type() const {
    return 2;
}

void AbstractDataProcessor::notify(EProcessorDecodedType type, const void* data, unsigned size) {
    boost::lock_guard<boost::mutex> lock(mutex);
    if (decodedHandler) decodedHandler(this, type, data, size);
}

// ---------------------------------------------------------------------------
// Reply framing
//
// A reply is complete once the buffer holds a status text and the prompt
// that goes with it, in any order. The first status found wins, success
// before failure; its data line is the line after the status line.

void AbstractDataProcessor::restart(int context, bool lost) {
    forget();
    context_ = context;
    resynchronising_ = lost;
    if (lost) notify(ReplyLost, nullptr, 0);
}

void AbstractDataProcessor::forget() {
    received.clear();
    searches_.fill(Search{});
}

bool AbstractDataProcessor::skipToPrompt(std::string_view successPrompt,
                                         std::string_view failurePrompt) {
    advance(searches_[SuccessPrompt], successPrompt);
    advance(searches_[FailurePrompt], failurePrompt);
    std::size_t end = 0;
    for (const auto& [slot, prompt] :
         {std::pair{SuccessPrompt, successPrompt}, std::pair{FailurePrompt, failurePrompt}}) {
        if (searches_[slot].found) {
            const std::size_t e = searches_[slot].position + prompt.size();
            end = end == 0 ? e : std::min(end, e);
        }
    }
    if (end == 0) {
        // Keep only what may be the start of a prompt; its searches start
        // over on it.
        const std::size_t keep = std::max(successPrompt.size(), failurePrompt.size()) - 1;
        if (received.size() > keep) {
            received.erase(received.begin(), received.end() - static_cast<std::ptrdiff_t>(keep));
            searches_.fill(Search{});
        }
        return false;
    }
    received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(end));
    searches_.fill(Search{});
    resynchronising_ = false;
    return true;
}

int AbstractDataProcessor::frameReplies(const char* data, unsigned length, int context,
                                        std::string_view successPrompt,
                                        std::string_view failurePrompt) {
    // Left over from a port that was closed or purged since.
    if (context != context_) return Done;
    received.insert(received.end(), data, data + length);
    if (resynchronising_ && !skipToPrompt(successPrompt, failurePrompt)) return Done;
    for (;;) {
        advance(searches_[SuccessStatus], kSuccessStatus);
        advance(searches_[FailureStatus], kFailureStatus);
        advance(searches_[SuccessPrompt], successPrompt);
        advance(searches_[FailurePrompt], failurePrompt);
        if (deliverCompletedReply()) return Done;
        // A cut may forget a status, whose search then starts over on what is
        // left; go round once more so that search catches up. The second
        // pass never cuts again.
        if (!trimReceived()) return Done;
    }
}

// One pass with a count of matched pattern bytes. On a mismatch the count
// falls back to 1 when the byte is the pattern's first byte and to 0
// otherwise; it does not look for a shorter partial match inside the bytes
// already matched. That is deliberate: the framing is kept exactly as the
// rest of the system expects it, odd cases included. So "COMMAND SU"
// followed by "COMMAND SUCCESSFUL" holds no status: the 'C' that starts the
// real one is taken as the 'C' after "SU", and the 'O' after it resets the
// count to 0.
void AbstractDataProcessor::advance(Search& search, std::string_view pattern) {
    const char* const bytes = received.data();
    const std::size_t size = received.size();
    while (!search.found && search.scanned < size) {
        if (search.matched == 0) {
            // With nothing matched only the first pattern byte changes the
            // count, so skip straight to its next occurrence.
            const void* next =
                std::memchr(bytes + search.scanned, pattern[0], size - search.scanned);
            if (next == nullptr) {
                search.scanned = size;
                break;
            }
            search.scanned = static_cast<const char*>(next) - bytes;
        }
        const char b = bytes[search.scanned++];
        if (b == pattern[search.matched]) {
            ++search.matched;
        } else {
            search.matched = (b == pattern[0]) ? 1 : 0;
        }
        if (search.matched == pattern.size()) {
            search.found = true;
            search.position = search.scanned - pattern.size();
        }
    }
}

bool AbstractDataProcessor::deliverCompletedReply() {
    const char* status;
    unsigned statusSize;
    std::size_t p;
    if (searches_[SuccessStatus].found && searches_[SuccessPrompt].found) {
        status = kSuccessText;
        statusSize = sizeof kSuccessText;
        p = searches_[SuccessStatus].position;
    } else if (searches_[FailureStatus].found && searches_[FailurePrompt].found) {
        status = kFailureText;
        statusSize = sizeof kFailureText;
        p = searches_[FailureStatus].position;
    } else {
        return false;
    }

    notify(StatusText, status, statusSize);

    // The data line starts after the first CR LF at or after the status (a
    // CR as the buffer's last byte does not count), or at the status itself
    // when there is none, and ends at the next CR or at the buffer's end.
    const char* const begin = received.data();
    const char* const end = begin + received.size();
    const char* line = begin + p;
    for (const char* c = line; c + 1 < end; ++c) {
        if (c[0] == '\r' && c[1] == '\n') {
            line = c + 2;
            break;
        }
    }
    const char* lineEnd = line;
    while (lineEnd < end && *lineEnd != '\r') ++lineEnd;
    notify(ReplyData, line, static_cast<unsigned>(lineEnd - line));

    // Everything goes, including whatever followed the prompt in the same
    // block; the storage stays so the next reply needs no allocation.
    forget();
    return true;
}

// Drops the oldest bytes once the buffer is over its bound, keeping the
// newest kReceivedKeep. The searches carry their state across the cut, so a
// status or prompt that is still arriving (even one whose first bytes were
// in the block that caused the cut) is found exactly as without the cut. Of
// what was already found:
//  - a prompt stays found: framing asks only whether it has been seen;
//  - a status that lies in the kept tail moves with it;
//  - a status that starts before the cut is forgotten, and its search starts
//    over on the kept bytes. Its data line would be older than kReceivedKeep
//    and its prompt never came, so that reply is abandoned rather than let
//    it pin the buffer's growth.
bool AbstractDataProcessor::trimReceived() {
    if (received.size() <= kReceivedMax) return false;
    const std::size_t cut = received.size() - kReceivedKeep;
    for (int slot = 0; slot < SearchCount; ++slot) {
        Search& search = searches_[slot];
        const bool isStatus = slot == SuccessStatus || slot == FailureStatus;
        if (!search.found) {
            // Fully scanned, and its partial match (shorter than any
            // pattern) lies in the kept tail.
            search.scanned -= cut;
        } else if (!isStatus) {
            search.position = 0;
        } else if (search.position >= cut) {
            search.position -= cut;
        } else {
            search = Search{};
        }
    }
    received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(cut));
    return true;
}

}  // namespace Processor
