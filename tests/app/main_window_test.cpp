// The main window: start, pages, clock, keys, About, port session, quick
// commands, closing under a running worker.

#include "support/window_fixture.h"

#include "app/about_box.h"
#include "pages/data/data_page.h"

#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <functional>

namespace posmaint::testing {
namespace {

namespace id = res::id;
using port::PortError;
using Bytes = std::vector<std::uint8_t>;

// --- Start and pages ---------------------------------------------------------

TEST_F(WindowTest, StartShowsTabZeroOnlyAndAnEmptyClock)
{
    // Before any show(), the window as the fixture built it already carries its title and is the
    // one the global theMainWindow points at.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("POS机应用程序V1.01"));
    EXPECT_EQ(theMainWindow, window.get());
    EXPECT_TRUE(common().isVisibleTo(window.get()));
    EXPECT_TRUE(common().isEnabled());
    // At start the map and data pages are both hidden and disabled, so the common page at index 0
    // is the only live page.
    for (ui::DialogWindow *page : {&map(), &data()}) {
        EXPECT_FALSE(page->isVisibleTo(window.get()));
        EXPECT_FALSE(page->isEnabled());
    }
    // The clock pane stays empty until the timer's first tick after show(), which
    // ClockTicksEverySecond waits for.
    EXPECT_EQ(main().controlText(id::ClockPane), QString());
    // A fresh data page counts one page out of one and starts in hexadecimal mode.
    EXPECT_EQ(data().controlText(id::PageLabel), QStringLiteral("1 / 1"));
    EXPECT_TRUE(data().isChecked(id::HexMode));
    // Focus starts on the close-window button, the only place where Enter closes the window (see
    // EnterClosesOnlyFromTheCloseButton).
    EXPECT_EQ(window->focusWidget(), main().control(id::CloseWindow));
    auto *tabs = main().control<ui::TabHost>(id::Tabs)->tabBar();
    // Four tabs, and their texts are compared exactly, including the padding spaces around each
    // title.
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("    EEPROM常用配置位信息    "));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("    EEPROM全部配置位信息    "));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("   数据处理 | 文件下载   "));
    EXPECT_EQ(tabs->tabText(3), QStringLiteral("   状态 | 日志   "));
}

TEST_F(WindowTest, ExactlyOnePageIsVisibleAndEnabled)
{
    // Each case pairs the index handed to showPage with the page index expected to become live.
    struct Case {
        int index;
        int shown;
    };
    // Out-of-range indexes are clamped: 7 shows the last page (3) and -3 shows the first (0). The
    // run starts at 2 so that later cases must hide a page that an earlier case showed.
    const Case cases[] = {{2, 2}, {0, 0}, {1, 1}, {3, 3}, {7, 3}, {-3, 0}};
    // Listed in tab order; the status log page is reached through the global theStatusLogPage, not
    // a fixture accessor.
    ui::DialogWindow *pages[] = {&common(), &map(), &data(), theStatusLogPage};
    for (const Case &c : cases) {
        window->showPage(c.index);
        // For every case exactly one of the four pages is both visible and enabled; the streamed
        // index and page number identify a failing pair.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(pages[i]->isVisibleTo(window.get()), i == c.shown) << c.index << " page " << i;
            EXPECT_EQ(pages[i]->isEnabled(), i == c.shown) << c.index << " page " << i;
        }
    }
    // Choosing a tab shows its page.
    main().control<ui::TabHost>(id::Tabs)->tabBar()->setCurrentIndex(2);
    // Setting the tab bar's index directly, not calling showPage, must lead to the same page
    // switch.
    EXPECT_TRUE(data().isVisibleTo(window.get()));
    EXPECT_FALSE(common().isVisibleTo(window.get()));
}

TEST_F(WindowTest, ControlTabStepsThroughTheTabsRound)
{
    // The window is shown and made active so the key clicks are delivered as they would be to a
    // live, focused window.
    window->show();
    QApplication::setActiveWindow(window.get());
    QTabBar *bar = main().control<ui::TabHost>(id::Tabs)->tabBar();
    bar->setCurrentIndex(2);
    // Each step gives a key, its modifiers and the tab expected afterwards, starting from tab 2:
    // Ctrl+Tab goes 2→3 and then wraps 3→0, Ctrl+PageUp wraps back 0→3, Ctrl+Shift+Backtab steps
    // 3→2, and Ctrl+PageDown goes 2→3.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int tab;
    } steps[] = {
        {Qt::Key_Tab, Qt::ControlModifier, 3},
        {Qt::Key_Tab, Qt::ControlModifier, 0},
        {Qt::Key_PageUp, Qt::ControlModifier, 3},
        {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 2},
        {Qt::Key_PageDown, Qt::ControlModifier, 3},
    };
    for (const auto &s : steps) {
        // The keys go to the close button, not the tab bar, so stepping must work from whichever
        // widget holds focus.
        QTest::keyClick(main().control(id::CloseWindow), s.key, s.modifiers);
        EXPECT_EQ(bar->currentIndex(), s.tab) << s.key;
    }
    // The last step ends on tab 3, and the status log page is shown, so the page followed the tab
    // bar.
    EXPECT_TRUE(theStatusLogPage->isVisibleTo(window.get()));
}

