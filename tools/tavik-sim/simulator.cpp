/*
 * Runs a simulated module behind a pseudo-terminal: command lines read from the master side go to
 * the board model, and its rendered replies are queued, paced and written back. A single loop
 * waits in ppoll on a signalfd, an optional control FIFO and the master. Its time-out is the
 * earliest pending timer, so late replies, byte pacing, silent and vanish spells and clock faults
 * all wake it without threads. The fault plan decides per command or per elapsed time what goes
 * wrong. pending_ holds replies until they are due, and wire_ holds released bytes until pacing
 * lets them out.
 */
#include "simulator.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <sstream>

#include "boardfactory.h"
#include "sfpcontrol.h"
#include "tdi/portmap.h"

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Cap on released but unwritten bytes; pumpOutput drops the whole of wire_ once it grows past 1
// MiB.
constexpr std::size_t MaxWireBytes = 1 << 20;
// Wait before comeBack tries again after failing to reopen the terminal or republish the entry.
constexpr auto RetryDelay = std::chrono::seconds(1);
// How often the terminal is checked for an exclusive hold left by a client
// that died.
constexpr auto ExclusiveCheckInterval = std::chrono::milliseconds(500);

// For the log: control characters and non-ASCII bytes as \xHH.
std::string printable(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Each byte outside 0x20-0x7E becomes four characters built from its two nibbles, so "OK\r"
    // logs as OK\x0D.
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        }
    }
    return out;
}

std::vector<std::string> split(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    // Splits on runs of whitespace and drops empty words: "  silent  on " gives {"silent", "on"}.
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Accepts only 1 to 9 decimal digits, so the value is at most 999999999 and stoul cannot throw;
// signs, spaces and hex are refused.
std::optional<unsigned> parseNumber(const std::string& text) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return static_cast<unsigned>(std::stoul(text));
}

// The signals the loop handles itself: SIGINT, SIGTERM and SIGHUP stop it, while SIGUSR1 and
// SIGUSR2 toggle the vanish and silent spells.
sigset_t handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&set, sig);
    return set;
}

}  // namespace

Simulator::Simulator(SimOptions options, std::string portDirectory)
    : options_(std::move(options)),
      portDirectory_(std::move(portDirectory)),
      board_(createBoard(options_.board)),
      entry_(portDirectory_) {
    // An unseeded run draws a random seed; garbageRng_ is seeded from the same value, so the
    // garbage bytes follow the same seed as the plan.
    const std::uint64_t seed = options_.seed ? *options_.seed : std::random_device{}();
    plan_ = FaultPlan(seed);
    garbageRng_.seed(seed ^ 0x9E3779B97F4A7C15ULL);
    // Rules go into the seeded plan; adding them before the assignment above would lose them.
    for (const auto& [fault, trigger] : options_.faultRules) plan_.addRule(fault, trigger);
    // The seed is printed only when some rule is random and the user gave no seed, the one case
    // where the run could not otherwise be repeated.
    if (plan_.hasRandomRules() && !options_.seed)
        std::cerr << "tavik-sim: fault seed " << seed << " (replay with --seed)" << std::endl;
}

Simulator::~Simulator() {
    // Only set once setUp got as far as creating the signalfd.
    if (signalFd_ >= 0) ::close(signalFd_);
}

int Simulator::run() {
    if (!setUp()) return 1;
    // The loop's time-outs are the byte times of a paced line (10.9 us at
    // 921600 baud); the kernel's default slack of 50 us on every wake-up
    // would hold each byte back by up to five byte times.
    if (options_.baud != 0) ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    say(board_->model() + " on " + portName() + " (" + pty_.slavePath() + ")");
    loop();
    reportTurnaround();
    // Same order as vanish: the entry is withdrawn before the terminal closes, so no published
    // link points at a closed terminal.
    entry_.withdraw();
    control_.close();
    pty_.close();
    // Stays 0 unless the loop hit a poll or read failure; a failed set-up has already returned 1
    // above.
    return exitCode_;
}

