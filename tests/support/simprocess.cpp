/*
 * Runs the simulator as a child process and turns its stdout and stderr into lines that tests wait
 * on. The constructor spawns the child with both streams on pipes and starts readPipes. readPipes
 * splits the bytes into lines under mutex_ and signals changed_ after each poll round. It sets
 * closed_ once both pipes reach end of file, which ends every pending wait. waitLine, waitReady
 * and waitExit block on changed_. The destructor reaps the child if waitExit has not, then joins
 * the reader.
 */
#include "simprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

extern char** environ;

namespace simtest {

SimProcess::SimProcess(const std::vector<std::string>& args) {
    int outPipe[2];
    int errPipe[2];
    // O_CLOEXEC keeps the pipe ends out of the child. Only the dup2 copies on its stdout and
    // stderr survive exec, so end of file comes when the child exits.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        throw std::runtime_error("pipe");
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);

    // The simulator goes with this process even if a test dies mid-way.
    std::vector<std::string> argv{TAVIK_SIM_EXE, "--exit-with-parent"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& arg : argv) cargs.push_back(arg.data());
    cargs.push_back(nullptr);

    // The executable is given as a path, so no PATH search takes place.
    const int rc = ::posix_spawn(&pid_, TAVIK_SIM_EXE, &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (rc != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        throw std::runtime_error("posix_spawn " TAVIK_SIM_EXE);
    }
    // The reader owns both read ends from here and closes each one at end of file.
    reader_ = std::thread(&SimProcess::readPipes, this, outPipe[0], errPipe[0]);
}

SimProcess::~SimProcess() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // The pipes close with the child, which ends the reader.
    reader_.join();
}

void SimProcess::readPipes(int outFd, int errFd) {
    int fds[2] = {outFd, errFd};
    Lines* targets[2] = {&out_, &err_};
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is simply retried.
        if (::poll(p, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are handled like data: the read then returns 0 or fails, and
            // that side is closed.
            if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
            std::lock_guard<std::mutex> lock(mutex_);
            Lines& t = *targets[i];
            if (n <= 0) {
                ::close(fds[i]);
                fds[i] = -1;
                // Text left without a newline at end of file becomes a final line; "abc\ndef"
                // yields "abc" and "def".
                if (!t.partial.empty()) t.lines.push_back(std::move(t.partial));
                t.partial.clear();
            } else {
                t.partial.append(buffer, static_cast<std::size_t>(n));
                std::size_t nl;
                // With partial "a\nb\nc", this loop pushes "a" and "b" and leaves "c" waiting.
                while ((nl = t.partial.find('\n')) != std::string::npos) {
                    t.lines.push_back(t.partial.substr(0, nl));
                    t.partial.erase(0, nl + 1);
                }
            }
            // Keeps used the same length as lines, with new lines marked unused.
            t.used.resize(t.lines.size(), false);
        }
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

bool SimProcess::waitLine(Stream stream, const std::string& text, std::string* line,
                          std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    Lines& t = stream == Stream::Out ? out_ : err_;
    bool found = false;
    changed_.wait_for(lock, timeout, [&] {
        for (std::size_t i = 0; i < t.lines.size(); ++i) {
            // Takes the oldest unused match and marks it used, so a second wait for the same text
            // needs a later line.
            if (!t.used[i] && t.lines[i].find(text) != std::string::npos) {
                t.used[i] = true;
                if (line) *line = t.lines[i];
                found = true;
                return true;
            }
        }
        // Once both pipes are closed, a wait with no match ends at once and returns false.
        return closed_;
    });
    return found;
}

bool SimProcess::waitReady() {
    // "tavik-sim: 507-KTE on COM7 (/dev/pts/3)"
    std::string line;
    if (!waitLine(Stream::Out, " on COM", &line)) return false;
    // Adding 4 skips " on ", so com points at "COM". The sample line gives portName "COM7" and
    // slavePath "/dev/pts/3".
    const auto com = line.find(" on COM") + 4;
    const auto open = line.find(" (", com);
    const auto close = line.find(')', open);
    if (open == std::string::npos || close == std::string::npos) return false;
    portName_ = line.substr(com, open - com);
    slavePath_ = line.substr(open + 2, close - open - 2);
    return true;
}

void SimProcess::signal(int sig) const {
    ::kill(pid_, sig);
}

std::optional<int> SimProcess::waitExit(std::chrono::milliseconds timeout) {
    {
        // The pipes reach end of file when the program ends; then waitpid
        // does not block.
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [this] { return closed_; })) return std::nullopt;
    }
    int status = 0;
    // A second call returns nullopt because the child was already reaped.
    if (reaped_ || ::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    reaped_ = true;
    // reaped_ stays true even when a signal killed the child, so the destructor does not kill it
    // again.
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

std::string SimProcess::allOutput(Stream stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Lines& t = stream == Stream::Out ? out_ : err_;
    std::string all;
    // Reading output this way does not mark any line as used.
    for (const auto& l : t.lines) all += l + "\n";
    return all + t.partial;
}

}  // namespace simtest
