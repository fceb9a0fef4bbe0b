// The device mapping dialog: what each port name's list offers, what 确定
// writes into the device folder, and what 取消 and a failure leave.

#include "support/window_fixture.h"

#include "app/device_map_dialog.h"
#include "link/texts.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

namespace posmaint::testing {
namespace {

namespace fs = std::filesystem;
namespace id = res::id;

// A stable by-id name: the dialog shows the adapter as /dev/ttyUSB0, yet must write this path into
// the link.
const std::string kAdapter = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";

class DeviceMap : public WindowTest {
protected:
    // XDG_CONFIG_HOME points at a temporary folder before the window is built, so the device
    // folder read and written is `devices` under it; TearDown puts the old value back once the
    // window is gone.
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        previousConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        devices = config.path().toStdString() + "/posmaint/devices";
        WindowTest::SetUp();
        // Replaces detection with three fixed candidates; the third field marks a printer device,
        // which the test expects only in printer ports' lists.
        window->setMapCandidates([] {
            return std::vector<MapCandidate>{
                {kAdapter, QStringLiteral("/dev/ttyUSB0  FTDI FT232R USB UART"), false},
                {"/dev/ttyACM0", QStringLiteral("/dev/ttyACM0  Arduino Uno"), false},
                {"/dev/usb/lp0", QStringLiteral("/dev/usb/lp0  TRX KT20"), true},
            };
        });
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        qputenv("XDG_CONFIG_HOME", previousConfig);
    }
    // Item texts of one port name's list; list ids run on from MapFirstList, so row 0 is COM1 and
    // row 8 LPT1 as the test uses them.
    QStringList items(DeviceMapDialog &dialog, int row)
    {
        QStringList texts;
        auto *list = dialog.control<QComboBox>(id::MapFirstList + row);
        for (int i = 0; i < list->count(); ++i)
            texts << list->itemText(i);
        return texts;
    }
    void choose(DeviceMapDialog &dialog, int row, int item)
    {
        dialog.control<QComboBox>(id::MapFirstList + row)->setCurrentIndex(item);
    }
    // The link's target, or an empty string when the file is missing or no link, since the
    // error_code overload reports instead of throwing.
    std::string linkOf(const char *file)
    {
        std::error_code ec;
        return fs::read_symlink(devices / file, ec).string();
    }

    QTemporaryDir config;
    QByteArray previousConfig;
    fs::path devices;
};

TEST_F(DeviceMap, OffersTheDetectedDevicesOfEachKindAndWritesWhatChanged)
{
    fs::create_directories(devices);
    // A link to a path no candidate has, to see how the dialog offers a device not detected now.
    fs::create_symlink("/dev/posmaint-test-unplugged", devices / "com2");

    QPointer<DeviceMapDialog> dialog = window->OpenDeviceMap();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("设备映射"));
    EXPECT_EQ(items(*dialog, 0), (QStringList{QStringLiteral("默认：/dev/ttyS0"),
                                             QStringLiteral("/dev/ttyUSB0  FTDI FT232R USB UART"),
                                             QStringLiteral("/dev/ttyACM0  Arduino Uno")}));
    // A link to a device not detected now is kept on offer, and chosen.
    EXPECT_EQ(items(*dialog, 1)[1], QStringLiteral("当前：/dev/posmaint-test-unplugged（未连接）"));
    EXPECT_EQ(dialog->control<QComboBox>(id::MapFirstList + 1)->currentIndex(), 1);
    // Printer ports are offered printer devices only.
    EXPECT_EQ(items(*dialog, 8), (QStringList{QStringLiteral("默认：/dev/lp0"), QStringLiteral("/dev/usb/lp0  TRX KT20")}));
    EXPECT_EQ(items(*dialog, 10).front(), QStringLiteral("默认：/dev/lp2"));

    choose(*dialog, 0, 1); // COM1: the adapter, by its stable name
    QDir().mkpath(QStringLiteral(POSMAINT_SCREENSHOT_DIR));
    EXPECT_TRUE(dialog->grab().save(QStringLiteral(POSMAINT_SCREENSHOT_DIR "/device-map.png")));
    choose(*dialog, 1, 0); // COM2: back to /dev/ttyS1
    choose(*dialog, 8, 1); // LPT1: the USB printer
    dialog->control<QPushButton>(id::MapOk)->click();
    // Runs the pending deleteLater, so a closed dialog is really destroyed and the QPointer turns
    // null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialog) << "确定 closes it";
    EXPECT_EQ(linkOf("com1"), kAdapter);
    // COM2 set back to its default removes its link rather than writing one.
    EXPECT_FALSE(fs::is_symlink(devices / "com2"));
    EXPECT_EQ(linkOf("lpt1"), "/dev/usb/lp0");
    // A name left at its default gets no file at all.
    EXPECT_FALSE(fs::exists(devices / "com3"));
    EXPECT_TRUE(dialogs.messages.isEmpty());

    // The names now lead there: what the window opens.
    EXPECT_EQ(port::DeviceNamespace::fromEnvironment().resolve("COM1"), (devices / "com1").string());

    // Opened again, it shows what is written.
    dialog = window->OpenDeviceMap();
    EXPECT_EQ(dialog->control<QComboBox>(id::MapFirstList + 0)->currentIndex(), 1);
    EXPECT_EQ(dialog->control<QComboBox>(id::MapFirstList + 1)->currentIndex(), 0);
    choose(*dialog, 0, 2);
    dialog->control<QPushButton>(id::MapCancel)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialog);
    EXPECT_EQ(linkOf("com1"), kAdapter) << "取消 writes nothing";
}

TEST_F(DeviceMap, ALinkThatCannotBeWrittenIsSaidAndTheDialogStays)
{
    fs::create_directories(devices);
    // A regular file where COM3's link would go, so writing the link fails and the file must
    // survive.
    std::ofstream(devices / "com3") << "a technician's notes";

    QPointer<DeviceMapDialog> dialog = window->OpenDeviceMap();
    // Row 2 is COM3; item 1 is the adapter.
    choose(*dialog, 2, 1);
    dialog->control<QPushButton>(id::MapOk)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_EQ(dialogs.messages.size(), 1);
    // The failure message names the port and the device folder.
    EXPECT_EQ(dialogs.messages[0], ui::uiText(texts::kMapWriteFailed).arg(QStringLiteral("COM3"),
                                                                           QString::fromStdString(devices.string())));
    EXPECT_TRUE(fs::is_regular_file(devices / "com3")) << "the file is kept";
    // The dialog is still open after the failure, so it is closed here.
    dialog->reject();
}

} // namespace
} // namespace posmaint::testing
