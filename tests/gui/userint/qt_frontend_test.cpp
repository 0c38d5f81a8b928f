// The Qt front end on the offscreen platform: panels drawn from the model, operator actions
// reaching their callbacks, worker updates applied on the GUI thread, message boxes, timers,
// child panels inside the main window, and a grab of the main window to PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "guipanels.h"
#include "platform/userint/frontend.h"
#include "platform/userint/qt/frontend_qt.h"
#include "platform/userint/qt/widgets.h"
#include "platform/userint/userint.h"
#include "serve.h"

namespace {

struct Call {
    int panel, control, event, data1, data2;
};
std::vector<Call> calls;
std::vector<int> menus;
std::atomic<int> ticks{0};

int record(int panel, int control, int event, void*, int d1, int d2) {
    calls.push_back({panel, control, event, d1, d2});
    return 0;
}
int onTick(int, int, int event, void*, int, int) {
    if (event == EVENT_TIMER_TICK) {
        ++ticks;
    }
    return 0;
}
void onMenu(int, int menuItem, void*, int) {
    menus.push_back(menuItem);
}

int count(int panel, int control, int event) {
    int n = 0;
    for (const Call& c : calls) {
        n += c.panel == panel && c.control == control && c.event == event;
    }
    return n;
}

using guitest::serveUntil;

template <typename W> W* widget(int panel, int control) {
    return qobject_cast<W*>(uiqt::ControlWidget(panel, control));
}

class QtFrontEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(InitCVIRTEEx(nullptr, nullptr, nullptr), 1);
        RegisterCtrlCallback("onPress", record);
        RegisterCtrlCallback("onTab", record);
        RegisterCtrlCallback("onSwitch", record);
        RegisterCtrlCallback("onTick", onTick);
        RegisterMenuCallback("onMenu", onMenu);
        main = LoadPanel(0, "guipanels.uir", PANEL_MAIN);
        set = LoadPanel(main, "guipanels.uir", PANEL_SET);
        com = LoadPanel(main, "guipanels.uir", PANEL_COM);
        ASSERT_GT(main, 0);
        ASSERT_GT(set, 0);
        ASSERT_GT(com, 0);
        ASSERT_EQ(GetPanelHandleFromTabPage(set, PANEL_SET_TAB, 0, &basic), 0);
        ASSERT_EQ(GetPanelHandleFromTabPage(set, PANEL_SET_TAB, 1, &debug), 0);
        DisplayPanel(main);
        uiqt::ApplyPendingChanges();
    }
    void SetUp() override {
        calls.clear();
        menus.clear();
        ASSERT_NE(uiqt::MainWindow(main), nullptr);
    }
    static inline int main = 0, set = 0, com = 0, basic = 0, debug = 0;
};

TEST_F(QtFrontEnd, DrawsEveryControlAsItsKindWithItsTexts) {
    auto* quit = widget<QPushButton>(main, PANEL_MAIN_QUITBUTTON);
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->text(), "&QUIT");
    auto* battery = widget<QDoubleSpinBox>(main, PANEL_MAIN_BATTERY);
    ASSERT_NE(battery, nullptr);
    EXPECT_EQ(battery->text(), "0.00");
    EXPECT_TRUE(battery->isReadOnly());
    EXPECT_EQ(widget<QLabel>(main, PANEL_MAIN_UNIT_C)->text(), "℃");
    auto* out = widget<QTableWidget>(main, PANEL_MAIN_TABLE_OUT);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->rowCount(), 4);
    EXPECT_EQ(out->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(widget<QTableWidget>(main, PANEL_MAIN_TABLE_IN)->item(7, 0)->text(), "anti-- theft");
    // The short tables show every row; the 48-row error list scrolls.
    EXPECT_EQ(widget<QTableWidget>(main, PANEL_MAIN_TABLE_IN)->verticalScrollBarPolicy(),
              Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(widget<QTableWidget>(main, PANEL_MAIN_TABLE_ERR)->verticalScrollBarPolicy(),
              Qt::ScrollBarAlwaysOn);
    auto* boost = widget<QComboBox>(basic, PAGE_BASIC_BOOST);
    ASSERT_NE(boost, nullptr);
    EXPECT_EQ(boost->currentText(), "3 Speed");
    auto* test = qobject_cast<uiqt::Switch*>(uiqt::ControlWidget(debug, PAGE_DEBUG_TEST));
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->offText(), "停止");
    EXPECT_EQ(test->onText(), "使能");
    EXPECT_EQ(uiqt::ControlWidget(main, PANEL_MAIN_TICK), nullptr); // timers are invisible
    auto* tabs = widget<QTabWidget>(set, PANEL_SET_TAB);
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(1), "调试");
    // The menu bar: every menu is an entry of the bar itself, the dimmed one drawn dimmed.
    const QList<QAction*> bar = uiqt::MainWindow(main)->menuBar()->actions();
    ASSERT_EQ(bar.size(), 4);
    EXPECT_EQ(bar[0]->text(), "COMMUNICATION");
    EXPECT_EQ(bar[0]->menu(), nullptr);
    EXPECT_TRUE(bar[2]->property("dimmed").toBool());
}

