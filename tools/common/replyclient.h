#pragma once

// A small synchronous client of a module, for the developer tools and the
// benchmarks: opens a port through the transport, frames the replies with
// the module type's processor and waits for each reply in turn.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "commmanager.h"
#include "processor/idataprocessor.h"

class ReplyClient {
public:
    struct Reply {
        bool answered = false;
        std::string status;  // "COMMAND SUCCESSFUL" or "COMMAND FAILED"
        std::string data;    // the reply data line
    };

    ReplyClient() = default;
    ~ReplyClient();
    ReplyClient(const ReplyClient&) = delete;
    ReplyClient& operator=(const ReplyClient&) = delete;

    // processorType: 0 for a 507-KTE, 1 for a 517-QLM. Returns false with a
    // message in error() when the port or the processor cannot be had.
    bool open(const std::string& port, unsigned baudRate, int processorType);
    void close();

    // Sends one command line (CR LF is added when missing) and waits for its
    // reply up to `timeout`.
    Reply execute(const std::string& command,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(2500));

    // Bytes received since open().
    std::size_t bytesReceived();
    const std::string& error() const { return error_; }

private:
    static constexpr int RingSlots = 100;
    static constexpr std::size_t SlotSize = 8192;

    void onData(std::vector<char>& buffer, std::size_t count);
    void onDecoded(Processor::EProcessorDecodedType type, const void* data, unsigned size);

    tdi::CommManager* manager_ = nullptr;
    tdi::IAsynComm* channel_ = nullptr;
    Processor::IDataProcessor* processor_ = nullptr;
    // Received blocks wait here until the processor's worker has framed
    // them; slots are used in turn.
    std::vector<std::vector<char>> ring_ = std::vector<std::vector<char>>(RingSlots);
    int nextSlot_ = 0;  // I/O thread only

    std::mutex mutex_;
    std::condition_variable replied_;
    Reply pending_;
    std::size_t received_ = 0;
    std::string error_;
};