std::string Simulator::portName() const {
    // An entry numbered 7, for example, gives COM7.
    return "COM" + std::to_string(entry_.number());
}

// Under the lock that tells the program this entry is alive (see
// portpublication.h), never under a number the program keeps for one of
// the user's adapters.
bool Simulator::publish(int number, std::string* error) {
    const tdi::PortMap map;
    return entry_.publish(number, pty_.slavePath(), error, map.rememberedNumbers());
}

void Simulator::say(const std::string& line) const {
    std::cout << "tavik-sim: " << line << std::endl;
}

void Simulator::log(const std::string& line) const {
    if (options_.verbose) std::cerr << "tavik-sim: " << line << std::endl;
}

// ---- set-up ----

bool Simulator::setUp() {
    // Signals arrive through a descriptor, so the loop handles them in
    // its own time and no handler runs in the middle of a write.
    const sigset_t signals = handledSignals();
    // Blocking must come before signalfd, or the signals would still take their default action
    // instead of queueing on the descriptor.
    if (::sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return false;
    // Ignored so that a failing write returns an error instead of the signal ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    signalFd_ = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd_ < 0) {
        std::cerr << "tavik-sim: signalfd: " << std::strerror(errno) << std::endl;
        return false;
    }

    std::string error;
    // The FIFO is optional; an empty path leaves control_ closed, and the loop then polls without
    // it.
    if (!options_.controlPath.empty() && !control_.open(options_.controlPath, &error)) {
        std::cerr << "tavik-sim: control FIFO " << error << std::endl;
        return false;
    }
    if (!pty_.open(&error)) {
        std::cerr << "tavik-sim: pseudo-terminal: " << error << std::endl;
        return false;
    }
    // publish needs the slave path, so it can only run after the terminal is open.
    if (!publish(options_.port, &error)) {
        std::cerr << "tavik-sim: " << error << std::endl;
        return false;
    }
    // The fault clock and output pacing both count from here, once the port is visible.
    started_ = Clock::now();
    paceStart_ = started_;
    return true;
}

// ---- the loop ----

void Simulator::loop() {
    // Each pass first fires due timers and releases due output, then sleeps until the next wake-up
    // or descriptor event.
    while (!stop_) {
        Clock::time_point now = Clock::now();
        runTimers(now);
        pumpOutput(now);

        pollfd fds[3];
        nfds_t count = 0;
        // fds[0] is always the signalfd; the other two indexes are -1 when their descriptor is
        // absent (no FIFO, or a vanished port).
        fds[count++] = {signalFd_, POLLIN, 0};
        const int controlIndex = control_.fd() >= 0 ? static_cast<int>(count) : -1;
        if (controlIndex >= 0) fds[count++] = {control_.fd(), POLLIN, 0};
        const int portIndex = pty_.isOpen() ? static_cast<int>(count) : -1;
        if (portIndex >= 0) {
            // POLLOUT is asked for only after a refused write with bytes still waiting; otherwise
            // ppoll would return at once whenever the master is writable.
            const short events =
                static_cast<short>(POLLIN | (writeBlocked_ && !wire_.empty() ? POLLOUT : 0));
            fds[count++] = {pty_.masterFd(), events, 0};
        }

        timespec timeout{};
        timespec* timeoutPtr = nullptr;
        // No wake-up time means no timer, so ppoll blocks until an event. A past wake-up is
        // clamped to zero so ppoll returns at once. For example, 1.5 s splits into tv_sec 1 and
        // tv_nsec 500000000.
        if (const auto wake = nextWakeUp(now)) {
            const auto wait = std::max(Clock::duration::zero(), *wake - now);
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
            timeout.tv_nsec = static_cast<long>(ns % 1000000000);
            timeoutPtr = &timeout;
        }
        const int ready = ::ppoll(fds, count, timeoutPtr, nullptr);
        if (ready < 0) {
            // An interrupted wait is simply retried from the top of the loop, which also refreshes
            // timers and output.
            if (errno == EINTR) continue;
            std::cerr << "tavik-sim: poll: " << std::strerror(errno) << std::endl;
            exitCode_ = 1;
            return;
        }

        if (fds[0].revents & POLLIN) handleSignal();
        // Control lines before port input: a test that writes a control
        // line and then a command finds the control applied to it.
        if (controlIndex >= 0 && (fds[controlIndex].revents & POLLIN)) {
            now = Clock::now();
            for (const std::string& line : control_.readLines()) handleControl(line, now);
        }
        // Checked again because a signal or control line handled above may have vanished the port,
        // leaving fds[portIndex] naming a closed descriptor.
        if (portIndex >= 0 && pty_.isOpen()) {
            if (fds[portIndex].revents & POLLOUT) {
                // The host read again. Bytes held back meanwhile still go
                // at the line's rate, not in one burst to catch up.
                writeBlocked_ = false;
                restartPacing(Clock::now());
            }
            if (fds[portIndex].revents & (POLLIN | POLLHUP | POLLERR)) readPort();
        }
    }
}

