/*
 * Plays the Modbus slave on the master side of a pseudo-terminal, so the console can open the
 * other side as if it were a serial port. A background thread collects bytes, cuts them into
 * 8-byte requests, records each valid one and answers reads and writes from the register map. Test
 * code queries the same log and map from its own thread, so one mutex guards both.
 */
#include "tests/e2e/console/bench_controller.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "link/modbusCRC.h"

namespace {

// The checksum's high byte goes first, the same order that answer() checks in requests.
void appendCrc(std::vector<unsigned char>& frame) {
    const int crc = modrtuChecksum(frame.data(), static_cast<int>(frame.size()));
    frame.push_back(static_cast<unsigned char>((crc >> 8) & 0xFF));
    frame.push_back(static_cast<unsigned char>(crc & 0xFF));
}

} // namespace

BenchController::BenchController() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    // On failure path_ stays empty and no thread starts; the destructor still closes a descriptor
    // that was opened.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        return;
    }
    path_ = ptsname(master_);
    // Each register starts with a distinct nonzero value: 2548 holds 48 and 2773 holds 273.
    for (int r = 2548; r <= 2773; ++r) {
        registers_[r] = static_cast<std::uint16_t>(r - 2500);
    }
    // Started last, because the thread uses the descriptor and registers set up above.
    thread_ = std::thread([this] { serve(); });
}

BenchController::~BenchController() {
    stop_ = true;
    if (thread_.joinable()) {
        // Join before closing, since serve() may still be polling or reading the descriptor.
        thread_.join();
    }
    if (master_ >= 0) {
        close(master_);
    }
}

std::vector<BenchRequest> BenchController::requests() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool BenchController::waitRequest(int function, int reg, BenchRequest* found, int timeoutMs,
                                  std::size_t from, std::size_t* index) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The log is searched before the deadline is tested, so a timeout of 0 still looks once. The
    // lock is released before each sleep so that answer() can add requests.
    do {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            for (std::size_t i = from; i < requests_.size(); ++i) {
                if (requests_[i].function == function && requests_[i].reg == reg) {
                    if (found != nullptr) {
                        *found = requests_[i];
                    }
                    if (index != nullptr) {
                        *index = i;
                    }
                    return true;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

std::uint16_t BenchController::reg(int address) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = registers_.find(address);
    return it == registers_.end() ? 0 : it->second;
}

bool BenchController::settings(termios& out) const {
    const int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    const bool ok = tcgetattr(fd, &out) == 0;
    close(fd);
    return ok;
}

void BenchController::serve() {
    std::vector<unsigned char> pending;
    while (!stop_) {
        pollfd p{master_, POLLIN, 0};
        // The 20 ms limit lets the loop notice stop_ on a silent line.
        if (poll(&p, 1, 20) <= 0) {
            continue;
        }
        unsigned char bytes[256];
        const ssize_t n = read(master_, bytes, sizeof bytes);
        if (n <= 0) {
            // No one holds the console's end open (EIO): wait for the next opening.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // A read may end inside a request; the remainder waits here for its missing bytes.
        pending.insert(pending.end(), bytes, bytes + n);
        // Every request of the console is 8 bytes long: slave, function, register, field, CRC.
        while (pending.size() >= 8) {
            answer(pending.data());
            pending.erase(pending.begin(), pending.begin() + 8);
        }
    }
}

void BenchController::answer(const unsigned char* frame) {
    const int crc = modrtuChecksum(frame, 6);
    if (frame[0] != 1 || frame[6] != ((crc >> 8) & 0xFF) || frame[7] != (crc & 0xFF)) {
        return;
    }
    // Fields arrive high byte first: 0x0F, 0xC7 gives register 4039.
    BenchRequest request{frame[1], frame[2] << 8 | frame[3], frame[4] << 8 | frame[5]};
    std::vector<unsigned char> reply;
    {
        // Logging and storing share one lock, so whoever finds a write in the log also reads its
        // new value from reg().
        const std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        if (request.function == 6) {
            registers_[request.reg] = static_cast<std::uint16_t>(request.valueOrCount);
            // A write is acknowledged by echoing the whole request, CRC included.
            reply.assign(frame, frame + 8);
        } else if (request.function == 3) {
            // The third byte counts data bytes: 15 registers give 30, and 35 bytes in all with the
            // CRC.
            reply = {1, 3, static_cast<unsigned char>(2 * request.valueOrCount)};
            for (int i = 0; i < request.valueOrCount; ++i) {
                const std::uint16_t v = registers_[request.reg + i];
                reply.push_back(static_cast<unsigned char>(v >> 8));
                reply.push_back(static_cast<unsigned char>(v & 0xFF));
            }
            appendCrc(reply);
        }
    }
    // Other functions are logged but get no reply.
    if (!reply.empty()) {
        const ssize_t written = write(master_, reply.data(), reply.size());
        (void)written;
    }
}
