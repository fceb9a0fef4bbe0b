// The bytes of the window's commands through a real pseudo-terminal to the
// simulated printer, with COM1 mapped in the device folder as a technician
// maps it.

#include "support/pty_window_fixture.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>

namespace posmaint::testing {
namespace {

namespace id = res::id;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using WireTest = PtyWindowTest;

TEST_F(WireTest, OpenFeedCutAndSelfTestReachThePrinter)
{
    std::size_t mark = 0;
    openPort();
    ASSERT_EQ(window->controlText(id::PortStatusPane), QStringLiteral(" 端口状态： 打开串口成功!"));
    EXPECT_EQ(receivedSince(mark, 1), Bytes{0x0A}) << "the probe";

    window->SendFeed();
    settle();
    EXPECT_EQ(receivedSince(mark, 1), Bytes{0x0A});
    window->setCurrentRow(id::ModelList, 1);
    window->SendCut();
    settle();
    EXPECT_EQ(receivedSince(mark, 4), (Bytes{0x1D, 0x56, 0x42, 0x00}));
    window->SendSelfTest();
    settle();
    EXPECT_EQ(receivedSince(mark, 7), (Bytes{0x1D, 0x28, 0x41, 0x02, 0x00, 0x00, 0x02}));
    window->setCurrentRow(id::ModelList, 0);
    window->SendCut();
    settle();
    EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("本机型无切纸功能!")});
    EXPECT_TRUE(receivedSince(mark, 0).empty());
}

TEST_F(WireTest, CloseAndReopenTheSameDevice)
{
    std::size_t mark = 0;
    openPort();
    window->ClosePort();
    EXPECT_EQ(window->controlText(id::PortStatusPane), QStringLiteral(" 端口状态： 关闭端口成功!"));
    openPort();
    EXPECT_EQ(window->controlText(id::PortStatusPane), QStringLiteral(" 端口状态： 打开串口成功!"));
    EXPECT_EQ(receivedSince(mark, 2), (Bytes{0x0A, 0x0A}));
}

TEST_F(WireTest, TypedDevicePathOpensThatDevice)
{
    std::size_t mark = 0;
    window->control<QComboBox>(id::SerialPortList)->setEditText(QString::fromStdString(printer.slavePath()));
    openPort();
    EXPECT_EQ(window->controlText(id::PortStatusPane), QStringLiteral(" 端口状态： 打开串口成功!"));
    EXPECT_EQ(receivedSince(mark, 1), Bytes{0x0A});
}

TEST_F(WireTest, UnmappedPortAndVanishedPrinterFailTheOpen)
{
    // COM2 mapped to an adapter that is not plugged in.
    std::filesystem::create_symlink("/dev/posmaint-test-unplugged",
                                    config.path().toStdString() + "/posmaint/devices/com2");
    window->control<QComboBox>(id::SerialPortList)->setEditText(QStringLiteral("COM2"));
    openPort();
    EXPECT_EQ(window->controlText(id::PortStatusPane), QStringLiteral(" 端口状态： 打开串口错误!（设备不存在）"));
    EXPECT_FALSE(window->portSession().isHeld());
    window->control<QComboBox>(id::SerialPortList)->setEditText(QStringLiteral("COM1"));
    const std::string gone = printer.slavePath();
    printer.vanish();
    // (Another test running beside this one may have been given the freed
    // terminal number meanwhile; then there is nothing to check here.)
    if (std::filesystem::exists(gone))
        return;
    openPort();
    EXPECT_TRUE(window->controlText(id::PortStatusPane).startsWith(QStringLiteral(" 端口状态： 打开串口错误!")))
        << window->controlText(id::PortStatusPane).toStdString();
}

TEST_F(WireTest, SecondOpenOfAHeldDeviceIsRefused)
{
    openPort();
    ASSERT_TRUE(window->portSession().isHeld());
    const port::OpenResult second = link::systemPortOpener()("COM1", port::PortKind::Serial);
    EXPECT_EQ(second.port, nullptr);
    EXPECT_EQ(second.error, port::PortError::Busy);
}

} // namespace
} // namespace posmaint::testing