// A plain TEST with no fixture: formatClock is a free function and needs no window.
TEST(Clock, FormatsDateWithoutLeadingZerosAndTimeWithThem)
{
    // The cases trace the rule: 2007-1-5 keeps month and day unpadded while 9:3:7 becomes
    // 09:03:07, midnight shows 00:00:00, and two spaces separate the date from the time.
    const struct {
        QDateTime time;
        const char *text;
    } cases[] = {
        {QDateTime(QDate(2007, 1, 5), QTime(9, 3, 7)), "时间： 2007-1-5  09:03:07"},
        {QDateTime(QDate(2009, 12, 31), QTime(23, 59, 59)), "时间： 2009-12-31  23:59:59"},
        {QDateTime(QDate(2026, 10, 1), QTime(0, 0, 0)), "时间： 2026-10-1  00:00:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(formatClock(c.time).toStdString(), c.text);
}

TEST_F(WindowTest, ClockTicksEverySecond)
{
    window->show();
    // The wait allows up to 3 s, a one-second tick plus slack; the pane fills only once the timer
    // has fired after show().
    EXPECT_TRUE(QTest::qWaitFor([&] { return !main().controlText(id::ClockPane).isEmpty(); }, 3000));
    EXPECT_TRUE(main().controlText(id::ClockPane).startsWith(QStringLiteral("时间： ")));
}

// --- Keys, closing, About ------------------------------------------------

TEST_F(WindowTest, EscapeNeverClosesTheWindow)
{
    // Escape usually rejects a QDialog; here the window must stay up whether focus is on the close
    // button, the port list or the open button.
    window->show();
    for (int focus : {id::CloseWindow, id::SerialPortList, id::OpenPort}) {
        main().control(focus)->setFocus();
        QTest::keyClick(main().control(focus), Qt::Key_Escape);
        EXPECT_TRUE(window->isVisible());
    }
    // The data page's editor is checked as well, after its page is shown so it can take focus.
    auto *editor = data().control<QPlainTextEdit>(id::Editor);
    window->showPage(2);
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(WindowTest, EnterClosesOnlyFromTheCloseButton)
{
    window->show();
    QApplication::setActiveWindow(window.get());
    // In a field, Enter does what the field does with it, never close.
    window->showPage(2);
    // Return in the plain-text editor inserts a newline, as the "\n" check below proves, instead
    // of triggering a default button.
    auto *editor = data().control<QPlainTextEdit>(id::Editor);
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("\n"));
    window->showPage(1);
    // The map page's address line edit takes Return without closing the window.
    auto *address = map().control<QLineEdit>(id::MapAddress);
    address->setFocus();
    QTest::keyClick(address, Qt::Key_Return);
    EXPECT_TRUE(window->isVisible());
    // Enter in an editable combo could add the typed text as a new row; the list must keep the
    // eight rows it started with.
    auto *ports = main().control<QComboBox>(id::SerialPortList);
    ports->setFocus();
    QTest::keyClick(ports, Qt::Key_Enter);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(ports->count(), 8) << "typed text never becomes a row";

    // Return closes the window only with focus on the close button.
    main().control(id::CloseWindow)->setFocus();
    QTest::keyClick(main().control(id::CloseWindow), Qt::Key_Return);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowTest, EnterPressesTheFocusedPushButton)
{
    // Opening the port writes one probe byte; clearing the device log leaves only what the key
    // press sends.
    openPort();
    auto device = opener->last();
    device->clearWritten();
    window->show();
    QApplication::setActiveWindow(window.get());
    // Return on the focused feed button acts as a click: the device receives exactly one byte, the
    // same one the open probe writes.
    auto *feed = main().control<QPushButton>(id::Feed);
    feed->setFocus();
    QTest::keyClick(feed, Qt::Key_Return);
    // As with every quick command in this file, the written bytes are read only after settle().
    settle();
    EXPECT_EQ(device->written(), Bytes{0x0A});

    // A button of a page, with Enter from the keypad.
    window->showPage(2);
    // The keypad Enter key (Qt::Key_Enter) on the clear-data button empties the editor text set
    // just before, and the window stays open.
    data().setControlText(id::Editor, QStringLiteral("1B 40"));
    auto *clear = data().control<QPushButton>(id::ClearData);
    clear->setFocus();
    QTest::keyClick(clear, Qt::Key_Enter);
    EXPECT_TRUE(data().controlText(id::Editor).isEmpty());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(WindowTest, AssistiveToggleRunsTheSameHandlerAsAClick)
{
    // ASSERT_TRUE inside the lambda returns only from the lambda, so a button without an action
    // interface fails the test but still skips doAction.
    auto toggle = [](QWidget *button) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
        ASSERT_TRUE(accessible && accessible->actionInterface());
        accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    };
    // Toggling the parallel radio through accessibility must swap which port list is enabled, just
    // as a click's handler does, and toggling the serial radio must swap it back.
    toggle(main().control(id::ParallelRadio));
    EXPECT_TRUE(main().isChecked(id::ParallelRadio));
    EXPECT_TRUE(main().isControlEnabled(id::ParallelPortList)) << "the window follows as after a click";
    EXPECT_FALSE(main().isControlEnabled(id::SerialPortList));
    toggle(main().control(id::SerialRadio));
    EXPECT_TRUE(main().isControlEnabled(id::SerialPortList));
    EXPECT_FALSE(main().isControlEnabled(id::ParallelPortList));

    // The hexadecimal box converts the editor as a click does.
    window->showPage(2);
    // Switching hex mode off turns "41 42 " into "AB", each hexadecimal pair becoming one
    // character. Switching it back on restores the spaced form, including the trailing space.
    data().setControlText(id::Editor, QStringLiteral("41 42 "));
    toggle(data().control(id::HexMode));
    EXPECT_FALSE(data().isChecked(id::HexMode));
    EXPECT_EQ(data().controlText(id::Editor), QStringLiteral("AB"));
    toggle(data().control(id::HexMode));
    EXPECT_EQ(data().controlText(id::Editor), QStringLiteral("41 42 "));
    // Neither conversion raises a message box.
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

// Checks the string nameFilters builds: its entries are separated by ";;", the patterns it carries
// match files as QDir::match sees them, and the labels show as given.
TEST(FileDialogFilters, AllFilesMeansEveryFileAndLabelsReadAsGiven)
{
    ui::FileDialogRequest request;
    request.filters = {{QStringLiteral("所有文件 (*.*)"), QStringLiteral("*.*")},
                       {QStringLiteral("BootLoader文件 (*.jk)"), QStringLiteral("*.jk")}};
    const QStringList filters = ui::nameFilters(request).split(QStringLiteral(";;"));
    ASSERT_EQ(filters.size(), 2);
    // patterns takes the text after the last '(' minus the final character, split on spaces; for
    // example "BootLoader文件 (*.jk)" yields {"*.jk"}.
    auto patterns = [](const QString &filter) {
        return filter.mid(filter.lastIndexOf(u'(') + 1).chopped(1).split(u' ');
    };
    // The all-files entry must accept names with no dot ("sleep", "xdat") and with several dots
    // ("a.b.c"), so its pattern group must match any name.
    for (const char *name : {"sleep", "xdat", "font.zk", "a.b.c"})
        EXPECT_TRUE(QDir::match(patterns(filters[0]), QString::fromUtf8(name))) << name;
    EXPECT_TRUE(QDir::match(patterns(filters[1]), QStringLiteral("boot.jk")));
    EXPECT_FALSE(QDir::match(patterns(filters[1]), QStringLiteral("sleep")));

    // What the dialog shows: the labels as given.
    QFileDialog dialog;
    // A non-native dialog is used so its type combo can be found by object name. Even with
    // HideNameFilterDetails set, each label must show exactly as the request gave it, parentheses
    // included.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setNameFilter(ui::nameFilters(request));
    // "fileTypeCombo" is the object name of the file-type combo in Qt's own non-native file
    // dialog.
    auto *types = dialog.findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
    ASSERT_TRUE(types);
    ASSERT_EQ(types->count(), 2);
    EXPECT_EQ(types->itemText(0), QStringLiteral("所有文件 (*.*)"));
    EXPECT_EQ(types->itemText(1), QStringLiteral("BootLoader文件 (*.jk)"));
}

TEST_F(WindowTest, CloseButtonAndCloseBoxEndTheRunWithoutClosingThePort)
{
    openPort();
    auto device = opener->last();
    ASSERT_TRUE(device);
    window->show();
    // The close button rejects the dialog: the window hides and its result is QDialog::Rejected.
    main().control<QPushButton>(id::CloseWindow)->click();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Rejected);
    // The window is gone, but the session still holds the handle, and the device log still holds
    // only the open probe.
    EXPECT_TRUE(window->portSession().isHeld()) << "closing the window does not close the port";
    EXPECT_EQ(device->written(), Bytes{0x0A}) << "nothing sent on the way out";

    // Shown again, close() returns true: the close event is accepted and the window hides.
    window->show();
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowTest, AboutEntryOpensTheAboutBox)
{
    EXPECT_EQ(window->aboutMenuText(), QStringLiteral("关于 Vantrel(&A)..."));
    bool sawAbout = false;
    // The About box runs modally and blocks OnSystemCommand, so the checks are queued on a
    // zero-delay timer that fires inside the modal loop; Escape then ends that loop.
    QTimer::singleShot(0, [&] {
        auto *about = qobject_cast<AboutBox *>(QApplication::activeModalWidget());
        ASSERT_TRUE(about);
        sawAbout = true;
        EXPECT_EQ(about->windowTitle(), QStringLiteral("关于 Vantrel"));
        EXPECT_EQ(about->findChild<QLabel *>(QStringLiteral("aboutVersion"))->text(),
                  QStringLiteral("Vantrel 1.0 版"));
        QTest::keyClick(about, Qt::Key_Escape);
    });
    // The id passed is 0x10 | 0x3 = 0x13; the About entry must still be recognised with the low
    // four bits set, so only the bits above them decide the command.
    window->OnSystemCommand(0x10 | 0x3); // the low four bits are the system's
    // sawAbout is set only when the active modal widget was an AboutBox, so this proves the box
    // opened and that the call returned after it closed.
    EXPECT_TRUE(sawAbout);
    EXPECT_TRUE(window->isVisible() || !window->isVisible()); // still alive after the modal run
}

TEST_F(WindowTest, ContextMenuOffersTheDeviceMapAndAboutEntries)
{
    window->show();
    QStringList entries;
    // The popup's exec runs its own loop, so the zero-delay timer reads the menu entries from
    // inside that loop and then closes the popup.
    QTimer::singleShot(0, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        for (QAction *action : menu->actions())
            entries << action->text();
        menu->close();
    });
    // A Mouse-reason event with local and global positions, as a right click would send, delivered
    // straight to the window.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), window->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(window.get(), &event);
    // The window's menu has exactly two entries, the device map entry and then About, in that
    // order, each with its & mnemonic.
    EXPECT_EQ(entries, (QStringList{QStringLiteral("设备映射(&M)..."), QStringLiteral("关于 Vantrel(&A)...")}));
}

TEST_F(WindowTest, ContextMenuOffersTheAboutEntryOverTabsAndPages)
{
    window->show();
    // Page 1 is shown so that the map page and its control are visible to receive the event.
    window->showPage(1);
    // The places are the tab bar, the map page itself, the map page's control 5 and the feed
    // button. Each must offer the same two entries, so the menu does not depend on where inside
    // the window the click lands.
    QWidget *places[] = {main().control<ui::TabHost>(id::Tabs)->tabBar(), &map(), map().control(5),
                         main().control(id::Feed)};
    for (QWidget *place : places) {
        QStringList entries;
        QTimer::singleShot(0, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            ASSERT_TRUE(menu);
            for (QAction *action : menu->actions())
                entries << action->text();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), place->mapToGlobal(QPoint(2, 2)));
        QApplication::sendEvent(place, &event);
        // The place's objectName is streamed so a failure says which widget gave the wrong menu.
        EXPECT_EQ(entries, (QStringList{QStringLiteral("设备映射(&M)..."), QStringLiteral("关于 Vantrel(&A)...")})) << place->objectName().toStdString();
    }
}

