// Devices plugged in and out while the window runs: the port lists follow
// them without losing the technician's choice, each fixed name says where
// it leads, and the open port's device is reported gone and, when it comes
// back, opened again without a byte sent.

#include "support/window_fixture.h"

#include "link/texts.h"
#include "platform/ui/device_watch.h"
#include "testing/fake_device_monitor.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>

#include <filesystem>

namespace posmaint::testing {
namespace {

namespace fs = std::filesystem;
namespace id = res::id;
using port::DetectedDevice;
using port::PortKind;

// The third field is the stable name the window opens by, read as stableName below; kUsbPrinter
// has none, and kOtherAdapter has a different one from kAdapter.
const DetectedDevice kAdapter{"/dev/ttyUSB0", PortKind::Serial,
                              "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0", "FTDI",
                              "FT232R USB UART", "A1B2C3"};
const DetectedDevice kOtherAdapter{"/dev/ttyUSB1", PortKind::Serial,
                                   "/dev/serial/by-id/usb-Prolific_PL2303-if00-port0", "Prolific", "PL2303", ""};
const DetectedDevice kUsbPrinter{"/dev/usb/lp0", PortKind::Parallel, "", "TRX", "KT20", "X1Y2"};

class Hotplug : public WindowTest {
protected:
    // As in the mapping test, the configuration lives in a temporary folder; then a fake monitor
    // goes to the window, whose watch owns it, while the raw pointer is kept for plug and unplug
    // calls.
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        previousConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        WindowTest::SetUp();
        auto fake = std::make_unique<port::testing::FakeDeviceMonitor>();
        monitor = fake.get();
        window->watchDevices(std::move(fake));
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        qputenv("XDG_CONFIG_HOME", previousConfig);
    }
    // The event loop takes what the monitor reported.
    void events()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    QStringList rows(int list)
    {
        QStringList texts;
        auto *combo = main().control<QComboBox>(list);
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        return texts;
    }
    QString status() { return main().controlText(id::PortStatusPane); }

