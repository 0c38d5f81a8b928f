// Worker threads with a hold that takes effect only between two passes of the worker.
//
// Each worker loop calls ThreadHoldPoint between passes. SuspendThread raises the hold count
// and waits until the worker is parked at its hold point (or its routine has returned); while
// it waits it keeps calling the installed pump, so that a message box the worker raised in
// the middle of its pass is served and the pass can finish. ResumeThread lowers the count and
// the parked worker goes on once it reaches 0.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/runtime/runtime.h"

namespace {

struct ThreadRecord {
    ThreadRecord(ThreadRoutine r, void* p) : routine(r), parameter(p) {}

    ThreadRoutine routine;
    void* parameter;

    std::mutex mutex; // guards holds, parked and ended
    std::condition_variable changed;
    std::uint32_t holds = 0;
    bool parked = false; // the worker waits at its hold point
    bool ended = false;  // the routine has returned

    std::mutex joinMutex;
    std::thread thread;
};

// Records are never removed, so a handle (position + 1) stays valid for the whole run and is
// never given to another thread. The table is never destroyed: workers that still run when
// the program ends must not meet destroyed records or a std::thread that terminates.
std::mutex tableMutex;
std::deque<ThreadRecord>& table() {
    static auto* records = new std::deque<ThreadRecord>;
    return *records;
}

thread_local ThreadRecord* currentRecord = nullptr;
std::atomic<void (*)()> holdWaitPump{nullptr};

// The pump gets this long between two calls while a hold waits.
constexpr auto kPumpInterval = std::chrono::milliseconds(3);

ThreadRecord* find(HANDLE handle) {
    std::lock_guard lock(tableMutex);
    if (handle < 1 || static_cast<std::size_t>(handle) > table().size()) {
        return nullptr;
    }
    return &table()[static_cast<std::size_t>(handle) - 1];
}

void run(ThreadRecord& record) {
    currentRecord = &record;
    record.routine(record.parameter);
    {
        std::lock_guard lock(record.mutex);
        record.ended = true;
    }
    record.changed.notify_all();
}

} // namespace

HANDLE CreateThread(void* /*security*/, std::size_t /*stackSize*/, ThreadRoutine routine,
                    void* parameter, std::uint32_t flags, std::uint32_t* threadId) {
    if (routine == nullptr || flags != 0) {
        return 0;
    }
    std::lock_guard lock(tableMutex);
    ThreadRecord& record = table().emplace_back(routine, parameter);
    try {
        record.thread = std::thread([&record] { run(record); });
    } catch (const std::system_error&) {
        table().pop_back();
        return 0;
    }
    const auto handle = static_cast<HANDLE>(table().size());
    if (threadId != nullptr) {
        *threadId = static_cast<std::uint32_t>(handle);
    }
    return handle;
}

void ThreadHoldPoint() {
    ThreadRecord* record = currentRecord;
    if (record == nullptr) {
        return;
    }
    std::unique_lock lock(record->mutex);
    if (record->holds == 0) {
        return;
    }
    record->parked = true;
    record->changed.notify_all();
    record->changed.wait(lock, [record] { return record->holds == 0; });
    record->parked = false;
}

std::uint32_t SuspendThread(HANDLE thread) {
    ThreadRecord* record = find(thread);
    if (record == nullptr) {
        return static_cast<std::uint32_t>(-1);
    }
    std::unique_lock lock(record->mutex);
    if (record->ended) {
        return record->holds;
    }
    const std::uint32_t previous = record->holds++;
    if (record == currentRecord) {
        return previous; // a worker holding itself parks at its next hold point
    }
    while (!record->parked && !record->ended) {
        lock.unlock();
        if (auto* pump = holdWaitPump.load()) {
            pump();
        }
        lock.lock();
        if (record->parked || record->ended) {
            break;
        }
        record->changed.wait_for(lock, kPumpInterval);
    }
    return previous;
}

std::uint32_t ResumeThread(HANDLE thread) {
    ThreadRecord* record = find(thread);
    if (record == nullptr) {
        return static_cast<std::uint32_t>(-1);
    }
    std::uint32_t previous = 0;
    {
        std::lock_guard lock(record->mutex);
        previous = record->holds;
        if (record->holds > 0) {
            --record->holds;
        }
    }
    record->changed.notify_all();
    return previous;
}

bool ThreadHasEnded(HANDLE thread) {
    ThreadRecord* record = find(thread);
    if (record == nullptr) {
        return true;
    }
    std::lock_guard lock(record->mutex);
    return record->ended;
}

void JoinThread(HANDLE thread) {
    ThreadRecord* record = find(thread);
    if (record == nullptr || record == currentRecord) {
        return;
    }
    std::lock_guard lock(record->joinMutex);
    if (record->thread.joinable()) {
        record->thread.join();
    }
}

void SetHoldWaitPump(void (*pump)()) {
    holdWaitPump.store(pump);
}