namespace posmaint::testing {
namespace {

// A network printer typed into the serial list: its own status texts, the
// line settings left alone, the address offered again, and why an open
// failed.
TEST_F(WireTest, ANetworkPrinterIsReachedByItsAddress)
{
    sim::SimPrinter net;
    ASSERT_TRUE(net.startTcp("127.0.0.1:0"));
    const QString address = QString::fromStdString(net.tcpAddress());
    auto *list = window->control<QComboBox>(id::SerialPortList);
    list->setEditText(address);
    openPort();
    EXPECT_EQ(window->controlText(id::PortStatusPane), QStringLiteral(" 端口状态： 打开网络端口成功!"));
    EXPECT_TRUE(net.waitForReceived(1, 5s));
    EXPECT_EQ(net.received(), Bytes{0x0A}) << "the probe";
    // A picture for the guide.
    window->show();
    QCoreApplication::processEvents();
    QDir().mkpath(QStringLiteral(POSMAINT_SCREENSHOT_DIR));
    EXPECT_TRUE(window->grab().save(QStringLiteral(POSMAINT_SCREENSHOT_DIR "/network-printer.png")));

    // Line settings are no business of a network port.
    auto *baud = window->control<QComboBox>(id::BaudList);
    baud->setCurrentIndex(3);
    Q_EMIT baud->activated(3);
    settle();
    EXPECT_EQ(window->controlText(id::PortStatusPane), QStringLiteral(" 端口状态： 打开网络端口成功!"));

    window->SendFeed();
    settle();
    EXPECT_TRUE(net.waitForReceived(2, 5s));

    // The address is offered in the list from now on.
    const int offered = list->findText(address);
    ASSERT_GE(offered, 9) << "after COM1…COM8 and a separator";
    EXPECT_EQ(list->itemData(offered, Qt::ToolTipRole).toString(), QStringLiteral("最近使用的网络打印机（TCP）"));

    // A second connection is refused by a printer that has one.
    auto second = std::make_unique<MainWindow>(dialogs, link::systemPortOpener());
    second->control<QComboBox>(id::SerialPortList)->setEditText(address);
    second->OpenPort();
    ASSERT_TRUE(waitForCommands(*second));
    EXPECT_EQ(second->controlText(id::PortStatusPane), QStringLiteral(" 端口状态： 打开网络端口错误!（设备被其他程序占用）"));
    second.reset();

    window->ClosePort();
    net.stop();
    list->setEditText(address); // nothing listens there now
    openPort();
    EXPECT_EQ(window->controlText(id::PortStatusPane), QStringLiteral(" 端口状态： 打开网络端口错误!（连接被拒绝）"));
}

// The printer on COM1 vanishes: said at once. It comes back under the same
// link (a new terminal): opened again as it was, with not a byte sent.
TEST_F(WireTest, APrinterThatVanishesIsSaidGoneAndOpenedAgainWhenItsLinkLeadsToItAgain)
{
    openPort();
    std::size_t mark = 0;
    ASSERT_EQ(receivedSince(mark, 1), Bytes{0x0A});
    printer.vanish();
    EXPECT_TRUE(runEventsUntil(
        [&] { return window->controlText(id::PortStatusPane) == QStringLiteral(" 端口状态： 设备已断开!"); }, 5000ms))
        << window->controlText(id::PortStatusPane).toStdString();
    EXPECT_TRUE(window->IsPortOpen()) << "the window still shows the port open";

    printer.stop();
    ASSERT_TRUE(printer.start());
    mark = printer.received().size();
    const auto fresh = devices / ".com1.new";
    std::filesystem::create_symlink(printer.slavePath(), fresh);
    std::filesystem::rename(fresh, devices / "com1");
    EXPECT_TRUE(runEventsUntil(
        [&] {
            return window->controlText(id::PortStatusPane) == QStringLiteral(" 端口状态： 设备已重新连接!") &&
                   window->commands().running() == 0;
        },
        5000ms))
        << window->controlText(id::PortStatusPane).toStdString();
    EXPECT_TRUE(receivedSince(mark, 0).empty()) << "no probe on the return";

    // The port works again.
    window->SendFeed();
    settle();
    EXPECT_EQ(receivedSince(mark, 1), Bytes{0x0A});
}

} // namespace
} // namespace posmaint::testing
