// A pseudo-terminal pair for the serial-port tests: the test holds the far end (the master)
// and COM5 is mapped to the near end through CONSOLE_COM5.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/rs232/rs232.h"

namespace ptytest {

using namespace std::chrono_literals;

constexpr int kPort = 5;

int OpenCom5(long baud = 19200, int parity = 1, int dataBits = 8, int stopBits = 1) {
    return OpenComConfig(kPort, "", baud, parity, dataBits, stopBits, 1024, 1024);
}

class Pty : public testing::Test {
  protected:
    void SetUp() override {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0) << std::strerror(errno);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        slavePath = ptsname(master);
        termios raw{};
        ASSERT_EQ(tcgetattr(master, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(master, TCSANOW, &raw), 0);
        ASSERT_EQ(setenv("CONSOLE_COM5", slavePath.c_str(), 1), 0);
    }
    void TearDown() override {
        CloseCom(kPort);
        CloseMaster();
        unsetenv("CONSOLE_COM5");
    }
    void CloseMaster() {
        if (master >= 0) {
            close(master);
            master = -1;
        }
    }
    // Reads exactly n bytes from the far end, waiting at most a few seconds.
    std::string ReadFar(std::size_t n) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (got.size() < n && std::chrono::steady_clock::now() < end) {
            pollfd pfd{master, POLLIN, 0};
            if (poll(&pfd, 1, 50) > 0) {
                char chunk[4096];
                const ssize_t r = read(master, chunk, std::min(sizeof chunk, n - got.size()));
                if (r > 0) {
                    got.append(chunk, static_cast<std::size_t>(r));
                }
            }
        }
        return got;
    }
    void WriteFar(const std::string& bytes) {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Waits until the near end's input queue holds n bytes.
    void AwaitInQ(int n) {
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (GetInQLen(kPort) != n && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(GetInQLen(kPort), n);
    }

    int master = -1;
    std::string slavePath;
};

} // namespace ptytest
