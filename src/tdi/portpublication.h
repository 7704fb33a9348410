#pragma once

// Publishing a port in the port directory, and telling a live publication
// from a stale one.
//
// A pseudo-terminal's number is handed to the next program that asks for
// one as soon as its owner closes it. A COM<n> link to /dev/pts/N left
// behind by a publisher that died (SIGKILL, a crash) would then lead to
// somebody else's terminal. So a link to a pseudo-terminal counts only
// while its publisher holds the lock file beside it:
//
//   COM<n>       symlink to the pseudo-terminal
//   COM<n>.lock  a file on which the publisher holds flock(LOCK_EX) for as
//                long as the link is published
//
// The publisher takes the lock before it makes the link and removes the
// link before it lets the lock go. The kernel drops the lock when the
// publisher dies, however it dies, so a reader that finds the lock free
// knows the link is stale. A link to anything other than a pseudo-terminal
// (a real adapter pinned to a number by hand) needs no lock.

#include <string>
#include <vector>

namespace tdi {

// "<dir>/COM<n>.lock".
std::string publicationLockPath(const std::string& dir, int number);

// True while some process holds the publication lock of COM<n> in `dir`.
// Takes the lock for a moment in shared mode to find out; never creates
// the lock file.
bool publisherHolds(const std::string& dir, int number);

// True when `path` (after following links) is a pseudo-terminal's slave
// side, for which the lock above is required.
bool isPseudoTerminal(const std::string& path);

// One port published by this process: the link and its lock, withdrawn
// by the destructor.
class PortPublication {
public:
    explicit PortPublication(std::string dir) : dir_(std::move(dir)) {}
    ~PortPublication() { withdraw(); }
    PortPublication(const PortPublication&) = delete;
    PortPublication& operator=(const PortPublication&) = delete;

    // Publishes `target` as COM<number>, or under the lowest number that is
    // free when number is 0. A number is free when no entry holds it, or
    // when its entry is stale: a dangling link, or a link to a
    // pseudo-terminal whose lock nobody holds. Numbers in `reserved` are
    // never taken (numbers the program keeps for system adapters); asking
    // for one of them explicitly fails, and *error says who keeps it.
    [[nodiscard]] bool publish(int number, const std::string& target, std::string* error,
                               const std::vector<std::pair<int, std::string>>& reserved = {});
    // Removes the link (only if it still leads to our target) and then the
    // lock.
    void withdraw();

    int number() const { return number_; }
    bool published() const { return lockFd_ >= 0; }
    std::string path() const;

private:
    enum class Claim { Taken, Held, Failed };
    Claim claim(int number, const std::string& target, int* err);

    std::string dir_;
    int number_ = 0;
    std::string target_;
    int lockFd_ = -1;
};

}  // namespace tdi
