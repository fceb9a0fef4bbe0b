// The device list as the window sees it: changes arrive through the event
// loop when the monitor's descriptor turns readable, the list is up to date
// when each signal comes, and a leaving device carries what identifies it.

#include "platform/ui/device_watch.h"
#include "testing/fake_device_monitor.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <thread>

namespace posmaint::ui {
namespace {

using port::DetectedDevice;
using port::PortKind;
using port::testing::FakeDeviceMonitor;

const DetectedDevice kBuiltIn{"/dev/ttyS0", PortKind::Serial, "", "", "", ""};
const DetectedDevice kAdapter{
    "/dev/ttyUSB0", PortKind::Serial,  "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
    "FTDI",         "FT232R USB UART", "A50285BI"};
const DetectedDevice kPrinter{"/dev/usb/lp0", PortKind::Parallel, "", "ACME", "TM-80", "X1Y2"};

std::vector<std::string> paths(const std::vector<DetectedDevice> &devices)
{
    std::vector<std::string> out;
    for (const DetectedDevice &d : devices)
        out.push_back(d.path);
    return out;
}

// A safety net for a fault, never a time the test relies on: the event
// arrives as soon as the loop runs.
constexpr int kGiveUpMs = 5000;

struct Watched {
    FakeDeviceMonitor *monitor; // owned by the watch
    std::unique_ptr<DeviceWatch> watch;
};

Watched watch(std::vector<DetectedDevice> present)
{
    auto monitor = std::make_unique<FakeDeviceMonitor>(std::move(present));
    FakeDeviceMonitor *raw = monitor.get();
    return {raw, std::make_unique<DeviceWatch>(std::move(monitor))};
}

TEST(DeviceWatch, ChangesArriveThroughTheEventLoopWithTheListAlreadyUpToDate)
{
    Watched w = watch({kBuiltIn});
    EXPECT_TRUE(w.watch->watching());
    EXPECT_EQ(paths(w.watch->devices()), std::vector<std::string>{"/dev/ttyS0"});

    std::vector<std::string> seen; // what each signal saw, in order
    QObject::connect(w.watch.get(), &DeviceWatch::deviceAdded, w.watch.get(), [&](const DetectedDevice &d) {
        seen.push_back("added " + d.description() + " list " + std::to_string(w.watch->devices().size()));
    });
    QObject::connect(w.watch.get(), &DeviceWatch::deviceRemoved, w.watch.get(), [&](const DetectedDevice &d) {
        seen.push_back("removed " + d.stableName + " " + d.serial + " list " +
                       std::to_string(w.watch->devices().size()));
    });
    QObject::connect(w.watch.get(), &DeviceWatch::devicesChanged, w.watch.get(), [&] { seen.push_back("changed"); });
    QSignalSpy changed(w.watch.get(), &DeviceWatch::devicesChanged);

    w.monitor->plug(kAdapter);
    // Nothing happens behind the loop's back.
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(w.watch->devices().size(), 1u);

    ASSERT_TRUE(changed.wait(kGiveUpMs));
    EXPECT_EQ(seen, (std::vector<std::string>{"added /dev/ttyUSB0  FTDI FT232R USB UART list 2", "changed"}));
    EXPECT_EQ(paths(w.watch->devices()), (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB0"}));

    seen.clear();
    w.monitor->unplug("/dev/ttyUSB0");
    ASSERT_TRUE(changed.wait(kGiveUpMs));
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "removed /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 A50285BI list 1",
                        "changed"}));
}

TEST(DeviceWatch, SeveralChangesBeforeTheLoopRunsComeInOrderWithOneListChange)
{
    Watched w = watch({kBuiltIn});
    QSignalSpy added(w.watch.get(), &DeviceWatch::deviceAdded);
    QSignalSpy removed(w.watch.get(), &DeviceWatch::deviceRemoved);
    QSignalSpy changed(w.watch.get(), &DeviceWatch::devicesChanged);

    w.monitor->plug(kAdapter);
    w.monitor->plug(kPrinter);
    w.monitor->unplug("/dev/ttyS0");
    ASSERT_TRUE(changed.wait(kGiveUpMs));
    ASSERT_EQ(added.count(), 2);
    EXPECT_EQ(added.at(0).at(0).value<DetectedDevice>().path, "/dev/ttyUSB0");
    EXPECT_EQ(added.at(1).at(0).value<DetectedDevice>().path, "/dev/usb/lp0");
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(0).value<DetectedDevice>().path, "/dev/ttyS0");
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(paths(w.watch->devices()), (std::vector<std::string>{"/dev/ttyUSB0", "/dev/usb/lp0"}));
}