    QTemporaryDir config;
    QByteArray previousConfig;
    port::testing::FakeDeviceMonitor *monitor = nullptr; // owned by the window's watch
};

TEST_F(Hotplug, ListsFollowPluggingAndKeepTheChoice)
{
    auto *serial = main().control<QComboBox>(id::SerialPortList);
    // COM3 is chosen before anything is plugged, to show that refreshing the list keeps it.
    serial->setCurrentIndex(2);
    monitor->plug(kAdapter);
    monitor->plug(kUsbPrinter);
    events();
    // Eight fixed names, an empty row, then detected serial devices: the adapter lands at index 9.
    QStringList expected{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "",
                         "/dev/ttyUSB0  FTDI FT232R USB UART"};
    EXPECT_EQ(rows(id::SerialPortList), expected);
    EXPECT_EQ(rows(id::ParallelPortList), (QStringList{"LPT1(0x0378)", "LPT2(0x0278)", "LPT3(0x03BC)", "", "/dev/usb/lp0  TRX KT20"}));
    EXPECT_EQ(serial->currentText(), QStringLiteral("COM3")) << "the choice stays";
    // The tooltip gives the stable name, then the serial number on a second line.
    EXPECT_EQ(serial->itemData(9, Qt::ToolTipRole).toString(),
              QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0\n序列号：A1B2C3"));

    // A picture of the list as a technician opens it.
    window->show();
    serial->showPopup();
    QCoreApplication::processEvents();
    QDir().mkpath(QStringLiteral(POSMAINT_SCREENSHOT_DIR));
    EXPECT_TRUE(serial->view()->window()->grab().save(QStringLiteral(POSMAINT_SCREENSHOT_DIR "/port-list.png")));
    serial->hidePopup();

    // Chosen, the row opens the adapter by its stable name.
    serial->setCurrentIndex(9);
    openPort();
    // opener records each name it was asked to open; the last one is the by-id path, not
    // /dev/ttyUSB0.
    EXPECT_EQ(opener->names.back(), kAdapter.stableName);
    EXPECT_EQ(status(), QStringLiteral(" 端口状态： 打开串口成功!"));

    monitor->plug(kOtherAdapter);
    events();
    // Plugging another device must not move the selection off the open port's row.
    EXPECT_EQ(serial->currentText(), QStringLiteral("/dev/ttyUSB0  FTDI FT232R USB UART"));
    monitor->unplug(kUsbPrinter.path);
    events();
    // Once no printer device is detected, its row and the empty row before it are gone.
    EXPECT_EQ(rows(id::ParallelPortList), (QStringList{"LPT1(0x0378)", "LPT2(0x0278)", "LPT3(0x03BC)"}));
}

TEST_F(Hotplug, EachFixedNameSaysWhereItLeads)
{
    const fs::path devices = config.path().toStdString() + "/posmaint/devices";
    fs::create_directories(devices);
    fs::create_symlink("/dev/posmaint-test-unplugged", devices / "com2");
    fs::create_symlink("/dev/null", devices / "lpt1"); // there, though no printer port
    QCoreApplication::processEvents();
    monitor->wakeWithoutChange();
    monitor->plug(kOtherAdapter); // any change refreshes the lists
    events();
    auto tip = [&](int list, int row) {
        return main().control<QComboBox>(list)->itemData(row, Qt::ToolTipRole).toString();
    };
    EXPECT_EQ(tip(id::SerialPortList, 1), QStringLiteral("COM2 → /dev/posmaint-test-unplugged（未连接）"));
    // COM8 has no link, so its tip leads to the default device; only the start is fixed, as more
    // text may follow.
    EXPECT_TRUE(tip(id::SerialPortList, 7).startsWith(QStringLiteral("COM8 → /dev/ttyS7"))) << tip(id::SerialPortList, 7).toStdString();
    EXPECT_TRUE(tip(id::ParallelPortList, 0).startsWith(QStringLiteral("LPT1 → /dev/null"))) << tip(id::ParallelPortList, 0).toStdString();
}

TEST_F(Hotplug, TheOpenPortsDeviceGoesAndComesBackWithoutAByteSent)
{
    monitor->plug(kAdapter);
    events();
    main().control<QComboBox>(id::SerialPortList)->setCurrentIndex(9);
    openPort();
    ASSERT_EQ(status(), QStringLiteral(" 端口状态： 打开串口成功!"));
    // Opens so far, to tell whether the returning device causes exactly one more.
    const std::size_t opens = opener->names.size();

    monitor->unplug(kAdapter.path);
    events();
    EXPECT_EQ(status(), QStringLiteral(" 端口状态： 设备已断开!"));
    // The device is gone, yet the port is not closed in the window: the status alone reports it.
    EXPECT_TRUE(window->IsPortOpen()) << "the window still shows the port open";

    // Another adapter is not the one that left.
    monitor->plug(kOtherAdapter);
    events();
    // A different stable name opens nothing.
    EXPECT_EQ(opener->names.size(), opens);
    EXPECT_EQ(status(), QStringLiteral(" 端口状态： 设备已断开!"));

    // The same one, under another number.
    DetectedDevice back = kAdapter;
    // Same stable name at a new path: the device is recognised by that name, and the reopen uses
    // it.
    back.path = "/dev/ttyUSB2";
    monitor->plug(back);
    events();
    // settle lets the reopen finish before its results are judged.
    settle();
    ASSERT_EQ(opener->names.size(), opens + 1);
    EXPECT_EQ(opener->names.back(), kAdapter.stableName);
    EXPECT_EQ(status(), QStringLiteral(" 端口状态： 设备已重新连接!"));
    // The reopened port has had nothing written to it.
    EXPECT_TRUE(opener->last()->written().empty()) << "no probe, nothing of its own";
    EXPECT_TRUE(window->portSession().isHeld());

    // Closed, the port's device comes and goes unnoticed.
    window->ClosePort();
    monitor->unplug(back.path);
    monitor->plug(back);
    events();
    EXPECT_EQ(status(), QStringLiteral(" 端口状态： 关闭端口成功!"));
    EXPECT_EQ(opener->names.size(), opens + 1);
}

} // namespace
} // namespace posmaint::testing
