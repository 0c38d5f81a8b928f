// The Qt front end under a real X server (an Xvfb of the test's own, on a free display): a
// main window that another X client destroys ends RunUserInterface as QuitUserInterface(0)
// does, with or without a message box or popup menu open, and the calls the program makes
// afterwards are safe; a box whose own window is destroyed counts as closed; a desktop's
// request to close the window is still ignored. Skips when Xvfb or Qt's xcb platform cannot
// start.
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
#include <vector>
#include <xcb/xcb.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWindow>
// Clicks go through the window system's path, where a modal box blocks them as it blocks the
// operator's.
#define QTEST_QPA_MOUSE_HANDLING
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

// What a press of a button does, set by each test.
std::function<void(int panel, int control)> pressed;

int onPress(int panel, int control, int event, void*, int, int) {
    if (event == EVENT_COMMIT && pressed) {
        pressed(panel, control);
    }
    return 0;
}
int noCallback(int, int, int, void*, int, int) {
    return 0;
}
void noMenu(int, int, void*, int) {}

// Serves the event loop until done() holds or about five seconds have passed.
bool serveUntil(const std::function<bool()>& done) {
    return guitest::serveUntil(done, std::chrono::seconds(5));
}

bool exposed(const QWidget* w) {
    return w && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed();
}

// The message boxes shown, each with its window on the screen.
std::vector<QMessageBox*> shownBoxes() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && exposed(box)) {
            boxes.push_back(box);
        }
    }
    return boxes;
}

// Closes what could keep a nested loop running: every box and popup menu.
void closeEverything() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            box->done(0);
        }
    }
    for (int guard = 0; guard < 16 && QApplication::activePopupWidget(); ++guard) {
        QApplication::activePopupWidget()->close();
    }
}

// Clicks a widget on the next pass of the loop: the click may run a callback that opens a box
// and waits in it, and the caller goes on meanwhile.
void clickSoon(QWidget* w) {
    QTimer::singleShot(0, w, [w] { QTest::mouseClick(w, Qt::LeftButton); });
}

// Steps run in order from a timer of the event loop, each once what it waits for holds.
class Script {
  public:
    struct Step {
        std::function<bool()> ready;
        std::function<void()> act;
    };
    explicit Script(std::vector<Step> steps) : steps_(std::move(steps)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            while (next_ < steps_.size() && steps_[next_].ready()) {
                steps_[next_++].act();
            }
        });
        timer_.start(10);
    }
    bool finished() const { return next_ == steps_.size(); }

  private:
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    QTimer timer_;
};

// Ends RunUserInterface with -1 after ten seconds, should the front end never end it, and
// closes what was left open so that it can return.
class Bound {
  public:
    Bound() {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [] {
            closeEverything();
            QuitUserInterface(-1);
        });
        timer_.start(10000);
    }

  private:
    QTimer timer_;
};

// A worker that raises a box and waits in MessagePopup until the box is closed. It is never
// left blocked: the destructor closes what is open until the worker has returned.
class Worker {
  public:
    explicit Worker(const char* text)
        : thread_([this, text] {
              MessagePopup("Error", text);
              returned = true;
          }) {}
    ~Worker() {
        if (!serveUntil([this] { return returned.load(); })) {
            while (!returned) {
                closeEverything();
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            }
        }
        thread_.join();
    }
    std::atomic<bool> returned{false};

  private:
    std::thread thread_;
};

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

// One Xvfb and one front end for every test of the process.
class QtFrontEndX11 : public ::testing::Test {
  protected:
    void SetUp() override {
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
        RegisterCtrlCallback("onPress", onPress);
        for (const char* name : {"onTab", "onSwitch", "onTick"}) {
            RegisterCtrlCallback(name, noCallback);
        }
        RegisterMenuCallback("onMenu", noMenu);
        other = std::make_unique<OtherClient>(server.display());
        ASSERT_TRUE(other->connected());
    }
    void TearDown() override { pressed = nullptr; }

    std::unique_ptr<OtherClient> other;
};

