/*
 * Simulates a module's command set. execute() parses a line, and dispatch() first offers it to
 * executeOwn(), then handles the shared verbs v, w, x and a bare i. The command handlers check
 * their hex fields and pass them to read() or write(). These check the range against registers_,
 * zero or refuse far pages while the link is down, and apply page locks before storing and calling
 * afterWrite(). render() turns a Reply into the status line, the data line and, if asked, the
 * prompt matching the outcome.
 */
#include "board.h"

namespace sim {

namespace {

const char* const StatusSuccess = "COMMAND SUCCESSFUL";
const char* const StatusFailed = "COMMAND FAILED";

}  // namespace

Reply Board::execute(std::string_view line) {
    return dispatch(CommandLine(line));
}

std::string Board::render(const Reply& reply, bool withPrompt) const {
    // A success with data "0A " renders as "COMMAND SUCCESSFUL\r\n0A \r\n", then successPrompt()
    // when withPrompt is set.
    std::string out = reply.ok ? StatusSuccess : StatusFailed;
    out += "\r\n";
    out += reply.data;
    out += "\r\n";
    if (withPrompt) out += reply.ok ? successPrompt() : failurePrompt();
    return out;
}

// Each byte becomes two uppercase hex digits and a space, so {0x0A, 0xFF} becomes "0A FF " with a
// trailing space.
std::string Board::hexBytes(const std::uint8_t* bytes, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
        out += ' ';
    }
    return out;
}

Reply Board::dispatch(const CommandLine& command) {
    // A verb the board handles itself takes precedence over the shared verbs below.
    if (auto own = executeOwn(command)) return *own;
    const std::string& verb = command.verb();
    if (verb == "v") return readCommand(command);
    if (verb == "w") return singleWrite(command);
    if (verb == "x") return blockWrite(command);
    // i with any argument falls through to failure.
    if (verb == "i" && command.argumentCount() == 0) return Reply::success(identification());
    return Reply::failed();
}

Reply Board::read(int page, int start, int count) const {
    if (count < 1 || !RegisterSpace::validRange(page, start, count)) return Reply::failed();
    // While the link is down a far page reads as the requested number of zero bytes instead of
    // failing.
    if (farPage(page) && !linkUp()) {
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(count), 0);
        return Reply::success(hexBytes(zeros.data(), zeros.size()));
    }
    return Reply::success(
        hexBytes(registers_.page(page).data() + start, static_cast<std::size_t>(count)));
}

Reply Board::write(int page, int start, const std::vector<std::uint8_t>& bytes) {
    const int count = static_cast<int>(bytes.size());
    // The checks run in order: writability, then the link for far pages, then the lock. If any
    // check fails, the registers are left untouched.
    if (count < 1 || !registers_.writable(page, start, count)) return Reply::failed();
    if (farPage(page) && !linkUp()) return Reply::failed();
    // The lock is consulted only for writes that needsLock() flags and only when lockEnforced();
    // the write then needs isOpen() on the current registers.
    if (locks_.needsLock(page, start, count)) {
        const PageLock* lock = locks_.lockOf(page);
        if (lockEnforced(*lock) && !PageLocks::isOpen(registers_, *lock)) return Reply::failed();
    }
    registers_.setBytes(page, start, bytes);
    // afterWrite() sees the same range, only after the bytes are stored.
    afterWrite(page, start, count);
    return Reply::success();
}

// v PP SS CCCC
Reply Board::readCommand(const CommandLine& command) const {
    if (command.argumentCount() != 3) return Reply::failed();
    const auto page = command.hexArgument(0, 2);
    const auto start = command.hexArgument(1, 2);
    // For example, "v 01 10 0004" asks for four bytes of page 0x01 starting at 0x10.
    const auto count = command.hexArgument(2, 4);
    if (!page || !start || !count) return Reply::failed();
    return read(static_cast<int>(*page), static_cast<int>(*start), static_cast<int>(*count));
}

// w PP 01 VV RR: note the order, the value comes before the register.
Reply Board::singleWrite(const CommandLine& command) {
    if (command.argumentCount() != 4) return Reply::failed();
    const auto page = command.hexArgument(0, 2);
    const auto count = command.hexArgument(1, 2);
    const auto value = command.hexArgument(2, 2);
    const auto reg = command.hexArgument(3, 2);
    // The count field must be 1: "w 02 01 5A 30" writes 0x5A into register 0x30 of page 2.
    if (!page || !count || !value || !reg || *count != 1) return Reply::failed();
    return write(static_cast<int>(*page), static_cast<int>(*reg),
                 {static_cast<std::uint8_t>(*value)});
}

// x PP CC SS b1,b2,...,bn.
Reply Board::blockWrite(const CommandLine& command) {
    if (command.argumentCount() != 4) return Reply::failed();
    const auto page = command.hexArgument(0, 2);
    const auto count = command.hexArgument(1, 2);
    const auto start = command.hexArgument(2, 2);
    const auto bytes = CommandLine::parseByteList(command.argument(3));
    // The declared count must match the number of listed bytes; range and lock checks are left to
    // write().
    if (!page || !count || !start || !bytes || bytes->size() != *count) return Reply::failed();
    return write(static_cast<int>(*page), static_cast<int>(*start), *bytes);
}

}  // namespace sim
