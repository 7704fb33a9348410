/*
 * Talks to a module synchronously over a transport channel. open() starts the comm manager,
 * creates a processor for the module type, and opens a channel whose receive callback feeds
 * onData(). onData() copies each block into a ring slot and pushes it to the processor, whose
 * callback onDecoded() fills in the pending reply. execute() resets pending_, writes the command
 * and waits on replied_ until onDecoded() marks the reply answered. mutex_ guards pending_ and
 * received_, which both the caller and the callback touch.
 */
#include "replyclient.h"

#include "processor/processor.h"

ReplyClient::~ReplyClient() {
    close();
}

bool ReplyClient::open(const std::string& port, unsigned baudRate, int processorType) {
    // The slots are sized before the channel opens, because onData() copies into them with
    // std::copy, which never grows a vector.
    for (auto& slot : ring_) slot.resize(SlotSize);
    if (tdi::createCommManager(&manager_) != tdi::Ok ||
        tdi::startCommManager(manager_) != tdi::Ok) {
        error_ = "the transport could not be started";
        return false;
    }
    // The processor exists before the channel is opened, so onData() has somewhere to push from
    // the first block; each decoded item goes to onDecoded().
    const int made = Processor::createProcessor(
        processorType, &processor_,
        [this](Processor::IDataProcessor*, Processor::EProcessorDecodedType type, const void* data,
               unsigned size) { onDecoded(type, data, size); });
    if (made != Processor::Done) {
        error_ = "unknown module type";
        return false;
    }
    const int result = tdi::openChannel(
        manager_, port.c_str(), baudRate, 1, 0, 0,
        [this](int, std::vector<char>& buffer, std::size_t count) { onData(buffer, count); }, {},
        {}, &channel_);
    if (result != tdi::Ok || !channel_) {
        // For a busy port P the message is "P is busy"; results other than not-found and busy get
        // the generic message.
        error_ = result == static_cast<int>(tdi::PortNotFound) ? port + " was not found"
                 : result == static_cast<int>(tdi::PortBusy)   ? port + " is busy"
                                                               : port + " could not be opened";
        return false;
    }
    // As the program's devices do: a line at a time, the prompt at once.
    if (const char end = Processor::promptEnd(processorType))
        (void)tdi::setChannelLineEnd(manager_, channel_, end);
    return true;
}

void ReplyClient::close() {
    if (channel_) tdi::closeChannel(manager_, &channel_);
    if (processor_) Processor::destroyProcessor(processor_);
    // Clearing processor_ lets close() run again, as the destructor does, without destroying the
    // processor twice.
    processor_ = nullptr;
}

ReplyClient::Reply ReplyClient::execute(const std::string& command,
                                        std::chrono::milliseconds timeout) {
    std::string line = command;
    // CR LF is added unless the command already ends with it: "i" becomes "i\r\n", and a
    // one-character command always gets it.
    if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) line += "\r\n";
    std::unique_lock<std::mutex> lock(mutex_);
    // Resetting pending_ under the lock before writing keeps an earlier reply from satisfying this
    // wait; a failed write returns this unanswered Reply.
    pending_ = Reply();
    if (!channel_ || tdi::writeChannel(manager_, channel_, line.data(), line.size()) != tdi::Ok)
        return pending_;
    // On timeout the Reply comes back with answered false, keeping any status text that had
    // already arrived.
    replied_.wait_for(lock, timeout, [this] { return pending_.answered; });
    return pending_;
}

std::size_t ReplyClient::bytesReceived() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void ReplyClient::onData(std::vector<char>& buffer, std::size_t count) {
    // A block larger than SlotSize is dropped whole: it is neither counted nor decoded.
    if (count > SlotSize) return;
    std::vector<char>& slot = ring_[nextSlot_];
    std::copy(buffer.begin(), buffer.begin() + count, slot.begin());
    nextSlot_ = (nextSlot_ + 1) % RingSlots;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_ += count;
    }
    // The push happens after mutex_ is released; onDecoded() takes the same mutex.
    Processor::pushProcessorData(processor_, slot.data(), static_cast<unsigned>(count), 0);
}

void ReplyClient::onDecoded(Processor::EProcessorDecodedType type, const void* data,
                            unsigned size) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Status text only records the status, read as a NUL-terminated string with size ignored; any
    // other type is the data line, which ends the wait.
    if (type == Processor::StatusText) {
        pending_.status = static_cast<const char*>(data);
    } else {
        pending_.data.assign(static_cast<const char*>(data), size);
        pending_.answered = true;
        replied_.notify_all();
    }
}
