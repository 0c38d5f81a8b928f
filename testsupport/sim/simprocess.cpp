/*
 * Starts the simulator as a child process, steers it through a pipe on its standard input and
 * follows it through the log file it writes. Its standard output serves only to learn the port
 * name during construction. Answers to commands come back through the log: command() notes how
 * many lines exist, writes to the pipe, then polls with waitFor() for a newer line. Log text
 * enters through readLog(), which only appends to lines_, so an index into it stays valid. After
 * stop() has stored a result, command() refuses, but the collected lines remain readable.
 */
#include "testsupport/sim/simprocess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Exit code 3 gives 3, while an end by SIGKILL (signal 9) gives -9, so the sign tells the two
// apart.
int statusToResult(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
}

} // namespace

SimProcess::SimProcess(std::vector<std::string> options, std::chrono::milliseconds startTimeout) {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/controllersim.XXXXXX";
    // mkdtemp replaces the X characters in place, so templ holds the real folder name only after
    // this call.
    if (mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error(systemError("controllersim: mkdtemp"));
    }
    dir_ = templ;
    logPath_ = dir_ + "/log";

    std::vector<std::string> args = {CONTROLLERSIM_PATH, "--log", logPath_};
    args.insert(args.end(), options.begin(), options.end());
    // These pointers refer to the strings inside args, so args must stay unchanged until the
    // process has been spawned.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int in[2];
    int out[2];
    // Close-on-exec keeps the original pipe ends out of the child; only the duplicates on its
    // standard input and output survive. A child holding the write end of its own input would
    // never see end of file there.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error(systemError("controllersim: pipe"));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int rc = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. With out[1] still open here, the read below could not
    // report end of file if the child exits early.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    if (rc != 0) {
        close(out[0]);
        pid_ = -1;
        // posix_spawn returns its error code, whereas systemError() reads errno.
        errno = rc;
        throw std::runtime_error(systemError("controllersim: cannot start " + args[0]));
    }

    // The first line on standard output names the port.
    std::string text;
    const auto end = Clock::now() + startTimeout;
    // The line may arrive in pieces, so text accumulates until a newline, the deadline, end of
    // file or an error; the check after the loop sorts these out.
    while (text.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{out[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            break;
        }
        char buf[256];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    const size_t eol = text.find('\n');
    if (eol == std::string::npos || text.rfind("PORT ", 0) != 0) {
        // The destructor does not run when a constructor throws, so the child has to be ended
        // here.
        const int result = stop(std::chrono::milliseconds(500));
        throw std::runtime_error("controllersim did not report its port (exit " +
                                 std::to_string(result) + ", output \"" + text + "\")");
    }
    // For "PORT /dev/pts/7" the newline is at 15, so 10 characters from position 5 are kept.
    port_ = text.substr(5, eol - 5);
}

SimProcess::~SimProcess() {
    stop();
    std::remove(logPath_.c_str());
    if (!dir_.empty()) {
        rmdir(dir_.c_str());
    }
}

void SimProcess::readLog() {
    FILE* f = std::fopen(logPath_.c_str(), "r");
    if (f == nullptr) {
        return;
    }
    // Resuming at the offset already consumed keeps old lines from being added twice.
    if (std::fseek(f, logOffset_, SEEK_SET) == 0) {
        char buf[4096];
        size_t n = 0;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            partial_.append(buf, n);
            logOffset_ += static_cast<long>(n);
        }
    }
    std::fclose(f);
    size_t eol = 0;
    // Only complete lines move to lines_; a half-written last line waits in partial_ for the next
    // call.
    while ((eol = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, eol));
        partial_.erase(0, eol + 1);
    }
}

const std::vector<std::string>& SimProcess::lines() {
    readLog();
    return lines_;
}

size_t SimProcess::count(const std::string& pattern) {
    const std::regex re(pattern);
    size_t n = 0;
    for (const auto& line : lines()) {
        n += std::regex_search(line, re) ? 1 : 0;
    }
    return n;
}

RequestCount SimProcess::requests(const std::string& pattern) {
    const std::regex re(pattern);
    const auto& all = lines();
    RequestCount n;
    // A request's FAULT line follows its REQ line at once (the simulator writes them together).
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].rfind("REQ ", 0) != 0 || !std::regex_search(all[i], re)) {
            continue;
        }
        ++n.received;
        if (i + 1 >= all.size() || all[i + 1] != "FAULT kind=silence") {
            ++n.answered;
        }
    }
    return n;
}

std::optional<std::string> SimProcess::waitFor(const std::string& pattern,
                                               std::chrono::milliseconds timeout, size_t from) {
    const std::regex re(pattern);
    const auto end = Clock::now() + timeout;
    for (;;) {
        readLog();
        for (size_t i = from; i < lines_.size(); ++i) {
            if (std::regex_search(lines_[i], re)) {
                return lines_[i];
            }
        }
        // Lines already searched are skipped next time, while a start index beyond the present end
        // is kept. The deadline is tested after the search, so even a zero timeout gets one look.
        from = std::max(from, lines_.size());
        if (Clock::now() >= end) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<std::string> SimProcess::command(const std::string& line,
                                               std::chrono::milliseconds timeout) {
    if (stdin_ < 0 || result_) {
        return std::nullopt;
    }
    // Taken before the write, so that an earlier command's answer cannot be mistaken for this
    // one's.
    const size_t from = lines().size();
    const std::string text = line + "\n";
    if (write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return std::nullopt;
    }
    return waitFor("^(CTL|VAL) ", timeout, from);
}

std::optional<uint16_t> SimProcess::get(int reg) {
    auto answer = command("get " + std::to_string(reg));
    // Including the register and " value=" rejects error answers as well as longer numbers that
    // merely begin with the same digits.
    const std::string prefix = "VAL reg=" + std::to_string(reg) + " value=";
    if (!answer || answer->rfind(prefix, 0) != 0) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(std::stoul(answer->substr(prefix.size())));
}

bool SimProcess::send(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string line = "send";
    // The bytes 0x01 and 0xA5 become "send 01 A5", and the expected answer ends in "bytes=2".
    for (uint8_t b : bytes) {
        line += ' ';
        line += kDigits[b >> 4];
        line += kDigits[b & 0xF];
    }
    auto answer = command(line);
    return answer && *answer == "CTL send bytes=" + std::to_string(bytes.size());
}

int SimProcess::stop(std::chrono::milliseconds bound) {
    // A child can be reaped only once, so later calls, the destructor's included, reuse the stored
    // result.
    if (result_) {
        return *result_;
    }
    if (stdin_ >= 0) {
        close(stdin_);
        stdin_ = -1;
    }
    if (pid_ <= 0) {
        result_ = -1;
        return *result_;
    }
    kill(pid_, SIGTERM);
    int status = 0;
    const auto end = Clock::now() + bound;
    for (;;) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        // Zero from waitpid means the child is still running, and an interrupted call is simply
        // retried.
        if (r == pid_ || (r < 0 && errno != EINTR)) {
            break;
        }
        if (Clock::now() >= end) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Read once more after the end, to collect the last lines the simulator wrote.
    readLog();
    result_ = statusToResult(status);
    return *result_;
}

} // namespace sim
