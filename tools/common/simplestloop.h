#pragma once

// The simplest client of a module there is, as a yardstick for the
// program's own path: a blocking write of each command, then reads until
// the prompt has come. No threads, no framing beyond finding the prompt.

#include <cstddef>
#include <string>
#include <vector>

class SimplestLoop {
public:
    struct Figures {
        int replies = 0;          // commands answered with the prompt
        int lost = 0;             // commands that got no prompt in time
        double seconds = 0;       // wall time of the measured commands
        std::size_t bytes = 0;    // everything read for the measured commands
        std::vector<double> ms;   // each command's round trip

        double perSecond() const { return seconds > 0 ? replies / seconds : 0.0; }
        double bytesPerReply() const { return replies ? double(bytes) / replies : 0.0; }
    };

    // Opens the terminal device (a pseudo-terminal's slave side) raw.
    // Returns false with errno set when it cannot.
    bool open(const std::string& device);
    void close();
    ~SimplestLoop();

    // Sends `count` commands, taking the list in turn, after `warmUp`
    // unmeasured ones; each waits up to 2500 ms for `prompt`.
    Figures run(const std::vector<std::string>& commands, int count, int warmUp = 20,
                const std::string& prompt = "Model507>");

private:
    bool once(const std::string& command, const std::string& prompt, std::size_t* bytes);

    int fd_ = -1;
    std::string got_;  // kept between commands so its storage is reused
};
