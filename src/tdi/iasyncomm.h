#pragma once

#include <boost/asio/serial_port_base.hpp>
#include <boost/function.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tdi {

// Received bytes: the channel's context, its read buffer and the number of
// new bytes at its start. The buffer is reused by the next read as soon as
// the handler returns; a receiver that keeps the bytes copies them.
using DataHandler =
    boost::function<void(int context, std::vector<char>& buffer, std::size_t count)>;
using WrittenHandler = boost::function<void(std::size_t bytesWritten)>;
// The system error code of a failed operation (see systemerror.h).
using ErrorHandler = boost::function<void(int errorCode)>;

// Line settings applied together with a baud rate. Built through the Asio
// option types, whose constructors reject out-of-range values with
// std::out_of_range.
struct SerialSettings {
    SerialSettings(unsigned characterSize, unsigned parity, unsigned stopBits, unsigned flowControl)
        : characterSize(boost::asio::serial_port_base::character_size(characterSize).value()),
          parity(boost::asio::serial_port_base::parity(
                     static_cast<boost::asio::serial_port_base::parity::type>(parity))
                     .value()),
          stopBits(boost::asio::serial_port_base::stop_bits(
                       static_cast<boost::asio::serial_port_base::stop_bits::type>(stopBits))
                       .value()),
          flowControl(
              boost::asio::serial_port_base::flow_control(
                  static_cast<boost::asio::serial_port_base::flow_control::type>(flowControl))
                  .value()) {}

    std::uint32_t characterSize;  // 5 to 8 data bits
    std::uint32_t parity;         // 0 none, 1 odd, 2 even
    std::uint32_t stopBits;       // 0 one, 1 one and a half, 2 two
    std::uint32_t flowControl;    // 0 none, 1 XON/XOFF, 2 RTS/CTS
};

// A byte channel. Writes and setMuted may be called from any thread; open,
// close and setOptions come from the transport manager. Completions and all
// three callbacks run on the thread that runs the channel's IoService.
class IAsynComm {
public:
    virtual bool setOptions(unsigned baudRate, SerialSettings settings) = 0;
    virtual void open(const std::string& name, unsigned inQueue, unsigned outQueue,
                      boost::system::error_code& ec) = 0;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;
    virtual void write(const std::string& data) = 0;
    virtual void write(const std::vector<char>& data) = 0;
    virtual void write(const char* data, std::size_t length) = 0;
    virtual void setMuted(bool muted) = 0;
    // Line mode: received bytes are handed over at each line feed and at
    // `end`, in one piece per line, rather than as they trickle in. For a
    // device whose messages end in a known byte this saves a wake-up per
    // byte on a slow line and hands the end of a message over the moment
    // it arrives. False where the channel has no such mode.
    virtual bool setLineEnd(char end) { return false; }
    virtual ~IAsynComm() = default;
};

}  // namespace tdi