TEST(DeviceWatch, TheSameAdapterBackUnderAnotherNodeIsFoundByItsStableName)
{
    Watched w = watch({kAdapter});
    const DetectedDevice open = *w.watch->find("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    QSignalSpy changed(w.watch.get(), &DeviceWatch::devicesChanged);

    w.monitor->unplug("/dev/ttyUSB0");
    ASSERT_TRUE(changed.wait(kGiveUpMs));
    EXPECT_EQ(w.watch->findSame(open), nullptr);

    DetectedDevice back = kAdapter;
    back.path = "/dev/ttyUSB1";
    w.monitor->plug(back);
    ASSERT_TRUE(changed.wait(kGiveUpMs));
    const DetectedDevice *found = w.watch->findSame(open);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->path, "/dev/ttyUSB1");
}

TEST(DeviceWatch, DetailsFilledInLaterAreAChangeNotALeaving)
{
    DetectedDevice bare = kAdapter;
    bare.stableName.clear();
    Watched w = watch({bare});
    QSignalSpy removed(w.watch.get(), &DeviceWatch::deviceRemoved);
    QSignalSpy detailed(w.watch.get(), &DeviceWatch::deviceChanged);
    QSignalSpy changed(w.watch.get(), &DeviceWatch::devicesChanged);

    w.monitor->plug(kAdapter);
    ASSERT_TRUE(changed.wait(kGiveUpMs));
    EXPECT_EQ(removed.count(), 0);
    ASSERT_EQ(detailed.count(), 1);
    EXPECT_EQ(w.watch->devices().front().stableName, kAdapter.stableName);
}

TEST(DeviceWatch, AWakeWithNothingChangedSaysNothing)
{
    Watched w = watch({kBuiltIn});
    QSignalSpy changed(w.watch.get(), &DeviceWatch::devicesChanged);
    w.monitor->wakeWithoutChange();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 0);
    // And the descriptor was drained: a later change still arrives once.
    w.monitor->plug(kAdapter);
    ASSERT_TRUE(changed.wait(kGiveUpMs));
    EXPECT_EQ(changed.count(), 1);
}

TEST(DeviceWatch, APlugFromAnotherThreadArrives)
{
    Watched w = watch({});
    QSignalSpy changed(w.watch.get(), &DeviceWatch::devicesChanged);
    std::thread plugger([&] { w.monitor->plug(kPrinter); });
    plugger.join();
    ASSERT_TRUE(changed.wait(kGiveUpMs));
    EXPECT_EQ(paths(w.watch->devices()), std::vector<std::string>{"/dev/usb/lp0"});
}

TEST(DeviceWatch, AReceiverMayDeleteTheWatch)
{
    Watched w = watch({kBuiltIn, kAdapter});
    const QPointer<DeviceWatch> raw = w.watch.release();
    // Deleted at the first of two removals taken together: the second is
    // never announced by a watch that is gone.
    QObject::connect(raw, &DeviceWatch::deviceRemoved, raw, [&raw] { delete raw.data(); });
    w.monitor->unplug("/dev/ttyS0");
    w.monitor->unplug("/dev/ttyUSB0");
    for (int i = 0; i < 100 && raw; ++i)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(raw.isNull());
}

TEST(DeviceWatch, WithoutAMonitorTheListIsEmptyAndNothingIsWatched)
{
    DeviceWatch watch(nullptr);
    EXPECT_FALSE(watch.watching());
    EXPECT_TRUE(watch.devices().empty());
    EXPECT_EQ(watch.find("/dev/ttyS0"), nullptr);
}

} // namespace
} // namespace posmaint::ui

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
