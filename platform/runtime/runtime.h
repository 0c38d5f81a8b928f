// Run time of the console: process entry, threads with hold and resume, Sleep, the
// millisecond clock, bounded text formatting and program exit.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---- Process entry ----------------------------------------------------------------------
// `main` (in the run time) calls WinMain with Windows-style arguments: the instance handle,
// the previous instance handle (always null), the command line and the show mode.
using HINSTANCE = void*;
int WinMain(HINSTANCE instance, HINSTANCE previousInstance, char* commandLine, int showMode);

// ---- Threads ------------------------------------------------------------------------------
using HANDLE = std::intptr_t;         // 0: no thread
using ThreadRoutine = int (*)(void*); // one pointer-sized argument, 32-bit result

// Starts `routine(parameter)` on a new thread at once. stackSize 0 is the default; flags must
// be 0. Returns the thread's handle, or 0 when the thread could not be created. The thread
// identifier is stored through threadId when it is not null.
HANDLE CreateThread(void* security, std::size_t stackSize, ThreadRoutine routine, void* parameter,
                    std::uint32_t flags, std::uint32_t* threadId);

// Each worker loop calls ThreadHoldPoint between two passes. While a hold is in force the
// worker parks there until it is resumed.
void ThreadHoldPoint();

// Asks the worker to hold at its next hold point and returns once it is parked there or its
// routine has ended. While it waits, the calling thread keeps serving message boxes that the
// worker raises (see SetHoldWaitPump), so neither waits for the other. Returns the previous
// hold count; (std::uint32_t)-1 for an unknown handle. Holding an ended worker does nothing.
std::uint32_t SuspendThread(HANDLE thread);
// Releases one hold; the worker goes on once no hold is left. Returns the previous hold
// count; (std::uint32_t)-1 for an unknown handle.
std::uint32_t ResumeThread(HANDLE thread);
// True once the routine of the thread has returned (and for a handle of no thread).
bool ThreadHasEnded(HANDLE thread);
// Waits until the routine of the thread has returned and releases the thread's resources.
void JoinThread(HANDLE thread);

// The user-interface library installs here the step that serves pending message boxes of
// workers; SuspendThread calls it while it waits.
void SetHoldWaitPump(void (*pump)());

// ---- Time ---------------------------------------------------------------------------------
// Sleeps the calling thread for the given milliseconds (on the test clock: advances it).
void Sleep(std::uint32_t milliseconds);

namespace cvi {
// Milliseconds on a steady clock that counts while the program sleeps. Readings wrap modulo
// 2^32; subtract two readings as 32-bit numbers (elapsedMs) to get the time between them.
std::int32_t clock();
// later - earlier as a 32-bit difference, free of signed overflow.
inline std::int32_t elapsedMs(std::int32_t earlier, std::int32_t later) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(later) -
                                     static_cast<std::uint32_t>(earlier));
}

// Formats printf-style into buffer, never writing past size bytes (always terminated when
// size > 0). Returns the length of the text written.
int FmtV(char* buffer, std::size_t size, const char* format, std::va_list args);
int Fmt(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
template <std::size_t N, typename... Args>
int Fmt(char (&buffer)[N], const char* format, Args... args) {
    return Fmt(buffer, N, format, args...);
}

// Ends the program with the given exit code at once (standard streams are flushed).
[[noreturn]] void exit(int code);
// Tests replace the ending of the program (the hook must not return to the caller's caller:
// it may throw or end the thread); nullptr restores the default.
void SetExitHook(void (*hook)(int code));
} // namespace cvi

// ---- Test clock ---------------------------------------------------------------------------
// With the test clock in use, cvi::clock() returns a manual reading that changes only through
// Advance or Set (and Sleep, which advances it by its duration and returns at once).
namespace testclock {
void Use(bool on);
bool InUse();
void Advance(std::uint32_t milliseconds);
void Set(std::int32_t reading);
} // namespace testclock
