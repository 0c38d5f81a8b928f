// The Qt front end under a real X server (an Xvfb of the test's own, on a free display): a
// main window that another X client destroys ends RunUserInterface as QuitUserInterface(0)
// does, and the calls the program makes afterwards are safe; a desktop's request to close the
// window is still ignored. Skips when Xvfb or Qt's xcb platform cannot start.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "guipanels.h"
#include "platform/userint/qt/frontend_qt.h"
#include "platform/userint/userint.h"
#include "serve.h"

namespace {

// Xvfb on the first free display (it picks one itself: -displayfd). It ends with the test's
// process (a parent-death signal), so that nothing is left behind whatever happens; the test
// does not stop it itself, as Qt would end the process on a broken connection.
class Xvfb {
  public:
    Xvfb() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            why_ = "no pipe";
            return;
        }
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent) {
                ::_exit(1);
            }
            ::fcntl(fds[1], F_SETFD, 0); // the write end survives exec
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                     "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        if (pid_ < 0) {
            ::close(fds[0]);
            why_ = "fork failed";
            return;
        }
        // Xvfb writes the display number once it takes clients; a few seconds at most.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
            char buf[16];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            number.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            int status = 0;
            const bool ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
            why_ = ended && WIFEXITED(status) && WEXITSTATUS(status) == 127
                       ? "Xvfb is not installed (Debian package xvfb)"
                       : "Xvfb did not report a display";
            return;
        }
        display_ = ":" + number.substr(0, number.find('\n'));
    }
    const std::string& display() const { return display_; }
    const std::string& why() const { return why_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
    std::string why_;
};

// Another client of the X server, doing to our window what another program or a desktop does.
class OtherClient {
  public:
    explicit OtherClient(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {}
    ~OtherClient() { xcb_disconnect(c_); }
    bool connected() const { return xcb_connection_has_error(c_) == 0; }

    void destroy(xcb_window_t window) {
        xcb_destroy_window(c_, window);
        sync();
    }
    // What a desktop sends when the operator closes the window: WM_DELETE_WINDOW.
    void askToClose(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char*>(&event));
        sync();
    }

  private:
    xcb_atom_t atom(const char* name) {
        const auto cookie = xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name);
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(c_, cookie, nullptr), &std::free);
        return reply ? reply->atom : 0;
    }
    // Returns once the server has done what was sent.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t* c_;
};

int noCallback(int, int, int, void*, int, int) {
    return 0;
}
void noMenu(int, int, void*, int) {}

// Serves the event loop until done() holds or about five seconds have passed.
bool serveUntil(const std::function<bool()>& done) {
    return guitest::serveUntil(done, std::chrono::seconds(5));
}

// Counts the close requests that reach a window.
class CloseCounter : public QObject {
  public:
    std::atomic<int> count{0};

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            ++count;
        }
        return false;
    }
};

TEST(QtFrontEndX11, AMainWindowDestroyedFromOutsideEndsTheLoopAndLaterCallsAreSafe) {
    static Xvfb server; // lives until the process ends
    if (server.display().empty()) {
        GTEST_SKIP() << "no X server for the test: " << server.why();
    }
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (InitCVIRTEEx(nullptr, nullptr, nullptr) != 1) {
        GTEST_SKIP() << "Qt's xcb platform does not start on Xvfb " << server.display();
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    for (const char* name : {"onPress", "onTab", "onSwitch", "onTick"}) {
        RegisterCtrlCallback(name, noCallback);
    }
    RegisterMenuCallback("onMenu", noMenu);
    const int main = LoadPanel(0, "guipanels.uir", PANEL_MAIN);
    const int set = LoadPanel(main, "guipanels.uir", PANEL_SET);
    ASSERT_GT(main, 0);
    ASSERT_GT(set, 0);
    DisplayPanel(main);
    DisplayPanel(set);
    uiqt::ApplyPendingChanges();
    QMainWindow* window = uiqt::MainWindow(main);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const auto id = static_cast<xcb_window_t>(window->winId());

    OtherClient other(server.display());
    ASSERT_TRUE(other.connected());

    // The desktop's close request: the window stays, the program goes on.
    CloseCounter closes;
    window->installEventFilter(&closes);
    other.askToClose(id);
    ASSERT_TRUE(serveUntil([&] { return closes.count > 0; }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(uiqt::MainWindow(main), window);

    // Another client destroys the window: the loop ends with 0 (or -1 after ten seconds, as a
    // bound should the front end never notice).
    other.destroy(id);
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QuitUserInterface(-1); });
    bound.start(10000);
    EXPECT_EQ(RunUserInterface(), 0);
    bound.stop();

    // What the program does afterwards, as it winds down, is safe and draws nothing.
    std::thread worker([&] {
        SetCtrlVal(main, PANEL_MAIN_SPEED, 1500.0);
        SetCtrlVal(main, PANEL_MAIN_LED_TRANSMIT, 1);
        SetTableCellVal(main, PANEL_MAIN_TABLE_OUT, MakePoint(2, 1), "高");
    });
    worker.join();
    EXPECT_EQ(HidePanel(set), 0);
    EXPECT_EQ(DisplayPanel(set), 0);
    uiqt::ApplyPendingChanges();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(uiqt::MainWindow(main), nullptr);
    EXPECT_EQ(uiqt::PanelFrame(set), nullptr);
    EXPECT_EQ(uiqt::ControlWidget(main, PANEL_MAIN_SPEED), nullptr);

    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box->button(QMessageBox::Ok)->click();
        }
    });
    closer.start(20);
    EXPECT_EQ(MessagePopup("Error", "Port not open! "), 0);
    std::atomic<bool> returned{false};
    std::thread raiser([&] {
        MessagePopup("Error", "Port not open! ");
        returned = true;
    });
    const bool served = serveUntil([&] { return returned.load(); });
    if (!served) { // never leave the worker blocked
        if (auto* open = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            open->done(0);
        }
        serveUntil([&] { return returned.load(); });
    }
    raiser.join();
    EXPECT_TRUE(served);
    closer.stop();

    EXPECT_EQ(DiscardPanel(set), 0);
    EXPECT_EQ(DiscardPanel(main), 0);
    uiqt::ApplyPendingChanges();
    QApplication::processEvents();
}

} // namespace
