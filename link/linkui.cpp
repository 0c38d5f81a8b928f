// The screen the link shows its boxes and lamps on.
#include "link/linkui.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<LinkScreen*> installed{nullptr};
} // namespace

void SetLinkScreen(LinkScreen* screen) {
    installed.store(screen);
}

void linkMessage(const char* title, const char* text) {
    if (LinkScreen* screen = installed.load()) {
        screen->ShowMessage(title, text);
    } else {
        std::fprintf(stderr, "%s: %s\n", title, text);
    }
}

void linkLamp(LinkLamp lamp, int lit) {
    if (LinkScreen* screen = installed.load()) {
        screen->SetLamp(lamp, lit);
    }
}