// The test panels on the screen: the main window with the parameter panel and the port
// dialog (which holds a Configure button) inside it. Discarded at the end.
struct Panels {
    Panels() {
        main = LoadPanel(0, "guipanels.uir", PANEL_MAIN);
        set = LoadPanel(main, "guipanels.uir", PANEL_SET);
        com = LoadPanel(main, "guipanels.uir", PANEL_COM);
        DisplayPanel(main);
        DisplayPanel(set);
        DisplayPanel(com);
        uiqt::ApplyPendingChanges();
        window = uiqt::MainWindow(main);
        if (window && QTest::qWaitForWindowExposed(window)) {
            id = static_cast<xcb_window_t>(window->winId());
        }
    }
    ~Panels() {
        for (int p : {com, set, main}) {
            DiscardPanel(p);
        }
        uiqt::ApplyPendingChanges();
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    bool ready() const { return main > 0 && set > 0 && com > 0 && id != 0; }
    QWidget* control(int panel, int control) const { return uiqt::ControlWidget(panel, control); }

    int main = 0, set = 0, com = 0;
    QPointer<QMainWindow> window;
    xcb_window_t id = 0;
};

// What the program does once its main window is gone, as it winds down, is safe and draws
// nothing; a box it raises then is still shown and closed as ever.
void expectWindingDownIsSafe(const Panels& p) {
    std::thread worker([&] {
        SetCtrlVal(p.main, PANEL_MAIN_SPEED, 1500.0);
        SetCtrlVal(p.main, PANEL_MAIN_LED_TRANSMIT, 1);
        SetTableCellVal(p.main, PANEL_MAIN_TABLE_OUT, MakePoint(2, 1), "高");
    });
    worker.join();
    EXPECT_EQ(HidePanel(p.set), 0);
    EXPECT_EQ(DisplayPanel(p.set), 0);
    uiqt::ApplyPendingChanges();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(uiqt::MainWindow(p.main), nullptr);
    EXPECT_EQ(uiqt::PanelFrame(p.set), nullptr);
    EXPECT_EQ(uiqt::ControlWidget(p.main, PANEL_MAIN_SPEED), nullptr);

    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box->button(QMessageBox::Ok)->click();
        }
    });
    closer.start(20);
    EXPECT_EQ(MessagePopup("Error", "Port not open! "), 0);
    {
        Worker raiser("Port not open! ");
        EXPECT_TRUE(serveUntil([&] { return raiser.returned.load(); }));
    }
    closer.stop();
}

TEST_F(QtFrontEndX11, AMainWindowDestroyedFromOutsideEndsTheLoopAndLaterCallsAreSafe) {
    Panels p;
    ASSERT_TRUE(p.ready());

    // The desktop's close request: the window stays, the program goes on.
    CloseCounter closes;
    p.window->installEventFilter(&closes);
    other->askToClose(p.id);
    ASSERT_TRUE(serveUntil([&] { return closes.count > 0; }));
    EXPECT_TRUE(p.window->isVisible());
    EXPECT_EQ(uiqt::MainWindow(p.main), p.window);

    // Another client destroys the window: the loop ends with 0.
    other->destroy(p.id);
    {
        Bound bound;
        EXPECT_EQ(RunUserInterface(), 0);
    }
    EXPECT_TRUE(p.window.isNull()) << "the window's widgets are deleted once the loop returned";
    expectWindingDownIsSafe(p);
}

