// Reply framing throughput: bytes per second through a processor fed in
// pieces of 1, 64 and 4096 bytes (a serial adapter delivers anything from
// single bytes to a full read buffer). Prints figures only; nothing here
// passes or fails on time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "processor/processor.h"
#include "processor/tavik507kteprocessor.h"

namespace {

using Processor::EProcessorDecodedType;
using Processor::IDataProcessor;

// A 507-KTE read of 256 registers as the board sends it: echo, status, one
// data line of "xx " per register, prompt. About 830 bytes.
std::string readReply() {
    static const char hex[] = "0123456789ABCDEF";
    std::string reply = "v 42 00 0100\r\nCOMMAND SUCCESSFUL\r\n";
    for (unsigned r = 0; r < 256; ++r) {
        reply += hex[r >> 4];
        reply += hex[r & 15];
        reply += ' ';
    }
    reply += "\r\nModel507>";
    return reply;
}

template <class Feed>
void inPieces(const std::string& bytes, std::size_t piece, Feed&& feed) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        feed(bytes.data() + at, static_cast<unsigned>(std::min(piece, bytes.size() - at)));
    }
}

// The processor called directly: the framing alone.
void ReadReplyFraming(benchmark::State& state) {
    const std::size_t piece = static_cast<std::size_t>(state.range(0));
    const std::string reply = readReply();
    std::size_t replies = 0;
    Processor::Tavik507KTEProcessor processor(
        [&replies](IDataProcessor*, EProcessorDecodedType type, const void* data, unsigned size) {
            benchmark::DoNotOptimize(data);
            if (type == Processor::ReplyData && size == 256 * 3) ++replies;
        });
    for (auto _ : state) {
        inPieces(reply, piece, [&](const char* data, unsigned length) {
            processor.processData(data, length, 0);
        });
    }
    if (replies != static_cast<std::size_t>(state.iterations())) {
        state.SkipWithError("a reply was not framed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
    state.counters["replies/s"] =
        benchmark::Counter(static_cast<double>(replies), benchmark::Counter::kIsRate);
}
BENCHMARK(ReadReplyFraming)->Arg(1)->Arg(64)->Arg(4096);

// A module that streams register text and never sends a status line: the
// buffer is held to its bound by cutting off the oldest bytes.
void TextWithoutStatus(benchmark::State& state) {
    const std::size_t piece = static_cast<std::size_t>(state.range(0));
    std::string text;
    while (text.size() < 64 * 1024) text += "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF\r\n";
    Processor::Tavik507KTEProcessor processor({});
    for (auto _ : state) {
        inPieces(text, piece, [&](const char* data, unsigned length) {
            processor.processData(data, length, 0);
        });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(TextWithoutStatus)->Arg(64)->Arg(4096);

// Through the registry, as the console's device uses it: pieces posted to
// the worker thread, timed until the reply's data line has been delivered.
void ReadReplyThroughRegistry(benchmark::State& state) {
    const std::size_t piece = static_cast<std::size_t>(state.range(0));
    const std::string reply = readReply();
    std::mutex mutex;
    std::condition_variable delivered;
    std::size_t replies = 0;
    IDataProcessor* processor = nullptr;
    if (Processor::createProcessor(
            0, &processor, [&](IDataProcessor*, EProcessorDecodedType type, const void*, unsigned) {
                if (type != Processor::ReplyData) return;
                std::lock_guard<std::mutex> lock(mutex);
                ++replies;
                delivered.notify_all();
            }) != Processor::Done) {
        state.SkipWithError("createProcessor failed");
        return;
    }
    std::size_t expected = 0;
    for (auto _ : state) {
        inPieces(reply, piece, [&](const char* data, unsigned length) {
            Processor::pushProcessorData(processor, data, length, 0);
        });
        ++expected;
        std::unique_lock<std::mutex> lock(mutex);
        delivered.wait(lock, [&] { return replies == expected; });
    }
    Processor::destroyProcessor(processor);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(ReadReplyThroughRegistry)->Arg(1)->Arg(64)->Arg(4096)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
