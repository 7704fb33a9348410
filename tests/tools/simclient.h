#pragma once

// The host's end of a simulated port: opens the COM<n> link as the
// program opens an adapter and exchanges bytes with poll()-bounded waits.

#include <chrono>
#include <string>

namespace simtest {

class SimClient {
public:
    static constexpr std::chrono::milliseconds Patience{10000};

    explicit SimClient(const std::string& path);
    ~SimClient();
    SimClient(const SimClient&) = delete;
    SimClient& operator=(const SimClient&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    void send(const std::string& bytes);

    // Reads until what came in this call ends with `end` (a prompt), or
    // the time is up; returns what came.
    std::string readUntil(const std::string& end, std::chrono::milliseconds timeout = Patience);
    // Sends the command with CR LF and reads its reply up to the prompt.
    std::string transact(const std::string& command, const std::string& prompt = "Model507>");

    // True when the port reports a hang-up (the adapter went away).
    bool waitHangUp(std::chrono::milliseconds timeout = Patience);

private:
    int fd_ = -1;
};

}  // namespace simtest