// The loop is ended from inside the nested loop of whatever is open: the box the port dialog's
// Configure raises from its callback (with the button's click still on the stack), a worker's
// box that the worker waits on, the two at once, or a numeric's context menu. Each is closed
// as if the operator had closed it, its waiter goes on, and the loop returns. A box that the
// callback raises next, while the loop is ending, is not shown.
TEST_F(QtFrontEndX11, AMainWindowDestroyedWhileABoxIsOpenEndsTheLoopAndReleasesTheBox) {
    const struct {
        const char* what;
        bool uiBox;     // Configure raises "config failed!" on the user-interface thread
        bool uiNext;    // and then "Port not open! "
        bool workerBox; // a worker raises "Com Read failed! " (after the first box is shown)
        bool menu;      // the context menu of a numeric
    } cases[] = {
        {"the user-interface thread's box", true, false, false, false},
        {"the user-interface thread's box, and one after it", true, true, false, false},
        {"a worker's box", false, false, true, false},
        {"a worker's box over the user-interface thread's box", true, false, true, false},
        {"a numeric's context menu", false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Panels p;
        ASSERT_TRUE(p.ready());
        int uiReturned = 0;
        pressed = [&](int panel, int control) {
            if (panel == p.com && control == PANEL_COM_CONFIGURE) {
                MessagePopup("Error", "config failed!");
                ++uiReturned;
                if (c.uiNext) {
                    MessagePopup("Error", "Port not open! ");
                    ++uiReturned;
                }
            }
        };
        std::unique_ptr<Worker> worker;
        const std::size_t boxes = (c.uiBox ? 1 : 0) + (c.workerBox ? 1 : 0);
        const auto always = [] { return true; };
        std::vector<Script::Step> steps;
        if (c.uiBox) {
            steps.push_back({always, [&] { clickSoon(p.control(p.com, PANEL_COM_CONFIGURE)); }});
            steps.push_back({[] { return shownBoxes().size() == 1; }, [] {}});
        }
        if (c.workerBox) {
            steps.push_back(
                {always, [&] { worker = std::make_unique<Worker>("Com Read failed! "); }});
        }
        if (c.menu) {
            steps.push_back({always, [&] {
                                 QWidget* numeric = p.control(p.main, PANEL_MAIN_SPEED);
                                 auto* spin = qobject_cast<QAbstractSpinBox*>(numeric);
                                 ASSERT_NE(spin, nullptr);
                                 QTimer::singleShot(0, spin, [spin] {
                                     const QPoint at = spin->rect().center();
                                     QContextMenuEvent event(QContextMenuEvent::Keyboard, at,
                                                             spin->mapToGlobal(at));
                                     QApplication::sendEvent(spin, &event);
                                 });
                             }});
            steps.push_back({[] { return exposed(QApplication::activePopupWidget()); }, [] {}});
        }
        steps.push_back(
            {[&] { return shownBoxes().size() == boxes; }, [&] { other->destroy(p.id); }});
        int result = 0;
        {
            Script script(std::move(steps));
            Bound bound;
            result = RunUserInterface();
            EXPECT_TRUE(script.finished());
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(uiReturned, (c.uiBox ? 1 : 0) + (c.uiNext ? 1 : 0))
            << "MessagePopup returned on the user-interface thread";
        if (worker) {
            EXPECT_TRUE(serveUntil([&] { return worker->returned.load(); }))
                << "the worker was released";
            worker.reset();
        }
        EXPECT_TRUE(shownBoxes().empty());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        EXPECT_TRUE(p.window.isNull()) << "the window's widgets are deleted once the loop returned";
        expectWindingDownIsSafe(p);
    }
}

// A box whose own window another client destroys is closed as by the operator: MessagePopup
// returns, and the console takes clicks again (QUIT ends the loop).
TEST_F(QtFrontEndX11, ABoxWhoseWindowIsDestroyedFromOutsideCountsAsClosed) {
    for (const bool fromWorker : {false, true}) {
        SCOPED_TRACE(fromWorker ? "a worker's box" : "the user-interface thread's box");
        Panels p;
        ASSERT_TRUE(p.ready());
        bool uiReturned = false;
        bool quitPressed = false;
        pressed = [&](int panel, int control) {
            if (panel == p.com && control == PANEL_COM_CONFIGURE) {
                MessagePopup("Error", "config failed!");
                uiReturned = true;
            } else if (panel == p.main && control == PANEL_MAIN_QUITBUTTON) {
                quitPressed = true;
                QuitUserInterface(0);
            }
        };
        std::unique_ptr<Worker> worker;
        QRect boxAt;
        const auto returned = [&] { return fromWorker ? worker->returned.load() : uiReturned; };
        int result = 0;
        {
            Script script({
                {[] { return true; },
                 [&] {
                     if (fromWorker) {
                         worker = std::make_unique<Worker>("Com Read failed! ");
                     } else {
                         clickSoon(p.control(p.com, PANEL_COM_CONFIGURE));
                     }
                 }},
                {[] { return shownBoxes().size() == 1; },
                 [&] {
                     QMessageBox* box = shownBoxes().front();
                     boxAt = box->frameGeometry();
                     other->destroy(static_cast<xcb_window_t>(box->winId()));
                 }},
                {[&] { return returned() && QApplication::activeModalWidget() == nullptr; },
                 [&] { clickSoon(p.control(p.main, PANEL_MAIN_QUITBUTTON)); }},
            });
            Bound bound;
            result = RunUserInterface();
            EXPECT_TRUE(script.finished());
        }
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(returned());
        EXPECT_TRUE(quitPressed);
        EXPECT_EQ(uiqt::MainWindow(p.main), p.window.data()) << "the main window stays";
        EXPECT_TRUE(p.window && p.window->isVisible());
        // The box stood over the window it belongs to.
        EXPECT_TRUE(p.window && p.window->frameGeometry().contains(boxAt.center()))
            << boxAt.x() << "," << boxAt.y();
        worker.reset();
    }
}

} // namespace
