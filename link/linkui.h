// What the link needs of the operator's screen, and nothing more: a message box that the
// calling thread waits on until the operator has closed it, and the two lamps of the main
// window. The console installs its own implementation at start-up; the link itself knows no
// user-interface library.
#pragma once

enum class LinkLamp {
    Transmit, // lit while frames go out
    Recieve,  // lit while replies store values
};

class LinkScreen {
  public:
    virtual ~LinkScreen() = default;
    // Shows a modal box and returns when the operator has closed it. Called from the link
    // worker and from the user-interface thread; no lock of the link is held meanwhile.
    virtual void ShowMessage(const char* title, const char* text) = 0;
    // Lights (1) or darkens (0) a lamp; called from the link worker.
    virtual void SetLamp(LinkLamp lamp, int lit) = 0;
};

// Installs the screen the link uses from now on (nullptr: none). Without one, boxes are
// written to standard error and lamps are not shown.
void SetLinkScreen(LinkScreen* screen);

// The link's calls into the installed screen.
void linkMessage(const char* title, const char* text);
void linkLamp(LinkLamp lamp, int lit);
