#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "processor/processor.h"

namespace console {

// Where received blocks wait until the response processor has read them
// (pushProcessorData does not copy). One per open port, held by the
// channel's receive handler and by every block pushed to the processor, so
// it goes once the port is closed and the processor has read the last
// bytes: a device that stays idle keeps none.
//
// A slot is reused only once the processor has given it back. Should the
// processor fall a hundred blocks behind (a burst from a fast device, a
// stalled thread), further blocks wait in buffers of their own, up to
// MaxOverflowBytes; beyond that a block is refused, and the caller drops it
// and says so. Nothing queued is ever overwritten.
//
// Threads: store() and the counters' owner state on the transport's I/O
// thread; returned() on the processors' worker.
class ReceiveRing : public Processor::BytesLender,
                    public std::enable_shared_from_this<ReceiveRing> {
public:
    static constexpr std::size_t Slots = 100;
    static constexpr std::size_t SlotSize = 8193;
    // Larger blocks are refused; a slot keeps one spare byte.
    static constexpr std::size_t MaxBlock = 8192;
    static constexpr std::size_t MaxOverflowBytes = std::size_t{1} << 20;

    // `session` tags every block of this open port for the processor.
    ReceiveRing(int session, std::string portName);

    struct Block {
        const char* data = nullptr;  // null: refused
        std::shared_ptr<Processor::BytesLender> lender;
    };
    // A copy of the block, to be pushed with the lender returned; refused
    // (data null) when it is too large or there is no room left.
    Block store(const char* data, std::size_t count);
    // For a block that was stored but could not be pushed after all.
    void abandon(const Block& block);

    void returned(const char* data, unsigned length) noexcept override;

    // The session the port was opened under: tells this open from others.
    int openSession() const { return openSession_; }
    // The session blocks are pushed under; changed by a purge (any thread).
    int session() const { return session_.load(); }
    void setSession(int session) { session_.store(session); }
    const std::string& portName() const { return portName_; }

    // Blocks stored and not yet returned, and overflow bytes waiting.
    std::size_t queuedSlots() const;
    std::size_t overflowBytes() const { return overflowBytes_.load(); }

    // I/O thread only: the receive handler's state, which goes with the
    // open port. The session the processor was last told of, and whether
    // blocks are being dropped.
    int pushedSession = -1;
    bool overrun = false;
    std::size_t droppedBytes = 0;

private:
    class OverflowBlock;

    // Left uninitialised: only the slots a read fills take memory.
    std::unique_ptr<char[]> bytes_{new char[Slots * SlotSize]};
    std::array<std::atomic<bool>, Slots> busy_{};
    std::size_t next_ = 0;  // I/O thread only
    std::atomic<std::size_t> overflowBytes_{0};
    const int openSession_;
    std::atomic<int> session_;
    const std::string portName_;
};

}  // namespace console
