#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "board.h"
#include "controlfifo.h"
#include "faultplan.h"
#include "lineassembler.h"
#include "ptyport.h"
#include "simoptions.h"
#include "tdi/portpublication.h"

namespace sim {

// The I/O loop: one thread, one poll() over the pseudo-terminal, the
// control FIFO and a signalfd, with every timed thing (late replies,
// paced output, spells, clock-triggered faults) turned into the poll's
// time-out. The board model answers; this class decides what of the
// answer reaches the line, and when.
class Simulator {
public:
    Simulator(SimOptions options, std::string portDirectory);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Runs until SIGINT, SIGTERM or SIGHUP. 0 after a clean stop, 1 when
    // the port could not be set up or the loop failed.
    int run();

private:
    using Clock = std::chrono::steady_clock;

    bool setUp();
    void loop();

    // ---- input ----
    void readPort();
    void handleCommand(const LineAssembler::Line& line, Clock::time_point now);
    void handleSignal();
    void handleControl(const std::string& line, Clock::time_point now);
    std::string applyControl(const std::string& line, Clock::time_point now);

    // ---- spells ----
    void runTimers(Clock::time_point now);
    bool silent(Clock::time_point now) const;
    void vanish(std::optional<Clock::time_point> returnAt);
    void comeBack(Clock::time_point now);

    // ---- output ----
    // alone: these bytes go out in a write of their own (a split reply).
    void queueOutput(std::string bytes, Clock::time_point due, bool alone = false);
    void pumpOutput(Clock::time_point now);
    std::size_t bytesAllowed(Clock::time_point now) const;
    Clock::time_point lineFree() const;
    void restartPacing(Clock::time_point now);
    std::optional<Clock::time_point> nextWakeUp(Clock::time_point now) const;

    void say(const std::string& line) const;
    void log(const std::string& line) const;
    std::string portName() const;
    bool publish(int number, std::string* error);

    SimOptions options_;
    std::string portDirectory_;
    std::unique_ptr<Board> board_;
    FaultPlan plan_;
    std::mt19937_64 garbageRng_;

    PtyPort pty_;
    tdi::PortPublication entry_;
    // When the client's exclusive hold on the terminal was last checked.
    Clock::time_point exclusiveChecked_;
    ControlFifo control_;
    int signalFd_ = -1;
    LineAssembler lines_;

    Clock::time_point started_;
    std::uint64_t commands_ = 0;
    std::optional<Clock::time_point> silentUntil_;  // max(): until told
    bool vanished_ = false;
    std::optional<Clock::time_point> returnAt_;

    struct Pending {
        Clock::time_point due;
        std::string bytes;
        bool alone = false;
    };
    std::deque<Pending> pending_;  // in line order; dues never decrease
    std::string wire_;             // released bytes not yet written
    // Client turnaround: from the last byte of a reply on the wire to the
    // first byte of the next command.
    std::optional<Clock::time_point> replyDone_;
    std::vector<std::chrono::microseconds> turnarounds_;
    void reportTurnaround() const;
    bool writeBlocked_ = false;    // the master refused bytes: wait for POLLOUT
    Clock::time_point paceStart_;  // pacing: byte k of a burst goes at paceStart_ + k byte times
    std::uint64_t pacedBytes_ = 0;
    bool stop_ = false;
    int exitCode_ = 0;
};

}  // namespace sim