void Simulator::handleSignal() {
    signalfd_siginfo info{};
    // Drains every queued signal; the descriptor is non-blocking, so the loop ends when a read
    // finds nothing left.
    while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const Clock::time_point now = Clock::now();
        switch (info.ssi_signo) {
            // A vanish from a signal has no return time, so only a second SIGUSR1 or a "return"
            // control line brings the port back.
            case SIGUSR1:
                if (vanished_)
                    comeBack(now);
                else
                    vanish(std::nullopt);
                break;
            case SIGUSR2:
                // SIGUSR2 starts a silent spell that lasts until told; if any spell is running,
                // timed or not, the signal ends it instead.
                if (silent(now)) {
                    silentUntil_.reset();
                    log("silent spell over");
                } else {
                    silentUntil_ = Clock::time_point::max();
                    log("silent until SIGUSR2");
                }
                break;
            default:
                // SIGINT, SIGTERM or SIGHUP: the loop exits at its next pass and run then tears
                // down.
                stop_ = true;
                break;
        }
    }
}

// ---- commands from the line ----

void Simulator::readPort() {
    char buffer[4096];
    // Reads until the master reports EAGAIN, since one poll event may cover several chunks.
    while (pty_.isOpen()) {
        const ssize_t n = ::read(pty_.masterFd(), buffer, sizeof buffer);
        if (n > 0) {
            const Clock::time_point now = Clock::now();
            // The first bytes after a finished reply close one turnaround sample; clearing
            // replyDone_ stops later chunks of the same command adding more.
            if (replyDone_) {
                turnarounds_.push_back(
                    std::chrono::duration_cast<std::chrono::microseconds>(now - *replyDone_));
                replyDone_.reset();
            }
            for (const auto& line : lines_.feed(buffer, static_cast<std::size_t>(n))) {
                handleCommand(line, now);
                if (!pty_.isOpen()) break;  // vanished in the middle of a burst: the rest is lost
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            // Cannot happen while we hold the slave open ourselves; if it
            // does, do not spin on a dead descriptor.
            std::cerr << "tavik-sim: read: " << std::strerror(errno) << std::endl;
            exitCode_ = 1;
            stop_ = true;
        }
        return;
    }
}

void Simulator::handleCommand(const LineAssembler::Line& line, Clock::time_point now) {
    // The counter is incremented first, so the plan sees the first command as number 1.
    const FaultSet hits = plan_.onCommand(++commands_);
    const std::string what = portName() + " < " + printable(line.text) + " : ";

    // Precedence: vanish beats everything, then silence, then drop; only a command that passes all
    // three reaches the board.
    if (has(hits, Fault::Vanish)) {
        log(what + "vanish");
        vanish(options_.vanishMs ? std::optional(now + milliseconds(options_.vanishMs))
                                 : std::nullopt);
        return;
    }
    // A silent hit starts a spell only when none is running, so it never shortens or extends one.
    if (has(hits, Fault::Silent) && !silent(now))
        silentUntil_ = now + milliseconds(options_.silentMs);
    if (silent(now)) {
        log(what + "silent");
        return;
    }
    if (has(hits, Fault::Drop)) {
        log(what + "drop");
        return;
    }

    Reply reply;
    try {
        // An overlong line is failed without reaching the board.
        reply = line.overlong ? Reply::failed() : board_->execute(line.text);
    } catch (const std::exception& e) {
        // The model is meant never to throw; if it does, the board fails
        // the command and lives on rather than taking the port with it.
        std::cerr << "tavik-sim: " << printable(line.text) << ": " << e.what() << std::endl;
        reply = Reply::failed();
    }
    const std::string echo = options_.echo ? line.text + "\r\n" : std::string();
    std::string body = board_->render(reply, !has(hits, Fault::NoPrompt));
    std::string immediate = echo;
    std::string outcome = reply.ok ? "COMMAND SUCCESSFUL" : "COMMAND FAILED";
    // Garbage is options_.garbageBytes random bytes. Instead mode sends them in place of both echo
    // and reply; otherwise they go just ahead of the echo and the reply still follows.
    if (has(hits, Fault::Garbage)) {
        std::string garbage(options_.garbageBytes, '\0');
        std::uniform_int_distribution<int> byte(0, 255);
        for (char& c : garbage) c = static_cast<char>(byte(garbageRng_));
        if (options_.garbageMode == SimOptions::GarbageMode::Instead) {
            immediate.clear();
            body = std::move(garbage);
            outcome = "garbage";
        } else {
            immediate = garbage + immediate;
            outcome += " [garbage before]";
        }
    }
    if (has(hits, Fault::NoPrompt)) outcome += " [no prompt]";
    // Late delays only the body: with lateMs 300 the echo is due now and the reply 300 ms later.
    Clock::time_point due = now;
    if (has(hits, Fault::Late)) {
        due += milliseconds(options_.lateMs);
        outcome += " [late " + std::to_string(options_.lateMs) + " ms]";
    }
    if (has(hits, Fault::Split)) outcome += " [split]";
    log(what + outcome);
    if (has(hits, Fault::Split)) {
        // Each byte its own write, due one gap after the one before.
        const std::string whole = immediate + body;
        const auto gap = std::chrono::microseconds(options_.splitGapUs);
        for (std::size_t i = 0; i < whole.size(); ++i) {
            // Echo bytes count from now and body bytes from due, each offset by its overall index.
            // With echo "ab\r\n" and a 100 us gap, byte 3 goes at now+300 us and the first body
            // byte at due+400 us.
            const Clock::time_point at = (i < immediate.size() ? now : due) + gap * i;
            queueOutput(std::string(1, whole[i]), at, true);
        }
        return;
    }
    // Two entries, so a late body never holds back the echo; empty ones are skipped by
    // queueOutput.
    queueOutput(std::move(immediate), now);
    queueOutput(std::move(body), due);
}

// ---- control ----

void Simulator::handleControl(const std::string& line, Clock::time_point now) {
    const std::string error = applyControl(line, now);
    if (error.empty())
        say("control: " + line);
    else
        say("control error: " + error);
}

std::string Simulator::applyControl(const std::string& line, Clock::time_point now) {
    const std::vector<std::string> words = split(line);
    // Returns an error text for handleControl to print; an empty string means the line was
    // applied.
    if (words.empty()) return "empty control line";
    const std::string& verb = words[0];
    const std::size_t args = words.size() - 1;

    // "off" ends the spell, "on" holds it until told, no argument uses silentMs, and a number sets
    // that many ms. "silent 0" ends at once, because silent() needs now to be before the end.
    if (verb == "silent" && args <= 1) {
        const std::string arg = args ? words[1] : std::string();
        if (arg == "off") {
            silentUntil_.reset();
        } else if (arg == "on") {
            silentUntil_ = Clock::time_point::max();
        } else if (arg.empty()) {
            silentUntil_ = now + milliseconds(options_.silentMs);
        } else if (const auto ms = parseNumber(arg)) {
            silentUntil_ = now + milliseconds(*ms);
        } else {
            return "silent takes on, off or a time in ms";
        }
        return {};
    }
    if (verb == "vanish" && args <= 1) {
        // No argument or 0 means no return time, while "vanish 2000" returns two seconds on. On a
        // port that has already vanished, this only changes the return time.
        std::optional<unsigned> ms = 0u;
        if (args && !(ms = parseNumber(words[1]))) return "vanish takes a time in ms";
        vanish(*ms ? std::optional(now + milliseconds(*ms)) : std::nullopt);
        return {};
    }
    if (verb == "return" && args == 0) {
        if (!vanished_) return "not vanished";
        comeBack(now);
        // comeBack leaves vanished_ set when reopening failed, after scheduling a retry.
        return vanished_ ? "could not come back" : std::string();
    }
    // Any fault name other than a spell arms the plan with a count, 1 by default; 0 and
    // non-numbers are refused.
    if (const auto fault = faultFromName(verb); fault && !isSpell(*fault) && args <= 1) {
        std::optional<unsigned> count = 1u;
        if (args && (!(count = parseNumber(words[1])) || *count == 0))
            return verb + " takes a count above 0";
        plan_.arm(*fault, *count);
        return {};
    }
    if (verb == "turnaround" && args == 0) {
        if (!options_.turnaround) return "turnaround needs --turnaround";
        // The figures so far, then a fresh count: a benchmark leaves out
        // its warm-up (the connection, the start of the refresh).
        reportTurnaround();
        turnarounds_.clear();
        replyDone_.reset();
        return {};
    }
    if (verb == "clear" && args == 0) {
        plan_.disarm();
        silentUntil_.reset();
        return {};
    }
    if (verb == "echo" && args == 1 && (words[1] == "on" || words[1] == "off")) {
        options_.echo = words[1] == "on";
        return {};
    }
    if (verb == "link" && args == 1 && (words[1] == "up" || words[1] == "down")) {
        board_->setLinkUp(words[1] == "up");
        return {};
    }
    // Every value must parse before page and register are checked; validRange then refuses a block
    // that runs past the page.
    if (verb == "set" && args >= 3) {
        const auto page = CommandLine::parseHex(words[1], 2);
        const auto reg = CommandLine::parseHex(words[2], 2);
        std::vector<std::uint8_t> values;
        for (std::size_t i = 3; i < words.size(); ++i) {
            const auto value = CommandLine::parseHex(words[i], 2);
            if (!value) return "set: '" + words[i] + "' is not a hexadecimal byte";
            values.push_back(static_cast<std::uint8_t>(*value));
        }
        if (!page || !reg ||
            !RegisterSpace::validRange(static_cast<int>(*page), static_cast<int>(*reg),
                                       static_cast<int>(values.size())))
            return "set: page 00-7F, register 00-FF, values within the page";
        board_->registers().setBytes(static_cast<int>(*page), static_cast<int>(*reg), values);
        return {};
    }
    // The remaining words go to applySfpControl, whose return is the error text or empty.
    if (verb == "sfp") return applySfpControl(*board_, {words.begin() + 1, words.end()});
    if (verb == "stack" && args == 1) {
        // Another board pair in place of this one (best done while
        // vanished): a new stack, everything else as the options made it.
        if (options_.board.type != BoardType::Kte507) return "stack applies to the 507-KTE only";
        std::string why;
        const auto stack = StackText::parse(words[1], &why);
        if (!stack) return "stack: " + why;
        // The new board is built from options_ alone, so registers written with "set" and a state
        // from "link" go with the old board.
        options_.board.stack = *stack;
        board_ = createBoard(options_.board);
        return {};
    }
    return "unknown control command '" + line + "'";
}

// ---- spells ----

bool Simulator::silent(Clock::time_point now) const {
    return silentUntil_ && now < *silentUntil_;
}

void Simulator::runTimers(Clock::time_point now) {
    // Clock faults are keyed on whole milliseconds since setUp.
    const auto elapsed = std::chrono::duration_cast<milliseconds>(now - started_).count();
    const FaultSet spells = plan_.advanceClock(elapsed);
    // As with a command hit, a clock spell starts silence only when none is running.
    if (has(spells, Fault::Silent) && !silent(now)) {
        silentUntil_ = now + milliseconds(options_.silentMs);
        log("silent spell for " + std::to_string(options_.silentMs) + " ms");
    }
    if (has(spells, Fault::Vanish) && !vanished_)
        vanish(options_.vanishMs ? std::optional(now + milliseconds(options_.vanishMs))
                                 : std::nullopt);
    // A timed spell that has passed is cleared and logged once here; a max() spell never passes.
    if (silentUntil_ && !silent(now)) {
        silentUntil_.reset();
        log("silent spell over");
    }
    // Failed comebacks also retry from here, since comeBack moves returnAt_ one RetryDelay on.
    if (vanished_ && returnAt_ && now >= *returnAt_) comeBack(now);
    // Checked at most every 500 ms, the same period nextWakeUp wakes for while the terminal is
    // open.
    if (now - exclusiveChecked_ >= ExclusiveCheckInterval) {
        exclusiveChecked_ = now;
        if (pty_.releaseAbandonedExclusive())
            log(portName() + ": exclusive hold of a client that died released");
    }
}

void Simulator::vanish(std::optional<Clock::time_point> returnAt) {
    // Set before the early return, so vanishing again while vanished changes or clears the return
    // time.
    returnAt_ = returnAt;
    if (vanished_) return;
    // The link goes first, so that a client watching the directory never
    // finds an entry that leads to a closed terminal.
    entry_.withdraw();
    pty_.close();
    // A half-received line, queued replies and unwritten bytes are thrown away, so nothing from
    // before reaches a client after the return.
    lines_.reset();
    pending_.clear();
    wire_.clear();
    writeBlocked_ = false;
    vanished_ = true;
    say(portName() + " vanished");
}

void Simulator::comeBack(Clock::time_point now) {
    if (!vanished_) return;
    std::string error;
    // Reuses the entry's number, so the port comes back under the same COM name.
    if (!pty_.open(&error) || !publish(entry_.number(), &error)) {
        // The name may have been taken meanwhile; keep trying.
        std::cerr << "tavik-sim: cannot come back: " << error << std::endl;
        pty_.close();
        returnAt_ = now + RetryDelay;
        return;
    }
    vanished_ = false;
    returnAt_.reset();
    say(portName() + " back (" + pty_.slavePath() + ")");
}

// ---- output ----

void Simulator::queueOutput(std::string bytes, Clock::time_point due, bool alone) {
    if (bytes.empty()) return;
    // A board handles one command at a time: nothing overtakes a late reply.
    if (!pending_.empty()) due = std::max(due, pending_.back().due);
    pending_.push_back({due, std::move(bytes), alone});
}

Clock::time_point Simulator::lineFree() const {
    // The moment byte pacedBytes_ of the burst may go. At 115200 baud one byte takes 86.8 us, so
    // after 10 bytes the line is free 868 us after paceStart_.
    const double byteSeconds = 10.0 / options_.baud;
    return paceStart_ + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(byteSeconds * pacedBytes_));
}

