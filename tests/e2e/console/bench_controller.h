// A controller on the far end of a pseudo-terminal pair, played by the test: it answers the
// console's Modbus RTU requests (slave 1, functions 3 and 6) from a register map and records
// every request it received.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <termios.h>

struct BenchRequest {
    int function = 0;
    int reg = 0;
    int valueOrCount = 0; // function 6: the value written; function 3: the register count
};

class BenchController {
  public:
    BenchController();
    ~BenchController();
    BenchController(const BenchController&) = delete;
    BenchController& operator=(const BenchController&) = delete;

    // The device the console opens; empty when no pseudo-terminal could be made.
    const std::string& devicePath() const { return path_; }

    // Every request received so far, in order.
    std::vector<BenchRequest> requests() const;
    // Waits (at most timeoutMs) until a request matching function and register has arrived
    // at or after index `from` of requests(); gives it and its index.
    bool waitRequest(int function, int reg, BenchRequest* found, int timeoutMs = 4000,
                     std::size_t from = 0, std::size_t* index = nullptr) const;
    std::uint16_t reg(int address) const;
    // The line settings of the console's end as the console left them.
    bool settings(termios& out) const;

  private:
    void serve();
    void answer(const unsigned char* frame);

    int master_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<int, std::uint16_t> registers_;
    std::vector<BenchRequest> requests_;
    std::thread thread_;
};