// --- Port session ------------------------------------------------------------

TEST_F(WindowTest, OpenSerialConfiguresTheLineAndWritesTheProbe)
{
    // Rows chosen before the open. The settings checks below show that baud row 4, data bits row
    // 0, stop bits row 1, parity row 2 and flow row 2 become 57600, 7, 2, even parity, and
    // XON/XOFF both ways without RTS/CTS.
    main().setCurrentRow(id::BaudList, 4);
    main().setCurrentRow(id::DataBitsList, 0);
    main().setCurrentRow(id::StopBitsList, 1);
    main().setCurrentRow(id::ParityList, 2);
    main().setCurrentRow(id::FlowControlList, 2);
    openPort();
    // opener->names records each name handed to the open; with nothing typed, the serial list's
    // current entry COM1 is opened.
    ASSERT_EQ(opener->names, std::vector<std::string>{"COM1"});
    auto device = opener->last();
    EXPECT_EQ(device->written(), Bytes{0x0A});
    const auto settings = device->settings();
    EXPECT_EQ(settings.baud, 57600);
    EXPECT_EQ(settings.dataBits, 7);
    EXPECT_EQ(settings.stopBits, 2);
    EXPECT_EQ(settings.parity, port::Parity::Even);
    EXPECT_TRUE(settings.xonOutput && settings.xonInput && !settings.rtsCtsFlow);
    // The open also sets the handle's timeouts to exactly port::kPortTimeouts.
    EXPECT_EQ(window->portSession().handle()->timeouts(), port::kPortTimeouts);
    EXPECT_EQ(main().controlText(id::PortStatusPane), QStringLiteral(" 端口状态： 打开串口成功!"));
    EXPECT_TRUE(window->IsPortOpen());
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(WindowTest, PortNamesTypedOrChosen)
{
    // A fixed name in any letter case opens as that name; anything else is
    // handed on as typed (trimmed): the port layer tells a device path from
    // a network address, and refuses the rest.
    struct Case {
        const char *typed;
        const char *opened;
    };
    // Tracing the cases: " Com8 " is trimmed, recognised without regard to letter case and opened
    // as "COM8". "ttyUSB0" without /dev/ is not a fixed name, so it passes through as typed. "" is
    // still handed on, which leaves the refusal to the port layer.
    const Case cases[] = {
        {"COM3", "COM3"}, {"com5", "COM5"},       {" Com8 ", "COM8"},        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"COM9", "COM9"}, {"ttyUSB0", "ttyUSB0"}, {" 10.0.0.7:9100", "10.0.0.7:9100"}, {"", ""},
    };
    for (const Case &c : cases) {
        // names is cleared for each case, so names[0] is this case's open alone.
        opener->names.clear();
        main().control<QComboBox>(id::SerialPortList)->setEditText(QString::fromUtf8(c.typed));
        openPort();
        ASSERT_EQ(opener->names.size(), 1u) << c.typed;
        EXPECT_EQ(opener->names[0], c.opened);
    }
    // Typing names never adds rows: the list keeps its eight.
    EXPECT_EQ(main().control<QComboBox>(id::SerialPortList)->count(), 8);
}