void Simulator::restartPacing(Clock::time_point now) {
    // Only an idle line restarts. Without this, an idle gap would count as elapsed byte times and
    // the next burst would go out at once; a line still working through its schedule is left
    // alone.
    if (options_.baud != 0 && lineFree() <= now) {
        paceStart_ = now;
        pacedBytes_ = 0;
    }
}

std::size_t Simulator::bytesAllowed(Clock::time_point now) const {
    // A baud of 0 means no pacing, so everything in wire_ may go.
    if (options_.baud == 0) return wire_.size();
    // 10 bit times per byte at 8N1.
    const double byteSeconds = 10.0 / options_.baud;
    const double since = std::chrono::duration<double>(now - paceStart_).count();
    // Byte k is due at k byte times, so bytes 0 to floor(since/byteSeconds) are due. 200 us into a
    // burst at 115200 baud that is 3 bytes; with 1 already written, 2 may go now.
    const auto due = static_cast<std::uint64_t>(since / byteSeconds) + 1;
    if (due <= pacedBytes_) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(due - pacedBytes_, wire_.size()));
}

void Simulator::pumpOutput(Clock::time_point now) {
    // Moves due entries into wire_ in order; the first entry not yet due stops the scan, since the
    // dues behind it are no earlier.
    while (!pending_.empty() && pending_.front().due <= now) {
        // A byte of a split reply waits for an empty wire and goes alone,
        // even when the loop woke late and several are due.
        const bool alone = pending_.front().alone;
        if (alone && !wire_.empty()) break;
        // An idle line starts a new burst now; a busy one keeps its
        // schedule so that bursts do not overlap.
        if (wire_.empty()) restartPacing(now);
        wire_ += pending_.front().bytes;
        pending_.pop_front();
        if (alone) break;
    }
    if (wire_.size() > MaxWireBytes) {
        // Nobody reads the port; a real UART would overrun the same way.
        std::cerr << "tavik-sim: output overrun, " << wire_.size() << " bytes dropped" << std::endl;
        wire_.clear();
    }
    // A refused write waits for POLLOUT, and a vanished port has nothing to write to.
    if (wire_.empty() || writeBlocked_ || !pty_.isOpen()) return;
    const std::size_t allowed = bytesAllowed(now);
    if (allowed == 0) return;
    // Writes at most the allowed count; whatever is left, after a partial write or over the
    // allowance, stays in wire_ for a later pass.
    const ssize_t n = ::write(pty_.masterFd(), wire_.data(), allowed);
    if (n > 0) {
        wire_.erase(0, static_cast<std::size_t>(n));
        pacedBytes_ += static_cast<std::uint64_t>(n);
        // A reply counts as done only when nothing at all is left to send, so the next command's
        // first byte closes the turnaround.
        if (options_.turnaround && wire_.empty() && pending_.empty()) replyDone_ = Clock::now();
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        writeBlocked_ = true;
    } else if (n < 0 && errno != EINTR) {
        std::cerr << "tavik-sim: write: " << std::strerror(errno) << std::endl;
        // Other errors drop the unwritten bytes rather than retrying them on every pass.
        wire_.clear();
    }
}

