#pragma once

// A main window opening its ports through the device folder, with COM1
// mapped to the simulated printer on a real pseudo-terminal.

#include "support/window_fixture.h"

#include "sim/sim_printer.h"

#include <QTemporaryDir>

#include <chrono>
#include <filesystem>

namespace posmaint::testing {

class PtyWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        ASSERT_TRUE(printer.start());
        devices = config.path().toStdString() + "/posmaint/devices";
        std::filesystem::create_directories(devices);
        std::filesystem::create_symlink(printer.slavePath(), devices / "com1");
        previousConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        window = std::make_unique<MainWindow>(dialogs, link::systemPortOpener());
    }
    void TearDown() override
    {
        window.reset();
        printer.stop();
        qputenv("XDG_CONFIG_HOME", previousConfig);
    }

    // Everything the printer received since the last call.
    std::vector<std::uint8_t> receivedSince(std::size_t &mark, std::size_t expect)
    {
        printer.waitForReceived(mark + expect, std::chrono::seconds(5));
        const std::vector<std::uint8_t> all = printer.received();
        std::vector<std::uint8_t> fresh(all.begin() + std::ptrdiff_t(std::min(mark, all.size())), all.end());
        mark = all.size();
        return fresh;
    }

    // Opens the port as a click on 打开端口 does, and waits for the outcome.
    void openPort()
    {
        window->OpenPort();
        ASSERT_TRUE(waitForCommands(*window));
    }
    // Waits for what the last command started to be shown.
    void settle() { ASSERT_TRUE(waitForCommands(*window)); }

    ui::DialogWindow &common() { return *theCommonSettingsPage; }
    ui::DialogWindow &map() { return *theEepromMapPage; }
    ui::DialogWindow &data() { return *theDataPage; }

    QTemporaryDir config;
    std::filesystem::path devices;
    QByteArray previousConfig;
    sim::SimPrinter printer;
    ui::RecordingDialogService dialogs;
    std::unique_ptr<MainWindow> window;
};

} // namespace posmaint::testing
