#pragma once

#include <string>

namespace sim {

// One pseudo-terminal pair in raw mode. The simulator talks on the master
// side; clients open the slave (through its COM<n> link) as they would a
// serial adapter.
//
// The simulator keeps a descriptor of the slave open itself. Without it,
// the master reports a hang-up whenever no client has the slave open,
// and the termios settings would be lost between clients. That
// descriptor is never read, so it takes no bytes away from a client.
class PtyPort {
public:
    PtyPort() = default;
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    [[nodiscard]] bool open(std::string* error);
    // Closing the master hangs up every open slave descriptor, which is
    // what a client sees when an adapter is unplugged.
    void close();

    // A client that opened the slave exclusively (TIOCEXCL) and died never
    // cleared the flag, and the terminal outlives it (we keep a slave
    // descriptor): nobody but root could open the port again. The flag is
    // cleared when set while no client holds the port's flock, which every
    // client takes before setting it. True when it was cleared.
    bool releaseAbandonedExclusive();

    bool isOpen() const { return master_ >= 0; }
    int masterFd() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace sim
