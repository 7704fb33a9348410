#include "console/receivering.h"

#include <cstring>

namespace console {

// A block that found every slot still queued: its own copy, counted against
// the ring's bound until the processor has read it.
class ReceiveRing::OverflowBlock : public Processor::BytesLender {
public:
    OverflowBlock(std::shared_ptr<ReceiveRing> ring, const char* data, std::size_t count)
        : ring_(std::move(ring)), bytes_(new char[count]), size_(count) {
        std::memcpy(bytes_.get(), data, count);
        ring_->overflowBytes_.fetch_add(count);
    }
    ~OverflowBlock() override { ring_->overflowBytes_.fetch_sub(size_); }
    const char* data() const { return bytes_.get(); }
    void returned(const char*, unsigned) noexcept override {}

private:
    std::shared_ptr<ReceiveRing> ring_;
    std::unique_ptr<char[]> bytes_;
    std::size_t size_;
};

ReceiveRing::ReceiveRing(int session, std::string portName)
    : openSession_(session), session_(session), portName_(std::move(portName)) {}

ReceiveRing::Block ReceiveRing::store(const char* data, std::size_t count) {
    Block block;
    if (count > MaxBlock) return block;
    // Acquire: the processor's reads of the slot happened before it gave
    // the slot back.
    if (!busy_[next_].load(std::memory_order_acquire)) {
        char* const slot = bytes_.get() + next_ * SlotSize;
        std::memcpy(slot, data, count);
        busy_[next_].store(true, std::memory_order_relaxed);
        next_ = (next_ + 1) % Slots;
        block.data = slot;
        block.lender = shared_from_this();
        return block;
    }
    // Slots are given back in the order they were filled, so the next one
    // is the first to come free; until then, blocks wait on the side.
    if (overflowBytes_.load() + count > MaxOverflowBytes) return block;
    auto overflow = std::make_shared<OverflowBlock>(shared_from_this(), data, count);
    block.data = overflow->data();
    block.lender = std::move(overflow);
    return block;
}

void ReceiveRing::abandon(const Block& block) {
    if (block.lender.get() == this) returned(block.data, 0);
}

void ReceiveRing::returned(const char* data, unsigned) noexcept {
    const char* const first = bytes_.get();
    if (data < first || data >= first + Slots * SlotSize) return;
    const auto index = static_cast<std::size_t>(data - first) / SlotSize;
    busy_[index].store(false, std::memory_order_release);
}

std::size_t ReceiveRing::queuedSlots() const {
    std::size_t n = 0;
    for (const auto& busy : busy_) n += busy.load() ? 1 : 0;
    return n;
}

}  // namespace console
