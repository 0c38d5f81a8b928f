// The port calls of a link pass allocate nothing: a write of a request, the count of the input
// queue, the read, and the flushes, on a pseudo-terminal whose far end the test holds. Every
// allocation of the program is counted while a pass is measured.
#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/e2e/rs232/pty.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
} // namespace

// The program's own operator new and delete, over malloc and free (which do pair; GCC cannot
// tell inside the replacements themselves).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (counting.load()) {
        allocations.fetch_add(1);
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t /*size*/) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using ptytest::kPort;
using ptytest::Pty;

TEST_F(Pty, APassOfTheLinkAllocatesNothing) {
    ASSERT_EQ(ptytest::OpenCom5(), 0);
    ASSERT_EQ(SetComTime(kPort, 5.0), 0);
    const char request[8] = {0x01, 0x03, 0x0A, static_cast<char>(0xBC), 0x00, 0x1A, 0x06, 0x3D};
    char reply[64];
    WriteFar(std::string(9, 'r'));
    AwaitInQ(9);

    allocations = 0;
    counting = true;
    const int flushedIn = FlushInQ(kPort);
    const int written = ComWrt(kPort, request, 8);
    WriteFar("reply");
    AwaitInQ(5);
    const int waiting = GetInQLen(kPort);
    const int read = ComRd(kPort, reply, waiting);
    const int flushedOut = FlushOutQ(kPort);
    counting = false;

    EXPECT_EQ(flushedIn, 0);
    EXPECT_EQ(written, 8);
    EXPECT_EQ(waiting, 5);
    EXPECT_EQ(read, 5);
    EXPECT_EQ(flushedOut, 0);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(ReadFar(8), std::string(request, 8));
    EXPECT_EQ(std::string(reply, 5), "reply") << "the stale bytes were discarded before the write";
}

} // namespace