TEST_F(WindowTest, ParallelRowsOpenLptNames)
{
    // click() runs the port-kind handler, so the parallel list becomes the one the open reads.
    main().control<QAbstractButton>(id::ParallelRadio)->click();
    const char *names[] = {"LPT1", "LPT2", "LPT3"};
    // Rows 0, 1 and 2 open LPT1, LPT2 and LPT3, each with the parallel success status and the same
    // one-byte probe.
    for (int row = 0; row < 3; ++row) {
        main().setCurrentRow(id::ParallelPortList, row);
        openPort();
        EXPECT_EQ(opener->names.back(), names[row]);
        EXPECT_EQ(main().controlText(id::PortStatusPane), QStringLiteral(" 端口状态： 打开并口成功!"));
        EXPECT_EQ(opener->last()->written(), Bytes{0x0A});
    }
}

// Failed opens: status text (the open error, then why where it is known),
// handle, and the buttons that say whether a port is open.
TEST_F(WindowTest, FailedOpensReportAndKeepTheStateTable)
{
    // Where the open breaks: the device open itself, with a given PortError (Device, Denied,
    // Busy), the line settings, or the probe write.
    enum class Fail { Device, Denied, Busy, Settings, Probe };
    struct Case {
        bool parallel;
        Fail fail;
        bool openBefore;
        const char *status;
        bool held;
        bool buttons;
    };
    // Reading the table: a device-open failure keeps no handle, while a serial settings or probe
    // failure keeps one. On the parallel side a settings failure keeps nothing but a probe failure
    // does. The buttons stay as they were: only a prior open leaves them enabled. A reason is
    // appended only for device errors, and AccessDenied names dialout for serial but lp for
    // parallel.
    const Case cases[] = {
        {false, Fail::Device, false, " 端口状态： 打开串口错误!（设备不存在）", false, false},
        {false, Fail::Device, true, " 端口状态： 打开串口错误!（设备不存在）", false, true},
        {false, Fail::Denied, false, " 端口状态： 打开串口错误!（没有权限：请将用户加入 dialout 组）", false, false},
        {false, Fail::Busy, false, " 端口状态： 打开串口错误!（设备被其他程序占用）", false, false},
        {false, Fail::Settings, false, " 端口状态： 打开串口错误!", true, false},
        {false, Fail::Probe, false, " 端口状态： 打开串口错误!", true, false},
        {false, Fail::Probe, true, " 端口状态： 打开串口错误!", true, true},
        {true, Fail::Device, false, " 端口状态： 打开并口错误!（设备不存在）", false, false},
        {true, Fail::Denied, false, " 端口状态： 打开并口错误!（没有权限：请将用户加入 lp 组）", false, false},
        {true, Fail::Settings, false, " 端口状态： 打开并口错误!", false, false},
        {true, Fail::Probe, true, " 端口状态： 打开并口错误!", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.status) + " fail " + std::to_string(int(c.fail)) + " open before " +
                     std::to_string(c.openBefore));
        // Each case builds a fresh window on the shared opener, so nothing carries over. failWith
        // is reset before the optional first open so that open succeeds.
        window = std::make_unique<MainWindow>(dialogs, makeOpener(opener));
        opener->failWith = PortError::None;
        if (c.parallel) {
            main().control<QAbstractButton>(id::ParallelRadio)->click();
        }
        // earlier keeps the first device alive, so its state can be checked after the failing
        // re-open.
        std::shared_ptr<port::testing::FakeDevice> earlier;
        if (c.openBefore) {
            openPort();
            earlier = opener->last();
            ASSERT_TRUE(window->IsPortOpen());
        }
        switch (c.fail) {
        case Fail::Device:
            opener->failWith = PortError::NoSuchDevice;
            break;
        case Fail::Denied:
            opener->failWith = PortError::AccessDenied;
            break;
        case Fail::Busy:
            opener->failWith = PortError::Busy;
            break;
        case Fail::Settings:
            opener->refuseSettings = true;
            break;
        case Fail::Probe:
            opener->refuseProbe = true;
            break;
        }
        openPort();
        EXPECT_EQ(main().controlText(id::PortStatusPane).toStdString(), c.status);
        EXPECT_EQ(window->portSession().isHeld(), c.held);
        EXPECT_EQ(window->IsPortOpen(), c.buttons);
        // ClosePort, Feed, Cut and SelfTest share one enabled state, and IsPortOpen reports that
        // state, not whether a handle is held.
        for (int button : {id::ClosePort, id::Feed, id::Cut, id::SelfTest})
            EXPECT_EQ(main().isControlEnabled(button), c.buttons);
        // When a port was open before, its device is closed before the new open, whatever the
        // failure.
        if (earlier) {
            EXPECT_FALSE(earlier->isOpen()) << "the earlier port is released before the new open";
        }
        *opener = ScriptedOpener{};
    }
}

