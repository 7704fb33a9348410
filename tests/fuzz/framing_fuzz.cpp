// Reply framing under arbitrary byte streams cut at arbitrary points.
//
// Input: byte 0 chooses the processor (bit 0: 517-QLM) and the mode (bit 1:
// replay the stream until the receive buffer must have been cut); byte 1
// seeds the cut points; the rest is the stream as the port delivered it.
//
// While the buffer stays under its bound, every item must equal what a
// plain model of the framing (a fresh search over the whole buffer after
// every block) delivers for the same blocks. Always: items come in pairs,
// status first, with one of the two texts and its size counting the NUL;
// the data line lies inside the buffer and holds no carriage return; the
// buffer never exceeds its bound.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "framingmodel.h"
#include "processor/processor.h"
#include "processor/tavik507kteprocessor.h"
#include "processor/tavik517qlmprocessor.h"

namespace {

using Processor::AbstractDataProcessor;

constexpr std::size_t kModelledBytes = 8192;
static_assert(kModelledBytes < AbstractDataProcessor::kReceivedMax);

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "framing invariant broken: %s\n", what);
    std::abort();
}

struct Item {
    int type;
    std::string bytes;
    bool operator==(const Item& other) const {
        return type == other.type && bytes == other.bytes;
    }
};

template <class Base>
class Probe : public Base {
public:
    using Base::Base;
    const std::vector<char>& buffer() const { return this->received; }
};

// Small and reproducible: the cut points depend on the input only.
struct Cuts {
    std::uint32_t state;
    std::size_t scale;
    std::size_t next(std::size_t left) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Mostly short blocks, now and then a long one, as a tty delivers.
        const std::size_t limit = (state & 7) == 0 ? 4096 : 24;
        return std::min<std::size_t>(left, 1 + (state >> 8) % (limit * scale));
    }
};

template <class P>
void run(std::string_view stream, std::uint8_t seed, bool replay, std::string_view successPrompt,
         std::string_view failurePrompt) {
    std::vector<Item> delivered;
    const std::vector<char>* buffer = nullptr;
    Probe<P> processor([&](Processor::IDataProcessor*, Processor::EProcessorDecodedType type,
                           const void* data, unsigned size) {
        const char* bytes = static_cast<const char*>(data);
        if (type == Processor::StatusText) {
            if (!delivered.empty() && delivered.back().type == Processor::StatusText)
                fail("two status texts in a row");
            const std::string_view text(bytes, size);
            if (text != std::string_view("COMMAND SUCCESSFUL", 19) &&
                text != std::string_view("COMMAND FAILED", 15))
                fail("status text or size");
        } else if (type == Processor::ReplyData) {
            if (delivered.empty() || delivered.back().type != Processor::StatusText)
                fail("reply data without its status");
            const char* begin = buffer->data();
            if (size != 0 && (bytes < begin || bytes + size > begin + buffer->size()))
                fail("reply data outside the receive buffer");
            if (std::memchr(bytes, '\r', size) != nullptr) fail("carriage return in the data line");
        } else {
            fail("unknown item type");
        }
        delivered.push_back({type, std::string(bytes, size)});
    });
    buffer = &processor.buffer();

    testsupport::FramingModel model{std::string(successPrompt), std::string(failurePrompt)};
    bool modelled = true;  // the model has no bound; compare only within it
    // Replaying runs well past the bound so that the buffer must be cut. A
    // short stream is tiled first, and blocks are longer, so that getting
    // there takes a few hundred calls rather than a few hundred thousand.
    std::string tiled;
    if (replay && !stream.empty()) {
        while (tiled.size() < 4096) tiled.append(stream);
        stream = tiled;
    }
    Cuts cuts{0x9E3779B9u ^ (std::uint32_t(seed) * 0x01000193u), replay ? 64u : 1u};
    const std::size_t total =
        replay && !stream.empty() ? 2 * AbstractDataProcessor::kReceivedMax + 4096 : stream.size();
    std::size_t fed = 0;
    std::size_t offset = 0;
    while (fed < total) {
        const std::size_t length = cuts.next(std::min(total - fed, stream.size() - offset));
        const std::string_view block = stream.substr(offset, length);
        delivered.clear();
        processor.processData(block.data(), static_cast<unsigned>(block.size()), 0);
        if (processor.buffer().size() > AbstractDataProcessor::kReceivedMax)
            fail("receive buffer over its bound");
        if (delivered.size() != 0 && delivered.size() != 2) fail("not exactly two items per reply");
        if (delivered.size() == 2 && !processor.buffer().empty())
            fail("buffer not emptied by a completed reply");
        if (modelled) {
            std::vector<Item> expected;
            if (const auto reply = model.feed(block)) {
                expected = {{Processor::StatusText, std::string(reply->status) + '\0'},
                            {Processor::ReplyData, reply->data}};
            }
            if (expected != delivered) fail("differs from the plain framing");
            // The model searches its whole buffer after every block; past a
            // few kilobytes that costs more than it finds.
            if (model.buffer().size() > kModelledBytes) modelled = false;
        }
        fed += length;
        offset = (offset + length) % stream.size();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const bool qlm = data[0] & 1;
    const bool replay = data[0] & 2;
    const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
    if (qlm) {
        run<Processor::Tavik517QLMProcessor>(stream, data[1], replay, "diag_mf00>",
                                             "Model517_DEM>");
    } else {
        run<Processor::Tavik507KTEProcessor>(stream, data[1], replay, "Model507>", "Model507>");
    }
    return 0;
}