std::optional<Clock::time_point> Simulator::nextWakeUp(Clock::time_point now) const {
    std::optional<Clock::time_point> wake;
    // Keeps the earliest of the candidate times.
    auto consider = [&wake](Clock::time_point t) {
        if (!wake || t < *wake) wake = t;
    };
    if (const auto moment = plan_.nextMoment()) consider(started_ + milliseconds(*moment));
    // A max() spell ends only by a signal or control line, so it sets no timer.
    if (silentUntil_ && *silentUntil_ != Clock::time_point::max()) consider(*silentUntil_);
    if (vanished_ && returnAt_) consider(*returnAt_);
    if (pty_.isOpen()) consider(exclusiveChecked_ + ExclusiveCheckInterval);
    if (!pending_.empty()) consider(pending_.front().due);
    // Unwritten bytes wake the loop at the next free byte slot, or at once without pacing; while
    // writes are blocked, the POLLOUT event wakes it instead.
    if (!wire_.empty() && !writeBlocked_) {
        consider(options_.baud == 0 ? now : lineFree());
    }
    return wake;
}

void Simulator::reportTurnaround() const {
    if (!options_.turnaround) return;
    std::vector<std::chrono::microseconds> sorted = turnarounds_;
    std::sort(sorted.begin(), sorted.end());
    // The index is clamped to the last sample: with 10 samples the median is sorted[5] and p99 is
    // sorted[9]; with none, both report 0.
    const auto at = [&sorted](std::size_t percent) {
        return sorted.empty()
                   ? 0L
                   : static_cast<long>(
                         sorted[std::min(sorted.size() - 1, sorted.size() * percent / 100)]
                             .count());
    };
    say("turnaround " + std::to_string(sorted.size()) + " replies, median " +
        std::to_string(at(50)) + " us, p99 " + std::to_string(at(99)) + " us");
}

}  // namespace sim