TEST_F(QtFrontEnd, LabelsDropTheUnderscoresAndMarkTheShortcutLetter) {
    const struct {
        const char* label;
        const char* mnemonic;
        const char* plain;
    } cases[] = {
        {"__QUIT", "&QUIT", "QUIT"},
        {"__CloseCOM", "&CloseCOM", "CloseCOM"},
        {"Quit", "Quit", "Quit"},
        {"A&B", "A&&B", "A&B"},
        {"__", "", ""},
        {"x__y", "x__y", "x__y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uiqt::mnemonicText(c.label), QString(c.mnemonic)) << c.label;
        EXPECT_EQ(uiqt::plainText(c.label), QString(c.plain)) << c.label;
    }
}

TEST_F(QtFrontEnd, AClickReachesTheCallbackWithTheCommitEvent) {
    QTest::mouseClick(widget<QPushButton>(main, PANEL_MAIN_QUITBUTTON), Qt::LeftButton);
    EXPECT_EQ(count(main, PANEL_MAIN_QUITBUTTON, EVENT_COMMIT), 1);
    // A button on a tab page reports the page's handle.
    widget<QPushButton>(basic, PAGE_BASIC_LACK_SEND)->click();
    EXPECT_EQ(count(basic, PAGE_BASIC_LACK_SEND, EVENT_COMMIT), 1);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(QtFrontEnd, TheOperatorsEntriesReachTheModel) {
    DisplayPanel(set);
    SetActiveTabPage(set, PANEL_SET_TAB, 0);
    uiqt::ApplyPendingChanges();
    auto* lack = widget<QDoubleSpinBox>(basic, PAGE_BASIC_LACK);
    lack->setValue(48.25);
    double v = 0;
    GetCtrlVal(basic, PAGE_BASIC_LACK, &v);
    EXPECT_DOUBLE_EQ(v, 48.25);
    // The range of "hall fixed angle" holds for the operator too.
    widget<QDoubleSpinBox>(basic, PAGE_BASIC_ANGLE)->setValue(400);
    GetCtrlVal(basic, PAGE_BASIC_ANGLE, &v);
    EXPECT_DOUBLE_EQ(v, 359);

    auto* boost = widget<QComboBox>(basic, PAGE_BASIC_BOOST);
    QTest::keyClick(boost, Qt::Key_Down); // "3 Speed" -> "BoostStart"
    int item = -1;
    GetCtrlVal(basic, PAGE_BASIC_BOOST, &item);
    EXPECT_EQ(item, 4);

    auto* sw = qobject_cast<uiqt::Switch*>(uiqt::ControlWidget(basic, PAGE_BASIC_THROTTLE));
    SetCtrlVal(basic, PAGE_BASIC_THROTTLE, 0);
    uiqt::ApplyPendingChanges();
    QTest::mouseClick(sw, Qt::LeftButton, {}, QPoint(sw->width() - 3, sw->height() / 2));
    GetCtrlVal(basic, PAGE_BASIC_THROTTLE, &item);
    EXPECT_EQ(item, 1);
    EXPECT_EQ(count(basic, PAGE_BASIC_THROTTLE, EVENT_COMMIT), 1);
    QTest::keyClick(sw, Qt::Key_Space);
    GetCtrlVal(basic, PAGE_BASIC_THROTTLE, &item);
    EXPECT_EQ(item, 0);
    // Values set by the program make no operator event.
    SetCtrlVal(basic, PAGE_BASIC_THROTTLE, 1);
    uiqt::ApplyPendingChanges();
    EXPECT_EQ(sw->value(), 1);
    EXPECT_EQ(count(basic, PAGE_BASIC_THROTTLE, EVENT_COMMIT), 2);
    HidePanel(set);
    uiqt::ApplyPendingChanges();
}

// A numeric's range bounds what the operator enters, never what the program sets: "hall fixed
// angle" (0 to 359) shows a controller value outside the range as it is, and the operator's
// keys, from such a value, end inside the range.
TEST_F(QtFrontEnd, ARangeBoundsTheOperatorsEntryNotTheValueShown) {
    DisplayPanel(set);
    SetActiveTabPage(set, PANEL_SET_TAB, 0);
    uiqt::ApplyPendingChanges();
    auto* angle = widget<QDoubleSpinBox>(basic, PAGE_BASIC_ANGLE);
    ASSERT_NE(angle, nullptr);
    auto model = [] {
        double v = -1;
        GetCtrlVal(basic, PAGE_BASIC_ANGLE, &v);
        return v;
    };
    const struct {
        double set;
        const char* shown;
    } values[] = {
        {400, "400.00"}, {-5, "-5.00"}, {359, "359.00"}, {1e6, "1000000.00"}, {0, "0.00"}};
    for (const auto& v : values) {
        SetCtrlVal(basic, PAGE_BASIC_ANGLE, v.set);
        uiqt::ApplyPendingChanges();
        EXPECT_EQ(angle->text(), v.shown);
        EXPECT_DOUBLE_EQ(angle->value(), v.set);
        EXPECT_DOUBLE_EQ(model(), v.set);
        // The box takes in the value, and no more than that beyond the range.
        EXPECT_DOUBLE_EQ(angle->minimum(), std::min(0.0, v.set));
        EXPECT_DOUBLE_EQ(angle->maximum(), std::max(359.0, v.set));
    }

    const auto type = [](const char* text) {
        return [text](QDoubleSpinBox* w) {
            w->selectAll();
            QTest::keyClicks(w, text);
            QTest::keyClick(w, Qt::Key_Return);
        };
    };
    const auto key = [](Qt::Key k) { return [k](QDoubleSpinBox* w) { QTest::keyClick(w, k); }; };
    const struct {
        const char* what;
        double from;
        std::function<void(QDoubleSpinBox*)> act;
        double entered;
    } entries[] = {
        {"Up at 400 does nothing", 400, key(Qt::Key_Up), 400},
        {"Down at 400", 400, key(Qt::Key_Down), 359},
        {"Up at -5", -5, key(Qt::Key_Up), 0},
        {"Down at 0 does nothing", 0, key(Qt::Key_Down), 0},
        {"380 typed over 400", 400, type("380"), 359},
        {"399.5 typed over 400", 400, type("399.5"), 359},
        {"200 typed over 400", 400, type("200"), 200},
        {"Down at 200", 200, key(Qt::Key_Down), 199},
    };
    for (const auto& e : entries) {
        SCOPED_TRACE(e.what);
        SetCtrlVal(basic, PAGE_BASIC_ANGLE, e.from);
        uiqt::ApplyPendingChanges();
        e.act(angle);
        uiqt::ApplyPendingChanges();
        EXPECT_DOUBLE_EQ(model(), e.entered);
        EXPECT_DOUBLE_EQ(angle->value(), e.entered);
    }
    SetCtrlVal(basic, PAGE_BASIC_ANGLE, 0);
    HidePanel(set);
    uiqt::ApplyPendingChanges();
}

// What the operator types into a spin box reaches the model only when committed (Return, the
// box losing the focus, a step). A set from the program replaces an entry not committed yet,
// also when it sets the value the model holds already; the entry is then gone, and a later
// commit sends nothing of it.
TEST_F(QtFrontEnd, ASetReplacesAnEntryTheOperatorHasNotCommitted) {
    DisplayPanel(set);
    SetActiveTabPage(set, PANEL_SET_TAB, 0);
    SetCtrlVal(basic, PAGE_BASIC_LACK, 1000.0);
    uiqt::ApplyPendingChanges();
    auto* lack = widget<QDoubleSpinBox>(basic, PAGE_BASIC_LACK);
    ASSERT_NE(lack, nullptr);
    ASSERT_EQ(lack->text().toStdString(), "1000.00");
    const auto model = [] {
        double v = -1;
        GetCtrlVal(basic, PAGE_BASIC_LACK, &v);
        return v;
    };
    const struct {
        const char* what;
        double set;
        const char* shown;
    } cases[] = {
        {"the value the model holds", 1000, "1000.00"},
        {"another value", 48, "48.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lack->setFocus();
        lack->selectAll();
        QTest::keyClicks(lack, "999");
        ASSERT_EQ(lack->text().toStdString(), "999");
        EXPECT_DOUBLE_EQ(model(), 1000); // typed, not committed
        std::thread worker([&] { SetCtrlVal(basic, PAGE_BASIC_LACK, c.set); });
        worker.join();
        EXPECT_TRUE(serveUntil([&] { return lack->text() == c.shown; }))
            << lack->text().toStdString();
        QTest::keyClick(lack, Qt::Key_Return);
        uiqt::ApplyPendingChanges();
        EXPECT_DOUBLE_EQ(model(), c.set);
        EXPECT_EQ(lack->text().toStdString(), c.shown);
        SetCtrlVal(basic, PAGE_BASIC_LACK, 1000.0);
        uiqt::ApplyPendingChanges();
    }
    HidePanel(set);
    uiqt::ApplyPendingChanges();
}

TEST_F(QtFrontEnd, AWorkersUpdatesAreDrawnOnTheGuiThread) {
    auto* tx = qobject_cast<uiqt::Lamp*>(uiqt::ControlWidget(main, PANEL_MAIN_LED_TRANSMIT));
    ASSERT_NE(tx, nullptr);
    SetCtrlVal(main, PANEL_MAIN_LED_TRANSMIT, 0);
    uiqt::ApplyPendingChanges();
    ASSERT_FALSE(tx->isLit());
    std::thread worker([&] {
        SetCtrlAttribute(main, PANEL_MAIN_LED_TRANSMIT, ATTR_ON_COLOR, 0x00C000);
        for (int i = 0; i < 200; ++i) { // coalesced into few refreshes; the last value wins
            SetCtrlVal(main, PANEL_MAIN_SPEED, static_cast<double>(i));
        }
        SetCtrlVal(main, PANEL_MAIN_LED_TRANSMIT, 1);
        SetTableCellVal(main, PANEL_MAIN_TABLE_OUT, MakePoint(2, 1), "高");
        SetTableCellAttribute(main, PANEL_MAIN_TABLE_ERR, MakePoint(1, 2), ATTR_TEXT_COLOR,
                              0xFF0000);
    });
    worker.join();
    // Nothing is drawn from the worker's thread: the widgets change once the loop has run.
    EXPECT_FALSE(tx->isLit());
    ASSERT_TRUE(serveUntil([&] { return tx->isLit(); }));
    EXPECT_EQ(tx->currentColor(), QColor(0x00, 0xC0, 0x00));
    EXPECT_EQ(widget<QDoubleSpinBox>(main, PANEL_MAIN_SPEED)->value(), 199);
    EXPECT_EQ(widget<QTableWidget>(main, PANEL_MAIN_TABLE_OUT)->item(0, 1)->text(), "高");
    EXPECT_EQ(widget<QTableWidget>(main, PANEL_MAIN_TABLE_ERR)->item(1, 0)->foreground().color(),
              QColor(0xFF, 0, 0));
}

TEST_F(QtFrontEnd, ARingSetToAValueNoItemHasShowsNoItemAndKeepsTheValue) {
    auto* status = widget<QComboBox>(main, PANEL_MAIN_STATUS);
    SetCtrlVal(main, PANEL_MAIN_STATUS, 18);
    uiqt::ApplyPendingChanges();
    EXPECT_EQ(status->currentIndex(), -1);
    EXPECT_EQ(status->currentText(), "");
    int v = 0;
    GetCtrlVal(main, PANEL_MAIN_STATUS, &v);
    EXPECT_EQ(v, 18);
    SetCtrlVal(main, PANEL_MAIN_STATUS, 23); // matched by value, not by position
    uiqt::ApplyPendingChanges();
    EXPECT_EQ(status->currentText(), "23:system runing(flux weaken enable)");
    // A switch set to neither position keeps its value too.
    SetCtrlVal(debug, PAGE_DEBUG_TEST, 5);
    uiqt::ApplyPendingChanges();
    EXPECT_EQ(qobject_cast<uiqt::Switch*>(uiqt::ControlWidget(debug, PAGE_DEBUG_TEST))->value(), 5);
    SetCtrlVal(debug, PAGE_DEBUG_TEST, 0);
}

TEST_F(QtFrontEnd, OnlyTheOperatorsPageChangeCallsTheTabCallback) {
    auto* tabs = widget<QTabWidget>(set, PANEL_SET_TAB);
    SetActiveTabPage(set, PANEL_SET_TAB, 1);
    uiqt::ApplyPendingChanges();
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(count(set, PANEL_SET_TAB, EVENT_ACTIVE_TAB_CHANGE), 0);
    tabs->tabBar()->setCurrentIndex(0); // as a click on the tab does
    ASSERT_EQ(count(set, PANEL_SET_TAB, EVENT_ACTIVE_TAB_CHANGE), 1);
    EXPECT_EQ(calls.back().data1, 1);
    EXPECT_EQ(calls.back().data2, 0);
    int page = -1;
    GetActiveTabPage(set, PANEL_SET_TAB, &page);
    EXPECT_EQ(page, 0);
}

TEST_F(QtFrontEnd, MenusCallTheirCallbacksDimmedOnesToo) {
    const QList<QAction*> bar = uiqt::MainWindow(main)->menuBar()->actions();
    bar[0]->trigger();
    bar[2]->trigger();
    bar[3]->trigger(); // "Help": no callback
    EXPECT_EQ(menus, (std::vector<int>{MENUBAR_MENU_COM, MENUBAR_MENU_DEBUG}));
}

TEST_F(QtFrontEnd, ChildPanelsAppearInsideTheMainWindowAndCanBeShownTogether) {
    QMainWindow* window = uiqt::MainWindow(main);
    DisplayPanel(set);
    DisplayPanel(com);
    uiqt::ApplyPendingChanges();
    QWidget* setFrame = uiqt::PanelFrame(set);
    QWidget* comFrame = uiqt::PanelFrame(com);
    ASSERT_NE(setFrame, nullptr);
    ASSERT_NE(comFrame, nullptr);
    EXPECT_EQ(setFrame->window(), window);
    EXPECT_EQ(comFrame->window(), window);
    EXPECT_TRUE(setFrame->isVisible());
    EXPECT_TRUE(comFrame->isVisible());
    EXPECT_EQ(setFrame->windowTitle(), "PARAMETER SET");
    // Each frame is big enough to show its whole panel, and the two do not overlap.
    EXPECT_GE(setFrame->width(), uiqt::PanelWidget(set)->minimumSizeHint().width());
    EXPECT_FALSE(setFrame->geometry().intersects(comFrame->geometry()));
    HidePanel(com);
    uiqt::ApplyPendingChanges();
    EXPECT_FALSE(comFrame->isVisible());
    EXPECT_TRUE(setFrame->isVisible());
    HidePanel(set);
    uiqt::ApplyPendingChanges();
}

// However the program shows and hides its child panels, the frames shown at one time never
// cover each other. The console shows the port dialog, hides it, shows the parameter panel
// (which takes the free spot the dialog had) and shows the dialog again: it must not keep its
// old spot, now under the parameter panel. On a small screen the area scrolls instead.
TEST_F(QtFrontEnd, ChildPanelsShownAtOneTimeNeverCoverEachOther) {
    const QSize rooms[] = {QSize(), QSize(uiqt::PanelWidget(main)->sizeHint().width() + 100, 400)};
    for (const QSize& room : rooms) {
        SCOPED_TRACE(room.isEmpty() ? "natural screen" : "small screen");
        uiqt::SetScreenRoom(room);
        // Panels of their own, so that no earlier showing has placed them.
        const int port = LoadPanel(main, "guipanels.uir", PANEL_COM);
        const int params = LoadPanel(main, "guipanels.uir", PANEL_SET);
        const int port2 = LoadPanel(main, "guipanels.uir", PANEL_COM);
        const int port3 = LoadPanel(main, "guipanels.uir", PANEL_COM);
        const int panels[] = {port, params, port2, port3};
        for (int p : panels) {
            ASSERT_GT(p, 0);
        }
        const struct {
            int panel;
            bool shown;
        } steps[] = {
            {port, true},    {port, false}, {params, true}, {port, true},  {port2, true},
            {params, false}, {port3, true}, {params, true}, {port, false}, {port2, false},
            {port, true},    {port2, true}, {port3, false}, {port3, true},
        };
        int step = 0;
        for (const auto& s : steps) {
            ++step;
            if (s.shown) {
                DisplayPanel(s.panel);
            } else {
                HidePanel(s.panel);
            }
            uiqt::ApplyPendingChanges();
            std::vector<QWidget*> shown;
            for (int p : panels) {
                QWidget* frame = uiqt::PanelFrame(p);
                ASSERT_NE(frame, nullptr);
                if (frame->isVisible()) {
                    shown.push_back(frame);
                }
            }
            EXPECT_TRUE(uiqt::PanelFrame(s.panel)->isVisible() == s.shown) << "step " << step;
            for (std::size_t i = 0; i < shown.size(); ++i) {
                for (std::size_t j = i + 1; j < shown.size(); ++j) {
                    EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                        << "step " << step << ": " << shown[i]->windowTitle().toStdString()
                        << " and " << shown[j]->windowTitle().toStdString();
                }
            }
        }
        for (int p : panels) {
            DiscardPanel(p);
        }
        uiqt::ApplyPendingChanges();
        uiqt::SetScreenRoom(QSize());
    }
}

TEST(ChildAreaFit, TheMainPanelGivesUpWidthDownToAThirdThenTheAreaScrolls) {
    const struct {
        QSize room;
        int mainWidth; // main panel 900x500, child panels 600x700, handle 6
        QSize window;
    } cases[] = {
        {{2000, 1000}, 900, {1506, 700}}, // room for both
        {{1200, 600}, 594, {1200, 600}},  // the main panel narrows
        {{900, 600}, 300, {900, 600}},    // a third of the room; the area scrolls
    };
    for (const auto& c : cases) {
        const uiqt::ChildAreaLayout fit =
            uiqt::FitChildArea(c.room, QSize(900, 500), QSize(600, 700), 6);
        EXPECT_EQ(fit.mainWidth, c.mainWidth) << c.room.width();
        EXPECT_EQ(fit.window, c.window) << c.room.width();
    }
}

TEST_F(QtFrontEnd, OnASmallScreenTheWindowStaysWithinAndEveryChildPanelCanBeReached) {
    QMainWindow* window = uiqt::MainWindow(main);
    const QSize room(uiqt::PanelWidget(main)->sizeHint().width() + 100, 400);
    uiqt::SetScreenRoom(room);
    DisplayPanel(set);
    DisplayPanel(com);
    uiqt::ApplyPendingChanges();
    QTest::qWait(100); // lets the area scroll to the panel shown last
    auto* comFrame = qobject_cast<QMdiSubWindow*>(uiqt::PanelFrame(com));
    ASSERT_NE(comFrame, nullptr);
    QMdiArea* area = comFrame->mdiArea();
    EXPECT_LE(window->width(), room.width());
    EXPECT_LE(window->height(), room.height());
    const QRect view = area->viewport()->rect();
    EXPECT_TRUE(view.contains(comFrame->geometry().topLeft())) << "the panel shown last is in view";
    const QRect reach =
        view.adjusted(-area->horizontalScrollBar()->value(), -area->verticalScrollBar()->value(),
                      area->horizontalScrollBar()->maximum(), area->verticalScrollBar()->maximum());
    for (int p : {set, com}) {
        EXPECT_TRUE(reach.contains(uiqt::PanelFrame(p)->geometry())) << p;
    }
    uiqt::SetScreenRoom(QSize());
    HidePanel(com);
    HidePanel(set);
    uiqt::ApplyPendingChanges();
}

TEST_F(QtFrontEnd, AWorkersMessageBoxBlocksOnlyThatWorkerUntilClosed) {
    std::atomic<bool> returned{false};
    QString title, text;
    bool returnedWhileOpen = true;
    double tempWhileOpen = 0;
    // The box runs its own loop on this thread: look at it from a timer inside that loop.
    QTimer closer;
    int looks = 0;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (++looks > 100) { // about two seconds: close whatever is open, the test fails
            if (QWidget* open = QApplication::activeModalWidget()) {
                open->close();
            }
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            return;
        }
        if (title.isEmpty()) {
            title = box->windowTitle();
            text = box->text();
            returnedWhileOpen = returned;
            // While the box is open the loop still applies other changes.
            SetCtrlVal(main, PANEL_MAIN_TEMP, 31.5);
            return;
        }
        tempWhileOpen = widget<QDoubleSpinBox>(main, PANEL_MAIN_TEMP)->value();
        box->button(QMessageBox::Ok)->click();
    });
    closer.start(20);
    std::thread worker([&] {
        MessagePopup("Error", "Port not open! ");
        returned = true;
    });
    const bool done = serveUntil([&] { return returned.load(); });
    if (!done) { // never leave the worker blocked
        if (auto* open = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            open->done(0);
        }
    }
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(title, "Error");
    EXPECT_EQ(text, "Port not open! ");
    EXPECT_FALSE(returnedWhileOpen);
    EXPECT_DOUBLE_EQ(tempWhileOpen, 31.5);
}

// A box on the user-interface thread and the event passes served while a hold waits run
// no timer: a tick there would run a timer callback inside another callback (an access write
// while the port is being reopened, a box on top of a box). The ticks come after.
TEST_F(QtFrontEnd, TimersDoNotTickWhileABoxIsOpenOrWhileAHoldWaits) {
    const struct {
        const char* what;
        std::function<void()> wait; // about 300 ms inside the front end
    } cases[] = {
        {"message box",
         [] {
             QTimer::singleShot(300, [] {
                 if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                     box->button(QMessageBox::Ok)->click();
                 }
             });
             QTimer::singleShot(2000, [] { // never leave the box open
                 if (QWidget* open = QApplication::activeModalWidget()) {
                     open->close();
                 }
             });
             MessagePopup("Note", "a box");
         }},
        {"hold wait",
         [] {
             QElapsedTimer clock;
             clock.start();
             while (clock.elapsed() < 300) {
                 ProcessSystemEvents();
                 std::this_thread::sleep_for(std::chrono::milliseconds(3));
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetCtrlAttribute(main, PANEL_MAIN_TICK, ATTR_INTERVAL, 0.02);
        SetCtrlAttribute(main, PANEL_MAIN_TICK, ATTR_ENABLED, 1);
        uiqt::ApplyPendingChanges();
        ticks = 0;
        c.wait();
        EXPECT_EQ(ticks.load(), 0);
        EXPECT_TRUE(serveUntil([] { return ticks > 0; }));
        SetCtrlAttribute(main, PANEL_MAIN_TICK, ATTR_ENABLED, 0);
        uiqt::ApplyPendingChanges();
    }
}

// The front end's Qt timer runs on from tick to tick; a new interval or a new enabling moves
// the next tick, and the timer must follow: from ten seconds to 20 ms, ticks come at once.
TEST_F(QtFrontEnd, ATimerGivenAShorterIntervalTicksAtTheNewOne) {
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"interval", [] { SetCtrlAttribute(main, PANEL_MAIN_TICK, ATTR_INTERVAL, 0.02); }},
        {"enabled again",
         [] {
             SetCtrlAttribute(main, PANEL_MAIN_TICK, ATTR_ENABLED, 0);
             SetCtrlAttribute(main, PANEL_MAIN_TICK, ATTR_INTERVAL, 0.02);
             uiqt::ApplyPendingChanges();
             SetCtrlAttribute(main, PANEL_MAIN_TICK, ATTR_ENABLED, 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetCtrlAttribute(main, PANEL_MAIN_TICK, ATTR_INTERVAL, 10.0);
        SetCtrlAttribute(main, PANEL_MAIN_TICK, ATTR_ENABLED, 1);
        uiqt::ApplyPendingChanges();
        QApplication::processEvents();
        ticks = 0;
        c.change();
        EXPECT_TRUE(serveUntil([] { return ticks >= 3; }));
        SetCtrlAttribute(main, PANEL_MAIN_TICK, ATTR_ENABLED, 0);
        uiqt::ApplyPendingChanges();
    }
}

// A lamp is drawn from a picture of each state: a new colour must show in the next drawing.
TEST_F(QtFrontEnd, ALampDrawsTheColourItHasNow) {
    auto* lamp = qobject_cast<uiqt::Lamp*>(uiqt::ControlWidget(main, PANEL_MAIN_LED_RECIEVE));
    ASSERT_NE(lamp, nullptr);
    const struct {
        int lit, onColor, offColor;
        QColor centre; // the colour at the lamp's centre, up to its shine
    } cases[] = {
        {1, 0xFF0000, 0xA0A0A0, QColor(0xFF, 0, 0)},
        {1, 0x0000FF, 0xA0A0A0, QColor(0, 0, 0xFF)},
        {0, 0x0000FF, 0xA0A0A0, QColor(0xA0, 0xA0, 0xA0)},
        {0, 0x0000FF, 0x00FF00, QColor(0, 0xFF, 0)},
        {1, 0x0000FF, 0x00FF00, QColor(0, 0, 0xFF)},
    };
    for (const auto& c : cases) {
        SetCtrlAttribute(main, PANEL_MAIN_LED_RECIEVE, ATTR_ON_COLOR, c.onColor);
        SetCtrlAttribute(main, PANEL_MAIN_LED_RECIEVE, ATTR_OFF_COLOR, c.offColor);
        SetCtrlVal(main, PANEL_MAIN_LED_RECIEVE, c.lit);
        uiqt::ApplyPendingChanges();
        const QImage drawn = lamp->grab().toImage();
        const QColor at = drawn.pixelColor(drawn.width() / 2 + 2, drawn.height() / 2 + 2);
        // The shine lightens towards the top left; the hue stays the lamp's.
        const auto near = [](int a, int b) { return std::abs(a - b) <= 48; };
        EXPECT_TRUE(near(at.red(), c.centre.red()) && near(at.green(), c.centre.green()) &&
                    near(at.blue(), c.centre.blue()))
            << std::hex << c.onColor << " " << c.offColor << " lit " << c.lit << ": "
            << at.name().toStdString();
    }
    SetCtrlAttribute(main, PANEL_MAIN_LED_RECIEVE, ATTR_ON_COLOR, 0x00FF00);
    SetCtrlAttribute(main, PANEL_MAIN_LED_RECIEVE, ATTR_OFF_COLOR, 0xA0A0A0);
    uiqt::ApplyPendingChanges();
}

// A cell's text is drawn in the colour the model holds, black (0) when it was never set, on
// a light ground, whatever the theme: an error row is red while its bit is 1 and black
// otherwise. The panel is drawn under each palette (and the palette then changed back).
TEST_F(QtFrontEnd, ACellIsDrawnInTheColourTheModelHoldsBlackByDefaultUnderAnyPalette) {
    const QPalette normal = QApplication::palette();
    QPalette dark = normal;
    dark.setColor(QPalette::Window, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(0x2A, 0x2A, 0x2A));
    dark.setColor(QPalette::AlternateBase, QColor(0x42, 0x42, 0x42));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, Qt::white);
    const struct {
        const char* what;
        QPalette palette;
    } palettes[] = {{"normal", normal}, {"dark", dark}};
    // The darkest pixel of a cell (its text) and the one at its top left (its ground).
    struct Drawn {
        QColor text, ground;
    };
    const auto drawn = [](QTableWidget* w, int row) {
        const QImage image = w->viewport()->grab().toImage();
        const QRect cell = w->visualItemRect(w->item(row, 0)).intersected(image.rect());
        Drawn d{Qt::white, image.pixelColor(cell.topLeft() + QPoint(1, 1))};
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            for (int x = cell.left(); x <= cell.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.lightness() < d.text.lightness()) {
                    d.text = c;
                }
            }
        }
        return d;
    };
    const auto black = [](const QColor& c) {
        return std::max({c.red(), c.green(), c.blue()}) < 64;
    };
    const auto red = [](const QColor& c) {
        return c.red() > 160 && c.green() < 96 && c.blue() < 96;
    };
    for (const auto& p : palettes) {
        SCOPED_TRACE(p.what);
        QApplication::setPalette(p.palette);
        const int panel = LoadPanel(0, "guipanels.uir", PANEL_MAIN);
        ASSERT_GT(panel, 0);
        DisplayPanel(panel);
        SetTableCellAttribute(panel, PANEL_MAIN_TABLE_ERR, MakePoint(1, 2), ATTR_TEXT_COLOR,
                              0xFF0000);
        SetTableCellAttribute(panel, PANEL_MAIN_TABLE_ERR, MakePoint(1, 3), ATTR_TEXT_COLOR,
                              0xFF0000);
        SetTableCellAttribute(panel, PANEL_MAIN_TABLE_ERR, MakePoint(1, 3), ATTR_TEXT_COLOR, 0);
        uiqt::ApplyPendingChanges();
        QApplication::processEvents();
        auto* errors = widget<QTableWidget>(panel, PANEL_MAIN_TABLE_ERR);
        ASSERT_NE(errors, nullptr);
        const struct {
            int row;
            bool red;
        } rows[] = {{0, false}, {1, true}, {2, false}, {3, false}};
        for (const auto& r : rows) {
            const Drawn d = drawn(errors, r.row);
            EXPECT_TRUE(r.red ? red(d.text) : black(d.text))
                << "row " << r.row << ": " << d.text.name().toStdString();
            EXPECT_GT(d.ground.lightness(), 200)
                << "row " << r.row << ": " << d.ground.name().toStdString();
        }
        const Drawn in = drawn(widget<QTableWidget>(panel, PANEL_MAIN_TABLE_IN), 0);
        EXPECT_TRUE(black(in.text)) << in.text.name().toStdString();
        EXPECT_TRUE(uiqt::MainWindow(panel)->grab().save(QStringLiteral(GUI_OUTPUT_DIR "/tables_") +
                                                         p.what + QStringLiteral(".png")));
        DiscardPanel(panel);
        uiqt::ApplyPendingChanges();
    }
    QApplication::setPalette(normal);
}

TEST_F(QtFrontEnd, EnabledTimersTickInsideTheLoopAndQuitEndsIt) {
    ticks = 0;
    SetCtrlAttribute(main, PANEL_MAIN_TICK, ATTR_INTERVAL, 0.02);
    SetCtrlAttribute(main, PANEL_MAIN_TICK, ATTR_ENABLED, 1);
    // The loop ends from a posted step once three ticks came, or after two seconds at most.
    std::function<void()> watch;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [] {
        if (ticks >= 3) {
            QuitUserInterface(7);
        }
    });
    poll.start(10);
    QTimer::singleShot(2000, [] { QuitUserInterface(-1); });
    EXPECT_EQ(RunUserInterface(), 7);
    SetCtrlAttribute(main, PANEL_MAIN_TICK, ATTR_ENABLED, 0);
    EXPECT_GE(ticks.load(), 3);
}

