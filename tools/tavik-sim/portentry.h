#pragma once

#include <string>

namespace sim {

// The simulator's COM<n> symlink in the port directory. It only ever
// removes a link that still points at its own pseudo-terminal, so a
// second simulator (or a user's hand-made link) under another name, or
// one that took the name over meanwhile, is left alone.
class PortEntry {
public:
    explicit PortEntry(std::string directory) : directory_(std::move(directory)) {}
    ~PortEntry() { withdraw(); }
    PortEntry(const PortEntry&) = delete;
    PortEntry& operator=(const PortEntry&) = delete;

    // Links COM<number> to target. number 0 takes the lowest number that
    // has no entry. An existing entry is replaced only when it is a
    // dangling symlink (left behind by a simulator that was killed).
    [[nodiscard]] bool publish(int number, const std::string& target, std::string* error);
    void withdraw();

    int number() const { return number_; }
    std::string name() const { return "COM" + std::to_string(number_); }
    std::string path() const;
    bool published() const { return !target_.empty(); }

private:
    [[nodiscard]] bool link(int number, const std::string& target, int* err);

    std::string directory_;
    int number_ = 0;
    std::string target_;
};

}  // namespace sim
