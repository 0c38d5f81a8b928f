// A scriptable stand-in for the serial-port library (platform/rs232/rs232.h), for tests that
// drive the link step by step. Every port number behaves alike and shares one script:
//   - bytes that the controller sends wait in the input queue until ComRd takes them;
//   - ComWrt records the frame it was given and returns count, or the next scripted result;
//   - GetInQLen and ComRd return the next scripted failure, when one is queued;
//   - FlushInQ empties the input queue; every call is counted and logged by name.
// All functions are safe to call from several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fakeport {

using Bytes = std::vector<std::uint8_t>;

// Back to the start: empty queues, no scripted results, no records.
void Reset();

// Bytes the controller sends; they wait in the input queue.
void Feed(const Bytes& bytes);
// Bytes still waiting in the input queue.
std::size_t Queued();

// The next ComWrt calls return these results, one each (then count again). The frame is
// recorded all the same.
void ScriptWriteResults(const std::vector<int>& results);
// The next GetInQLen call returns this (negative) result.
void ScriptInQLenFailure(int code);
// The next ComRd call returns this (negative) result and takes nothing.
void ScriptReadFailure(int code);

// Runs hook at the start of every port call from then on (until Reset), on the calling
// thread, with the call's name; the hook may call the fake port itself. nullptr: none.
void OnCall(std::function<void(const char* name)> hook);

// Every frame given to ComWrt, in order.
std::vector<Bytes> Frames();
int FlushInCount();
int FlushOutCount();
// Names of the port operations called, in order ("ComWrt", "GetInQLen", "ComRd", ...).
std::vector<std::string> Calls();

} // namespace fakeport
