#pragma once

// A main window on a recorder of message boxes and a scripted port opener.

#include "app/main_window.h"
#include "support/fake_printer.h"
#include "pages/windows.h"
#include "testing/fake_channel.h"
#include "platform/ui/dialogs.h"
#include "testing/recording_dialogs.h"
#include "res/layouts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <functional>
#include <string>
#include <vector>

namespace posmaint::testing {

// Runs the event loop until `done` holds. Wakes on every hand-over from a
// worker, not on a polling interval, so a run of many hand-overs is not
// slowed down by the wait itself.
template <class Done> bool runEventsUntil(Done done, std::chrono::milliseconds limit)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer tick; // wakes the loop when a worker ends without handing anything over
    tick.start(5);
    while (!done() && elapsed.elapsed() < limit.count())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // What a worker handed over just before it ended.
    QCoreApplication::processEvents();
    return done();
}

// Until no worker is left and every command has handed its result over.
inline bool waitForWorkers(MainWindow &window, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    return runEventsUntil([&] { return window.workers().running() == 0 && window.commands().running() == 0; },
                          limit);
}

// Until the printer commands (open, quick commands, single reads and writes,
// send) have finished and shown their results: what a click on their
// button leads to. Reads of all words and downloads go on.
inline bool waitForCommands(MainWindow &window, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    return runEventsUntil([&] { return window.commands().running() == 0; }, limit);
}

// Answers every open with a new fake device, or with the failure set.
struct ScriptedOpener {
    port::PortError failWith = port::PortError::None;
    bool refuseSettings = false; // the device refuses line settings and time-outs
    bool refuseProbe = false;    // the device takes no byte
    // Called with every device handed out, before the open uses it.
    std::function<void(port::testing::FakeDevice &)> onOpened;
    const port::Clock *clock = &port::steadyClock();
    std::vector<std::shared_ptr<FakePrinter>> printers; // one behind every device
    std::vector<std::string> names;                           // every name asked for
    std::vector<std::shared_ptr<port::testing::FakeDevice>> devices; // every device handed out
    std::shared_ptr<port::testing::FakeDevice> last() const
    {
        return devices.empty() ? nullptr : devices.back();
    }
    std::shared_ptr<FakePrinter> printer() const
    {
        return printers.empty() ? nullptr : printers.back();
    }
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        opener = std::make_shared<ScriptedOpener>();
        window = std::make_unique<MainWindow>(dialogs, makeOpener(opener));
    }
    void TearDown() override { window.reset(); }

    static link::PortOpener makeOpener(std::shared_ptr<ScriptedOpener> script)
    {
        return [script](std::string_view name, port::PortKind kind) {
            script->names.emplace_back(name);
            if (script->failWith != port::PortError::None)
                return port::OpenResult{nullptr, script->failWith, std::string(name)};
            auto fake = port::testing::openFakePort(kind, *script->clock);
            script->devices.push_back(fake.device);
            script->printers.push_back(attachFakePrinter(*fake.device));
            if (script->refuseSettings) {
                if (kind == port::PortKind::Serial)
                    fake.device->setSettingsFilter([](port::ChannelSettings &held) { held.baud = 0; });
                else
                    fake.port->interrupt(); // every later call, the time-outs first, fails
            }
            if (script->refuseProbe)
                fake.device->failNextWrites(1);
            if (script->onOpened)
                script->onOpened(*fake.device);
            return port::OpenResult{fake.port, port::PortError::None, std::string(name)};
        };
    }

    // Opens the port as a click on 打开端口 does, and waits for the outcome.
    void openPort()
    {
        window->OpenPort();
        ASSERT_TRUE(waitForCommands(*window));
    }
    // Waits for what the last command started to be shown.
    void settle() { ASSERT_TRUE(waitForCommands(*window)); }

    ui::DialogWindow &main() { return *window; }
    ui::DialogWindow &common() { return *theCommonSettingsPage; }
    ui::DialogWindow &map() { return *theEepromMapPage; }
    ui::DialogWindow &data() { return *theDataPage; }

    ui::RecordingDialogService dialogs;
    std::shared_ptr<ScriptedOpener> opener;
    std::unique_ptr<MainWindow> window;
};

} // namespace posmaint::testing
