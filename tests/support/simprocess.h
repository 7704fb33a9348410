#pragma once

// The simulator executable, started as a child with its stdout and
// stderr on pipes. A reader thread drains both pipes all the time, so the
// child never blocks on a full pipe (its --verbose log can be long);
// tests wait for its lines with a generous bound.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace simtest {

class SimProcess {
public:
    enum class Stream { Out, Err };
    static constexpr std::chrono::milliseconds Patience{10000};

    // Starts TAVIK_SIM_EXE with the arguments, in this process's
    // environment (TAVIK_PORT_DIR included).
    explicit SimProcess(const std::vector<std::string>& args);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Waits for the ready line; false if the program ended or stayed
    // quiet. Then portName() and slavePath() are known.
    bool waitReady();
    const std::string& portName() const { return portName_; }
    const std::string& slavePath() const { return slavePath_; }

    // Waits for a line that contains text and has not satisfied an earlier
    // wait; lines that came before it stay available to later waits.
    bool waitLine(Stream stream, const std::string& text, std::string* line = nullptr,
                  std::chrono::milliseconds timeout = Patience);

    void signal(int sig) const;
    // The exit code once the program has ended; nullopt on time-out or
    // when it died from a signal.
    std::optional<int> waitExit(std::chrono::milliseconds timeout = Patience);

    std::string allOutput(Stream stream);

private:
    struct Lines {
        std::vector<std::string> lines;
        std::vector<bool> used;
        std::string partial;
    };
    void readPipes(int outFd, int errFd);

    int pid_ = -1;
    bool reaped_ = false;
    std::string portName_;
    std::string slavePath_;

    // Shared with the reader thread.
    std::mutex mutex_;
    std::condition_variable changed_;
    Lines out_;
    Lines err_;
    bool closed_ = false;  // both pipes at end of file
    std::thread reader_;
};

}  // namespace simtest