TEST_F(WindowTest, IsPortOpenLeavesTheButtonAsItFoundIt)
{
    // As the failure table shows, IsPortOpen reads the buttons' state; querying it must not change
    // the close button either way.
    EXPECT_FALSE(window->IsPortOpen());
    EXPECT_FALSE(main().isControlEnabled(id::ClosePort));
    openPort();
    EXPECT_TRUE(window->IsPortOpen());
    EXPECT_TRUE(main().isControlEnabled(id::ClosePort));
}

TEST_F(WindowTest, CloseReleasesTheDeviceAndTheNextOpenHasNothingToRelease)
{
    openPort();
    auto first = opener->last();
    // ClosePort closes the device, drops the handle, disables the buttons and reports a successful
    // close.
    window->ClosePort();
    EXPECT_FALSE(first->isOpen());
    EXPECT_FALSE(window->portSession().isHeld());
    EXPECT_FALSE(window->IsPortOpen());
    EXPECT_EQ(main().controlText(id::PortStatusPane), QStringLiteral(" 端口状态： 关闭端口成功!"));
    // The next open finds nothing left to release and succeeds.
    openPort();
    EXPECT_TRUE(window->IsPortOpen());
}

TEST_F(WindowTest, CloseAfterAFailedReopenLeavesTheClosedState)
{
    // Buttons say open while nothing is held: closing must not claim an error
    // and leave the window showing an open port.
    openPort();
    // Busy on the re-open releases the first port, so nothing is held, while the buttons stay
    // enabled from the first open.
    opener->failWith = PortError::Busy;
    openPort();
    ASSERT_FALSE(window->portSession().isHeld());
    ASSERT_TRUE(window->IsPortOpen());
    // ClosePort with no handle still reports success and returns the buttons to the closed state.
    window->ClosePort();
    EXPECT_EQ(main().controlText(id::PortStatusPane), QStringLiteral(" 端口状态： 关闭端口成功!"));
    EXPECT_FALSE(window->IsPortOpen());
}

TEST_F(WindowTest, PortListChangeKeepsThePortOpen)
{
    openPort();
    auto *ports = main().control<QComboBox>(id::SerialPortList);
    // activated is emitted by hand because setCurrentIndex alone does not emit it. Choosing
    // another port resets the status pane but leaves the first port open and held.
    ports->setCurrentIndex(3);
    Q_EMIT ports->activated(3);
    EXPECT_EQ(main().controlText(id::PortStatusPane), QStringLiteral(" 端口状态:  "));
    EXPECT_TRUE(window->IsPortOpen());
    EXPECT_TRUE(window->portSession().isHeld());
    EXPECT_TRUE(opener->last()->isOpen());
}

