// Bounded formatting, the millisecond clock and its test clock, program exit.
#include <climits>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/runtime/runtime.h"

namespace {

// Tests three parts of the runtime layer: formatting into a bounded buffer, the millisecond clock
// with its manual replacement, and program exit with a hook. The formatting cases run one test
// body over several buffer sizes. The manual clock and the exit hook are shared by the whole
// program, so the tests that switch them on also switch them off again.
constexpr const char* kErrorCheckFormat = "%s (Error = %d).\n\nQuit? ";

struct FmtCase {
    const char* name;
    std::size_t size;
    const char* expected;
};
// What gtest prints for a case (and CTest puts in the test's name): the buffer size.
void PrintTo(const FmtCase& c, std::ostream* os) {
    *os << "size " << c.size;
}

class FmtBounds : public testing::TestWithParam<FmtCase> {};

TEST_P(FmtBounds, WritesAtMostSizeBytesAndTerminates) {
    const FmtCase& c = GetParam();
    char buffer[64];
    // The filler shows afterwards which bytes were written; the loop at the end finds any byte
    // changed at or beyond the given size.
    std::memset(buffer, '#', sizeof buffer);
    const int length = cvi::Fmt(buffer, c.size, kErrorCheckFormat, "Error Setting Com Time", -8);
    EXPECT_STREQ(buffer, c.expected);
    // The result is the length of the text actually stored, not of the full text as with snprintf:
    // size 10 gives "Error Set" and 9.
    EXPECT_EQ(length, static_cast<int>(std::strlen(c.expected)));
    for (std::size_t i = c.size; i < sizeof buffer; ++i) {
        ASSERT_EQ(buffer[i], '#') << "written past the buffer at " << i;
    }
}

// The text has 44 characters, so size 45 fits exactly and size 44 loses only the trailing blank.
// The cases point into this string, so it must outlive them.
const std::string kFull = "Error Setting Com Time (Error = -8).\n\nQuit? ";

INSTANTIATE_TEST_SUITE_P(ErrorCheckText, FmtBounds,
                         testing::Values(FmtCase{"ample", 60, kFull.c_str()},
                                         FmtCase{"exact_fit", kFull.size() + 1, kFull.c_str()},
                                         FmtCase{"one_short", kFull.size(),
                                                 "Error Setting Com Time (Error = -8).\n\nQuit?"},
                                         FmtCase{"truncated", 10, "Error Set"},
                                         FmtCase{"only_terminator", 1, ""}),
                         [](const testing::TestParamInfo<FmtCase>& p) {
                             // Test names may hold only letters, digits and underscores, hence
                             // spellings like "exact_fit".
                             return std::string(p.param.name);
                         });

TEST(Fmt, ErrorCheckTextInTheConsoleBufferHasThreeLines) {
    char buffer[256];
    cvi::Fmt(buffer, kErrorCheckFormat, "Error Setting Com Time", -2147483647 - 1);
    EXPECT_STREQ(buffer, "Error Setting Com Time (Error = -2147483648).\n\nQuit? ");
}

TEST(Fmt, SizeZeroWritesNothing) {
    char buffer[4] = {'a', 'b', 'c', 'd'};
    // A typed variable, because a bare 0 could also convert to a null format pointer for the form
    // of Fmt called without a size.
    const std::size_t none = 0;
    EXPECT_EQ(cvi::Fmt(buffer, none, "%d", 12345), 0);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
}

class TestClock : public testing::Test {
  protected:
    void SetUp() override { testclock::Use(true); }
    void TearDown() override { testclock::Use(false); }
};

TEST_F(TestClock, MovesOnlyWhenToldAndBySleep) {
    ASSERT_TRUE(testclock::InUse());
    testclock::Set(1000);
    EXPECT_EQ(cvi::clock(), 1000);
    testclock::Use(false);
    Sleep(5); // real time passes; the manual reading does not
    testclock::Use(true);
    EXPECT_EQ(cvi::clock(), 1000);
    testclock::Advance(250);
    EXPECT_EQ(cvi::clock(), 1250);
    Sleep(1000); // returns at once and moves the reading on by its duration
    EXPECT_EQ(cvi::clock(), 2250);
}

TEST_F(TestClock, ReadingsWrapAtThirtyTwoBitsAndDifferencesStayRight) {
    struct Case {
        std::int32_t start;
        std::uint32_t step;
    };
    // The first case starts at 2147483637 and wraps to -2147483629, yet the difference must still
    // be 30.
    for (const Case c : {Case{INT_MAX - 10, 30}, Case{-1, 2}, Case{INT_MIN, 201}, Case{0, 2001}}) {
        testclock::Set(c.start);
        const std::int32_t before = cvi::clock();
        testclock::Advance(c.step);
        const std::int32_t after = cvi::clock();
        EXPECT_EQ(cvi::elapsedMs(before, after), static_cast<std::int32_t>(c.step))
            << "from " << c.start;
        EXPECT_EQ(cvi::elapsedMs(after, before), -static_cast<std::int32_t>(c.step));
    }
}

TEST(Clock, RealClockCountsSleptTime) {
    ASSERT_FALSE(testclock::InUse());
    const std::int32_t before = cvi::clock();
    Sleep(20);
    // Only a lower bound is checked, since a sleep may last longer than asked.
    EXPECT_GE(cvi::elapsedMs(before, cvi::clock()), 20);
}

struct ExitCalled : std::runtime_error {
    explicit ExitCalled(int c) : std::runtime_error("exit"), code(c) {}
    int code;
};

TEST(Exit, HookSeesTheCode) {
    // Throwing from the hook leaves cvi::exit before it can end the test process, and carries the
    // code out.
    cvi::SetExitHook([](int code) { throw ExitCalled(code); });
    int seen = 0;
    try {
        cvi::exit(-1);
    } catch (const ExitCalled& e) {
        seen = e.code;
    }
    cvi::SetExitHook(nullptr);
    EXPECT_EQ(seen, -1);
}

TEST(ExitDeathTest, EndsTheProcessWithTheCode) {
    // The statement runs in a child process, whose exit status and error output are both checked.
    EXPECT_EXIT(
        {
            std::fputs("pending text", stderr);
            cvi::exit(3);
        },
        testing::ExitedWithCode(3), "pending text");
}

} // namespace
