// The fake serial-port library: the functions of platform/rs232/rs232.h over a script.
#include "testsupport/fake_port/fake_port.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/rs232/rs232.h"

namespace {

// Reset clears the state in place, and the input queue and the call log are plain vectors, so
// that a test that resets, feeds and polls over and over (a fuzz target) allocates nothing once
// their storage has grown.
struct State {
    std::vector<std::uint8_t> input; // the input queue: the bytes from inputHead on
    std::size_t inputHead = 0;
    std::deque<int> writeResults;
    std::deque<int> inQLenFailures;
    std::deque<int> readFailures;
    std::vector<fakeport::Bytes> frames;
    std::vector<const char*> calls; // names, all string literals
    int flushIn = 0;
    int flushOut = 0;
    int lastError = 0;
};

std::mutex mutex;
State state;
std::function<void(const char*)> hook; // under mutex

// Runs the test's hook, if any, without the fake port's lock.
void beforeCall(const char* name) {
    std::function<void(const char*)> run;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (!hook) {
            return;
        }
        run = hook;
    }
    run(name);
}

// Bytes waiting in the input queue.
std::size_t queued() {
    return state.input.size() - state.inputHead;
}

// Records the call and its result as the most recent error.
int finish(const char* name, int result) {
    state.calls.emplace_back(name);
    state.lastError = result < 0 ? result : 0;
    return result;
}

int takeScripted(std::deque<int>& queue, int otherwise) {
    if (queue.empty()) {
        return otherwise;
    }
    const int result = queue.front();
    queue.pop_front();
    return result;
}

} // namespace

namespace fakeport {

void Reset() {
    const std::lock_guard<std::mutex> lock(mutex);
    state.input.clear();
    state.inputHead = 0;
    state.writeResults.clear();
    state.inQLenFailures.clear();
    state.readFailures.clear();
    state.frames.clear();
    state.calls.clear();
    state.flushIn = 0;
    state.flushOut = 0;
    state.lastError = 0;
    hook = nullptr;
}

void OnCall(std::function<void(const char* name)> onCall) {
    const std::lock_guard<std::mutex> lock(mutex);
    hook = std::move(onCall);
}

void Feed(const Bytes& bytes) {
    const std::lock_guard<std::mutex> lock(mutex);
    state.input.erase(state.input.begin(),
                      state.input.begin() + static_cast<std::ptrdiff_t>(state.inputHead));
    state.inputHead = 0;
    state.input.insert(state.input.end(), bytes.begin(), bytes.end());
}

std::size_t Queued() {
    const std::lock_guard<std::mutex> lock(mutex);
    return queued();
}

void ScriptWriteResults(const std::vector<int>& results) {
    const std::lock_guard<std::mutex> lock(mutex);
    state.writeResults.insert(state.writeResults.end(), results.begin(), results.end());
}

void ScriptInQLenFailure(int code) {
    const std::lock_guard<std::mutex> lock(mutex);
    state.inQLenFailures.push_back(code);
}

void ScriptReadFailure(int code) {
    const std::lock_guard<std::mutex> lock(mutex);
    state.readFailures.push_back(code);
}

std::vector<Bytes> Frames() {
    const std::lock_guard<std::mutex> lock(mutex);
    return state.frames;
}

int FlushInCount() {
    const std::lock_guard<std::mutex> lock(mutex);
    return state.flushIn;
}

int FlushOutCount() {
    const std::lock_guard<std::mutex> lock(mutex);
    return state.flushOut;
}

std::vector<std::string> Calls() {
    const std::lock_guard<std::mutex> lock(mutex);
    return std::vector<std::string>(state.calls.begin(), state.calls.end());
}

} // namespace fakeport

int OpenComConfig(int /*port*/, const char* /*deviceName*/, long /*baudRate*/, int /*parity*/,
                  int /*dataBits*/, int /*stopBits*/, int /*inputQueueSize*/,
                  int /*outputQueueSize*/) {
    beforeCall("OpenComConfig");
    const std::lock_guard<std::mutex> lock(mutex);
    return finish("OpenComConfig", 0);
}

int CloseCom(int /*port*/) {
    beforeCall("CloseCom");
    const std::lock_guard<std::mutex> lock(mutex);
    return finish("CloseCom", 0);
}

int SetComTime(int /*port*/, double /*timeoutSeconds*/) {
    beforeCall("SetComTime");
    const std::lock_guard<std::mutex> lock(mutex);
    return finish("SetComTime", 0);
}

int ReturnRS232Err() {
    const std::lock_guard<std::mutex> lock(mutex);
    return state.lastError;
}

const char* GetRS232ErrorString(int errorCode) {
    return errorCode < 0 ? "fake port error" : "no error";
}

int ComWrt(int /*port*/, const char* buffer, int count) {
    beforeCall("ComWrt");
    const std::lock_guard<std::mutex> lock(mutex);
    if (buffer == nullptr || count < 0) {
        return finish("ComWrt", kRs232BadArgument);
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer);
    state.frames.emplace_back(bytes, bytes + count);
    return finish("ComWrt", takeScripted(state.writeResults, count));
}

int GetInQLen(int /*port*/) {
    beforeCall("GetInQLen");
    const std::lock_guard<std::mutex> lock(mutex);
    return finish("GetInQLen", takeScripted(state.inQLenFailures, static_cast<int>(queued())));
}

int ComRd(int /*port*/, char* buffer, int count) {
    beforeCall("ComRd");
    const std::lock_guard<std::mutex> lock(mutex);
    if (buffer == nullptr || count < 0) {
        return finish("ComRd", kRs232BadArgument);
    }
    if (!state.readFailures.empty()) {
        return finish("ComRd", takeScripted(state.readFailures, 0));
    }
    const int n = std::min(count, static_cast<int>(queued()));
    for (int i = 0; i < n; ++i) {
        buffer[i] = static_cast<char>(state.input[state.inputHead++]);
    }
    return finish("ComRd", n);
}

int FlushInQ(int /*port*/) {
    beforeCall("FlushInQ");
    const std::lock_guard<std::mutex> lock(mutex);
    state.input.clear();
    state.inputHead = 0;
    ++state.flushIn;
    return finish("FlushInQ", 0);
}

int FlushOutQ(int /*port*/) {
    beforeCall("FlushOutQ");
    const std::lock_guard<std::mutex> lock(mutex);
    ++state.flushOut;
    return finish("FlushOutQ", 0);
}