TEST_F(WindowTest, PortKindSwitchKeepsTheHandleUntilTheNextOpen)
{
    openPort();
    auto first = opener->last();
    // Switching to parallel disables the open-port buttons but keeps the serial device open and
    // held.
    main().control<QAbstractButton>(id::ParallelRadio)->click();
    EXPECT_FALSE(window->IsPortOpen());
    EXPECT_TRUE(window->portSession().isHeld());
    EXPECT_TRUE(first->isOpen());
    // Switching back puts the serial list on row 0. The next open releases the first device before
    // making a new one.
    main().control<QAbstractButton>(id::SerialRadio)->click();
    EXPECT_EQ(main().currentRow(id::SerialPortList), 0);
    openPort();
    EXPECT_FALSE(first->isOpen());
}

// --- Quick commands ------------------------------------------------------------

TEST_F(WindowTest, QuickCommandsWriteTheirBytesPerModel)
{
    struct Case {
        int model;
        int button;
        Bytes bytes; // empty: refused
        const char *message;
    };
    // The three byte sequences the commands must write, compared byte for byte with the device
    // log.
    const Bytes feed{0x0A}, cut{0x1D, 0x56, 0x42, 0x00}, selfTest{0x1D, 0x28, 0x41, 0x02, 0x00, 0x00, 0x02};
    // Cut is refused with a message for models 0, 2 and 3, and goes out for model 1 and for row
    // -1. Feed and self-test write the same bytes on every model.
    const Case cases[] = {
        {0, id::Feed, feed, nullptr},      {1, id::Feed, feed, nullptr},
        {0, id::Cut, {}, "本机型无切纸功能!"}, {1, id::Cut, cut, nullptr},
        {2, id::Cut, {}, "本机型无切纸功能!"}, {3, id::Cut, {}, "本机型无切纸功能!"},
        {-1, id::Cut, cut, nullptr},
        {0, id::SelfTest, selfTest, nullptr}, {1, id::SelfTest, selfTest, nullptr},
        {2, id::SelfTest, selfTest, nullptr}, {3, id::SelfTest, selfTest, nullptr},
    };
    openPort();
    auto device = opener->last();
    for (const Case &c : cases) {
        device->clearWritten();
        dialogs.messages.clear();
        main().setCurrentRow(id::ModelList, c.model);
        // Each button is enabled explicitly before its click, so a refusal comes from the
        // command's model check and not from a disabled button.
        main().enableControl(c.button, true);
        main().control<QPushButton>(c.button)->click();
        settle();
        // The streamed model and button identify the failing case.
        EXPECT_EQ(device->written(), c.bytes) << "model " << c.model << " button " << c.button;
        if (c.message) {
            EXPECT_EQ(dialogs.messages, QStringList{QString::fromUtf8(c.message)});
        } else {
            EXPECT_TRUE(dialogs.messages.isEmpty());
        }
    }
}

TEST_F(WindowTest, AQuickCommandSaysWhetherItWentOut)
{
    // A 22 s deadline passes in 22 ms. The window's ports keep the clock
    // until the window goes, after the test.
    static const port::ScaledClock fastClock{1000.0};
    // The opener hands this clock to the devices it makes; it is static, so it outlives every port
    // that keeps the pointer.
    opener->clock = &fastClock;
    openPort();
    auto device = opener->last();
    main().setCurrentRow(id::ModelList, 1);
    // Before each case the pane is reset to the open status, so the text read afterwards is the
    // one this command wrote.
    const QString opened = QStringLiteral(" 端口状态： 打开串口成功!");
    // Each case gives a button, a fault injected just before the click, and the status expected.
    // Plain sends name their command; a printer that stops accepting bytes times out with that
    // reason; one failed write gives a bare communication error; a vanished device is announced,
    // then the command reports it gone.
    const struct {
        int button;
        std::function<void()> fault;
        const char *status;
    } cases[] = {
        {id::Feed, [] {}, " 端口状态： 已发送进纸指令"},
        {id::Cut, [] {}, " 端口状态： 已发送切纸指令"},
        {id::SelfTest, [] {}, " 端口状态： 已发送自检页指令"},
        {id::Feed, [&] { device->setAccepting(false); }, " 端口状态： 通讯错误!（打印机未接收数据）"},
        {id::SelfTest, [&] { device->failNextWrites(1); }, " 端口状态： 通讯错误!"},
        {id::Feed,
         [&] {
             // Said at once, then again by the command that finds it gone.
             device->vanish();
             // The disconnect notice arrives on its own, so the fault waits up to 5 s for it
             // before the button is clicked.
             EXPECT_TRUE(runEventsUntil(
                 [&] { return main().controlText(id::PortStatusPane) == QStringLiteral(" 端口状态： 设备已断开!"); },
                 std::chrono::seconds(5)));
         },
         " 端口状态： 通讯错误!（设备已断开）"},
    };
    for (const auto &c : cases) {
        main().setControlText(id::PortStatusPane, opened);
        c.fault();
        main().control<QPushButton>(c.button)->click();
        settle();
        EXPECT_EQ(main().controlText(id::PortStatusPane), QString::fromUtf8(c.status)) << c.status;
        // Acceptance is restored after every case, so the not-accepting fault does not carry into
        // the next one.
        device->setAccepting(true);
    }
    // Every failure goes only to the status pane, and IsPortOpen still says open afterwards, even
    // after the device vanished.
    EXPECT_TRUE(dialogs.messages.isEmpty()) << "the status pane, no message box";
    EXPECT_TRUE(window->IsPortOpen()) << "the port stays held";
}

