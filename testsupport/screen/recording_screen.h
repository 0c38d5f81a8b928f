// A screen for the link that records what it is shown: every message box (closed at once,
// as an operator would close it) and the latest state of each lamp. Safe to use from the
// link worker and the test's thread at once.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "link/linkui.h"

namespace testscreen {

struct Box {
    std::string title;
    std::string text;
    bool operator==(const Box&) const = default;
};

class RecordingScreen final : public LinkScreen {
  public:
    void ShowMessage(const char* title, const char* text) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        boxes_.push_back({title, text});
    }
    void SetLamp(LinkLamp lamp, int lit) override {
        const std::lock_guard<std::mutex> lock(mutex_);
        lamps_[index(lamp)] = lit;
    }

    std::vector<Box> Boxes() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return boxes_;
    }
    // The lamp's latest state: 1 lit, 0 dark, -1 never set.
    int Lamp(LinkLamp lamp) const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return lamps_[index(lamp)];
    }
    void Reset(int lampState = -1) {
        const std::lock_guard<std::mutex> lock(mutex_);
        boxes_.clear();
        lamps_[0] = lamps_[1] = lampState;
    }

  private:
    static int index(LinkLamp lamp) { return lamp == LinkLamp::Transmit ? 0 : 1; }

    mutable std::mutex mutex_;
    std::vector<Box> boxes_;
    int lamps_[2] = {-1, -1};
};

} // namespace testscreen
