#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commandline.h"
#include "pagelocks.h"
#include "registerspace.h"

namespace sim {

// What a board answers to one command: success or failure, and the one
// data line that follows the status line (without its line end).
struct Reply {
    bool ok = false;
    std::string data;

    static Reply failed() { return {}; }
    static Reply success(std::string data = {}) { return {true, std::move(data)}; }
};

// A board personality: its registers and how it answers a command line.
// The commands every personality shares live here:
//   v PP SS CCCC        read CCCC registers of page PP from SS
//   w PP 01 VV RR       write the value VV to register RR
//   x PP CC SS b1,b2,.  write CC bytes from SS on
//   i                   identify
// A personality adds its own verbs (start commands, other read forms) in
// executeOwn and reacts to writes in afterWrite. The I/O loop never looks
// inside; it hands lines in and renders replies with the board's prompts.
class Board {
public:
    virtual ~Board() = default;
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // "507-KTE", "517-QLM": for messages.
    virtual std::string model() const = 0;
    virtual std::string successPrompt() const = 0;
    virtual std::string failurePrompt() const = 0;

    // Answers one command line (given without its line end). Any input at
    // all is answered; what the board does not understand fails.
    Reply execute(std::string_view line);

    // The reply as it goes on the line after the echo: the status line,
    // CR LF, the data line, CR LF and, unless left out, the prompt.
    std::string render(const Reply& reply, bool withPrompt = true) const;

    // The fibre link between the two ends. While it is down the far end's
    // pages cannot be reached: they read as zeros and refuse writes.
    virtual void setLinkUp(bool up) { linkUp_ = up; }
    bool linkUp() const { return linkUp_; }

    // Direct access, bypassing the write protection (for the control
    // channel and for tests).
    RegisterSpace& registers() { return registers_; }
    const RegisterSpace& registers() const { return registers_; }

    // Each byte as two upper-case hexadecimal digits and one blank, so
    // byte i starts at character 3i.
    static std::string hexBytes(const std::uint8_t* bytes, std::size_t count);

protected:
    Board() = default;

    virtual std::optional<Reply> executeOwn(const CommandLine& command) { return std::nullopt; }
    virtual std::string identification() const = 0;
    // Whether a page lies on the far end of the link.
    virtual bool farPage(int page) const { return false; }
    // Called after a serial write has changed count registers from first.
    virtual void afterWrite(int page, int first, int count) {}

    Reply read(int page, int start, int count) const;
    Reply write(int page, int start, const std::vector<std::uint8_t>& bytes);

    // Serial writes to page then fail with "COMMAND FAILED" unless the lock
    // register holds its code; openRegisters stay writable regardless.
    void protectPage(int page, PageLock lock, std::initializer_list<int> openRegisters = {}) {
        locks_.protect(page, lock, openRegisters);
    }
    const PageLocks& pageLocks() const { return locks_; }
    // Whether a lock is in force at all: a personality may have firmware
    // revisions without it.
    virtual bool lockEnforced(const PageLock& lock) const { return true; }

private:
    Reply dispatch(const CommandLine& command);
    Reply readCommand(const CommandLine& command) const;
    Reply singleWrite(const CommandLine& command);
    Reply blockWrite(const CommandLine& command);

    RegisterSpace registers_;
    PageLocks locks_;
    bool linkUp_ = true;
};

}  // namespace sim