TEST_F(QtFrontEnd, TheMainWindowGrabsToAReadablePicture) {
    SetCtrlVal(main, PANEL_MAIN_BATTERY, 48.02);
    SetCtrlVal(main, PANEL_MAIN_SPEED, 1520.0);
    SetCtrlVal(main, PANEL_MAIN_LED_RECIEVE, 1);
    SetTableCellVal(main, PANEL_MAIN_TABLE_OUT, MakePoint(2, 2), "低");
    SetTableCellVal(main, PANEL_MAIN_TABLE_IN, MakePoint(2, 1), "HIGH");
    SetTableCellVal(main, PANEL_MAIN_TABLE_IN, MakePoint(2, 2), "LOW");
    SetTableCellAttribute(main, PANEL_MAIN_TABLE_ERR, MakePoint(1, 3), ATTR_TEXT_COLOR, 0xFF0000);
    SetActiveTabPage(set, PANEL_SET_TAB, 1);
    DisplayPanel(set);
    DisplayPanel(com);
    uiqt::ApplyPendingChanges();
    QApplication::processEvents();
    QMainWindow* window = uiqt::MainWindow(main);
    const QPixmap shot = window->grab();
    EXPECT_GT(shot.width(), 600);
    EXPECT_TRUE(shot.save(QStringLiteral(GUI_OUTPUT_DIR "/panel.png")));
    EXPECT_TRUE(uiqt::PanelFrame(set)->grab().save(QStringLiteral(GUI_OUTPUT_DIR "/set.png")));
    HidePanel(set);
    HidePanel(com);
    uiqt::ApplyPendingChanges();
}

} // namespace