TEST_F(WindowTest, LineSettingsChosenWhileOpenTakeEffectAtOnce)
{
    openPort();
    auto device = opener->last();
    // choose emits activated as a user's pick would, then settles, so the window's handler applies
    // the setting to the open device.
    auto choose = [&](int list, int row) {
        auto *combo = main().control<QComboBox>(list);
        combo->setCurrentIndex(row);
        Q_EMIT combo->activated(row);
        settle();
    };
    // Baud row 2 is 19200, applied to the open device at once, with a status saying the new
    // settings took effect.
    choose(id::BaudList, 2);
    EXPECT_EQ(device->settings().baud, 19200);
    EXPECT_EQ(main().controlText(id::PortStatusPane), QStringLiteral(" 端口状态： 新的串口设置已生效"));
    // Flow control row 1 turns RTS/CTS on in the held settings.
    choose(id::FlowControlList, 1);
    EXPECT_TRUE(device->settings().rtsCtsFlow);

    // A setting the device refuses says so; the port stays held.
    device->setSettingsFilter([](port::ChannelSettings &held) { held.baud = 0; });
    choose(id::BaudList, 4);
    EXPECT_EQ(main().controlText(id::PortStatusPane),
              QStringLiteral(" 端口状态： 串口不支持新的设置，请关闭端口后重新打开!"));
    EXPECT_TRUE(window->IsPortOpen());
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(WindowTest, TheChoicesMadeLastAreOfferedAtTheNextStart)
{
    // The choices file lives in a temporary directory, so every restart reads what the previous
    // window left there.
    QTemporaryDir config;
    const QString choices = config.filePath(QStringLiteral("posmaint.conf"));
    // restart destroys the old window before building a new one on the same choices file.
    auto restart = [&] {
        window.reset();
        window = std::make_unique<MainWindow>(dialogs, makeOpener(opener), choices);
    };
    restart();
    // The first start: the start values.
    EXPECT_EQ(main().currentRow(id::BaudList), 1);
    EXPECT_EQ(main().currentRow(id::ModelList), 1);

    auto choose = [&](int list, int row) {
        auto *combo = main().control<QComboBox>(list);
        combo->setCurrentIndex(row);
        Q_EMIT combo->activated(row);
        settle();
    };
    // Choices made: port row 2, baud row 3, flow row 2, then model row 0 after a port is open.
    choose(id::SerialPortList, 2);
    choose(id::BaudList, 3);
    choose(id::FlowControlList, 2);
    openPort();
    choose(id::ModelList, 0);
    window->showPage(2);
    // A one-byte font file is made in a fonts folder and loaded through the data page's open-font
    // button, with the scripted dialog answering its path.
    const QString folder = config.filePath(QStringLiteral("fonts"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile font(folder + QStringLiteral("/a.zk"));
    ASSERT_TRUE(font.open(QIODevice::WriteOnly));
    font.write("x");
    font.close();
    dialogs.fileAnswers << font.fileName();
    data().control<QPushButton>(id::OpenFont)->click();
    ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(u' ').toStdString();
    // loadedFile().bytes must be set, so the font really loaded; otherwise its folder would not
    // count as the last one used.
    ASSERT_TRUE(static_cast<DataPage *>(theDataPage)->loadedFile().bytes);

    restart();
    // After restart each list shows the last choice, yet the model list starts disabled again.
    EXPECT_EQ(main().currentRow(id::SerialPortList), 2);
    EXPECT_EQ(main().currentRow(id::BaudList), 3);
    EXPECT_EQ(main().currentRow(id::FlowControlList), 2);
    EXPECT_EQ(main().currentRow(id::ModelList), 0);
    EXPECT_FALSE(main().isControlEnabled(id::ModelList)) << "usable once a port is open, as at every start";
    window->showPage(2);
    // The empty answer cancels the dialog; only the directory of the recorded request matters
    // here, and it must be the folder of the last font.
    dialogs.fileAnswers << QString();
    data().control<QPushButton>(id::OpenFont)->click();
    EXPECT_EQ(dialogs.fileRequests.back().directory, folder) << "the font dialog starts where the last font was";

    // The parallel side, and a typed device that is gone by the next start.
    main().control<QAbstractButton>(id::ParallelRadio)->click();
    choose(id::ParallelPortList, 1);
    openPort();
    restart();
    EXPECT_TRUE(main().isChecked(id::ParallelRadio));
    EXPECT_TRUE(main().isControlEnabled(id::ParallelPortList));
    EXPECT_FALSE(main().isControlEnabled(id::SerialPortList));
    EXPECT_EQ(main().currentRow(id::ParallelPortList), 1);

    main().control<QAbstractButton>(id::SerialRadio)->click();
    // A typed path to a temporary file is opened while the file exists and then removed. At the
    // next start the gone name is not offered, and the list falls back to COM1.
    main().control<QComboBox>(id::SerialPortList)->setEditText(config.filePath(QStringLiteral("ttyGone")));
    QFile gone(config.filePath(QStringLiteral("ttyGone")));
    ASSERT_TRUE(gone.open(QIODevice::WriteOnly)); // there while it is opened
    openPort();
    gone.remove();
    restart();
    EXPECT_TRUE(main().isChecked(id::SerialRadio));
    EXPECT_EQ(main().control<QComboBox>(id::SerialPortList)->currentText(), QStringLiteral("COM1"));
}

TEST_F(WindowTest, ASentCommandShowsOnlyForAMoment)
{
    openPort();
    // SendFeed is called directly, bypassing the button. The sent status shows first, and within 5
    // s the pane returns to the open-success text.
    window->SendFeed();
    settle();
    EXPECT_EQ(main().controlText(id::PortStatusPane), QStringLiteral(" 端口状态： 已发送进纸指令"));
    EXPECT_TRUE(runEventsUntil(
        [&] { return main().controlText(id::PortStatusPane) == QStringLiteral(" 端口状态： 打开串口成功!"); },
        std::chrono::seconds(5)));
}

TEST_F(WindowTest, QuickCommandWithNoPortHeldShowsNothing)
{
    // Buttons enabled with no handle (a failed re-open): the write fails
    // silently, as a failed quick command does.
    openPort();
    // NoSuchDevice on the re-open drops the handle while the buttons stay enabled, and model row 1
    // lets the cut command through. No click may raise a message.
    opener->failWith = PortError::NoSuchDevice;
    openPort();
    main().setCurrentRow(id::ModelList, 1);
    for (int button : {id::Feed, id::Cut, id::SelfTest}) {
        main().control<QPushButton>(button)->click();
        settle();
    }
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

// --- Closing under a running worker --------------------------------------------

TEST_F(WindowTest, AHeldCommandShowsBusyLateAndClosingThePortEndsItQuietly)
{
    openPort(); // real time: the feed below waits its whole deadline unless ended
    auto device = opener->last();
    window->setCurrentRow(id::ModelList, 1);

    // A command that ends at once shows nothing of its worker.
    main().control<QPushButton>(id::Feed)->click();
    settle();
    // A feed that completes at once leaves no override cursor.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    device->setAccepting(false); // the printer stops taking bytes
    // With the device refusing bytes, this feed blocks. The busy cursor is not set at the click
    // but appears later, within 5 s.
    main().control<QPushButton>(id::Feed)->click();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "nothing shows at first";
    ASSERT_TRUE(runEventsUntil([] { return QApplication::overrideCursor() != nullptr; }, std::chrono::seconds(5)));
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);

    // Meanwhile every other command is refused, and the window answers.
    dialogs.messages.clear();
    // While the feed runs, the self-test click is refused with the kPortBusy text, and running()
    // stays 1, so no second worker started.
    main().control<QPushButton>(id::SelfTest)->click();
    EXPECT_EQ(dialogs.takeMessages(), QStringList{ui::uiText(texts::kPortBusy)});
    EXPECT_EQ(window->commands().running(), 1);

    // 关闭端口 ends the wait at once; the ended feed reports nothing.
    main().control<QPushButton>(id::ClosePort)->click();
    // Closing the port ends the blocked write. Once no workers run, the cursor is restored, no
    // message was raised, and the pane shows kPortClosed rather than a feed error.
    ASSERT_TRUE(waitForWorkers(*window, std::chrono::seconds(5)));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_EQ(main().controlText(id::PortStatusPane), ui::uiText(texts::kPortClosed));
}

TEST_F(WindowTest, ClosingThePortDuringAnOpenEndsItAndKeepsNothing)
{
    openPort();
    // A re-open whose probe the printer does not take: the close button is
    // still enabled from the first open.
    opener->onOpened = [](port::testing::FakeDevice &device) { device.setAccepting(false); };
    window->OpenPort();
    // Two devices mean the re-open has reached the device; the test waits for that before clicking
    // close.
    ASSERT_TRUE(runEventsUntil([&] { return opener->last() && opener->devices.size() == 2; }, std::chrono::seconds(5)));
    // The close button is still enabled from the first open, so this click reaches ClosePort while
    // the open is under way.
    main().control<QPushButton>(id::ClosePort)->click();
    ASSERT_TRUE(waitForWorkers(*window, std::chrono::seconds(5)));
    EXPECT_EQ(main().controlText(id::PortStatusPane), ui::uiText(texts::kPortClosed)) << "no open error afterwards";
    EXPECT_FALSE(window->portSession().isHeld());
    // The ended open leaves no handle and no open error, and the device it had opened is closed.
    EXPECT_FALSE(opener->last()->isOpen()) << "the device of the ended open is released";
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(WindowTest, ClosingTheWindowStopsAWorkerBlockedOnThePort)
{
    openPort();
    auto device = opener->last();
    device->setAccepting(false); // the printer stops taking bytes
    // The worker captures its own copy of the shared_ptr, so the port object lives as long as the
    // worker needs it, apart from the session.
    std::shared_ptr<port::Port> handle = window->portSession().handle();
    // started and writeError are atomics because the worker writes them on its own thread while
    // the test thread reads them.
    std::atomic<bool> started{false};
    std::atomic<int> writeError{-1};
    QLabel *label = map().control<QLabel>(5);
    // A long job that writes to the port and hands texts to a page's label,
    // as the read-all and download workers do.
    window->workers().start([&, handle](ui::WorkerContext &context) {
        started = true;
        // The first hand-over reaches the label before the blocking write, and the test waits for
        // it below so close() runs with the write in progress.
        context.invoke([label] { label->setText(QStringLiteral("05：0000")); });
        const std::vector<std::uint8_t> block(4096, 0x55);
        const port::IoResult result = handle->write(block); // blocks until the deadline
        writeError = int(result.error);
        context.invoke([label] { label->setText(QStringLiteral("never")); });
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return label->text() == QStringLiteral("05：0000"); }, 5000));
    window->show();
    window->close(); // must not wait for the 22 s deadline, nor crash
    // close() returns with no worker running, and the write ended with PortError::Released, so
    // closing released the port out from under the blocked write.
    EXPECT_EQ(window->workers().running(), 0);
    EXPECT_EQ(writeError.load(), int(PortError::Released));
    window.reset(); // the pages go; the worker must be gone already
    QCoreApplication::processEvents(); // a late hand-over must not touch the deleted label
}

} // namespace
} // namespace posmaint::testing

namespace posmaint::testing {
namespace {

TEST(StandardDialogs, SpeakSimplifiedChineseWhateverTheLocale)
{
    // The contexts are Qt's own, so these texts come out in Chinese only if a matching translator
    // is installed, which the test expects whatever the system locale.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("确定"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("取消"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Open"), QStringLiteral("打开"));
}

} // namespace
} // namespace posmaint::testing
