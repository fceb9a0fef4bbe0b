// posmaint-cli's runs on many printers at once, over fake devices: each
// printer on a worker of its own, one that never answers or vanishes holding
// up no other, and an interrupt that stops every one and lets its port go.

#include "cli/run.h"
#include "link/texts.h"
#include "support/fake_printer.h"

#include "platform/port/clock.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

namespace posmaint::cli {
namespace {

using namespace std::chrono_literals;
using posmaint::testing::FakePrinter;
using port::testing::FakeDevice;

// Fake printers by port name, made as they are opened.
struct Shop {
    explicit Shop(const port::Clock &clock) : clock(clock) {}
    const port::Clock &clock;
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<FakeDevice>> devices;
    std::map<std::string, std::shared_ptr<FakePrinter>> printers;
    std::function<void(const std::string &, FakeDevice &, FakePrinter &)> prepare;

    link::PortOpener opener()
    {
        return [this](std::string_view name, port::PortKind kind) {
            auto fake = port::testing::openFakePort(kind, clock);
            auto printer = posmaint::testing::attachFakePrinter(*fake.device);
            std::lock_guard lock(mutex);
            devices[std::string(name)] = fake.device;
            printers[std::string(name)] = printer;
            if (prepare)
                prepare(std::string(name), *fake.device, *printer);
            return port::OpenResult{fake.port, port::PortError::None, std::string(name)};
        };
    }
};

Request fleetRequest(Command command, int printers)
{
    Request request;
    request.command = command;
    request.model = link::printerModelAt(1);
    request.json = true;
    for (int i = 1; i <= printers; ++i)
        request.ports.push_back("/dev/fake" + std::to_string(i));
    return request;
}

TEST(CliFleet, EightPrintersOneSilentEachGetsItsOwnResult)
{
    const port::ScaledClock clock(50); // reply windows pass 50 times sooner
    Shop shop(clock);
    shop.prepare = [](const std::string &name, FakeDevice &, FakePrinter &printer) {
        if (name == "/dev/fake3")
            printer.answering = false;
    };
    Interrupt interrupt;
    std::vector<std::string> doneOrder;
    const std::vector<PrinterResult> results =
        runOnPrinters(fleetRequest(Command::EepromDump, 8), shop.opener(), interrupt, {},
                      [&](const PrinterResult &r) { doneOrder.push_back(r.port); });
    ASSERT_EQ(results.size(), 8u);
    EXPECT_EQ(doneOrder.size(), 8u);
    for (const PrinterResult &r : results) {
        SCOPED_TRACE(r.port);
        EXPECT_TRUE(r.started);
        if (r.port == "/dev/fake3") {
            EXPECT_EQ(r.exit, kExitUnreachable);
            EXPECT_EQ(r.errors.size(), 1u);
        } else {
            EXPECT_EQ(r.exit, kExitOk) << (r.errors.empty() ? "" : r.errors.front());
            EXPECT_NE(r.json.find("\"words\":["), std::string::npos);
        }
        EXPECT_FALSE(shop.devices[r.port]->isOpen()) << "every port let go";
    }
}

TEST(CliFleet, AnInterruptStopsEveryDownloadAndLetsEveryPortGo)
{
    Shop shop(port::steadyClock());
    shop.prepare = [](const std::string &, FakeDevice &device, FakePrinter &) {
        device.setOutputRate(20000); // 64 KiB take three seconds
        device.setOutputCapacity(256);
    };
    Request request = fleetRequest(Command::Download, 4);
    request.bytes.assign(64 * 1024, 'A');
    Interrupt interrupt;
    std::atomic<int> progressed{0};
    std::thread stopper([&] {
        while (progressed.load() < 4)
            std::this_thread::sleep_for(1ms);
        interrupt.request();
    });
    std::mutex seenMutex;
    std::set<std::string> seen;
    const std::vector<PrinterResult> results = runOnPrinters(
        request, shop.opener(), interrupt, [&](const std::string &port, std::size_t, std::size_t) {
            std::lock_guard lock(seenMutex);
            if (seen.insert(port).second)
                ++progressed;
        });
    stopper.join();
    for (const PrinterResult &r : results) {
        SCOPED_TRACE(r.port);
        EXPECT_EQ(r.exit, kExitUnreachable);
        EXPECT_FALSE(r.finished);
        EXPECT_EQ(r.outcome, "已中断");
        EXPECT_FALSE(shop.devices[r.port]->isOpen());
    }
    // Nothing starts after the interrupt.
    const PrinterResult late = runOnPrinter(request, "/dev/fake9", shop.opener(), interrupt);
    EXPECT_FALSE(late.started);
    EXPECT_EQ(late.outcome, "未开始");
}

// A printer that stops answering part way: each command that needed all the
// words says what it could then not do, and counts the words it got.
TEST(CliFleet, APrinterThatStopsAnsweringSaysWhatWasNotDone)
{
    struct Case {
        Command command;
        std::string_view text;
    };
    const Case cases[] = {
        {Command::EepromDump, posmaint::texts::kBackupReadFailed},
        {Command::EepromDiff, posmaint::texts::kCompareReadFailed},
        {Command::EepromRestore, posmaint::texts::kRestoreReadFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.command));
        const port::ScaledClock clock(50);
        Shop shop(clock);
        shop.prepare = [](const std::string &, FakeDevice &, FakePrinter &printer) { printer.answersLeft = 5; };
        Request request = fleetRequest(c.command, 1);
        request.backup = link::Backup{};
        request.backup->model = request.model->model;
        Interrupt interrupt;
        const PrinterResult r = runOnPrinter(request, request.ports.front(), shop.opener(), interrupt);
        EXPECT_EQ(r.exit, kExitUnreachable);
        std::string expected(c.text);
        expected.replace(expected.find("%1"), 2, "5");
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors.front(), expected);
    }
}

TEST(CliFleet, JsonAndTheSummaryTable)
{
    EXPECT_EQ(jsonString("a\"b\\c\n\x01你"), "\"a\\\"b\\\\c\\n\\u0001你\"");
    PrinterResult done;
    done.port = "COM1";
    done.outcome = "完成";
    done.started = done.finished = true;
    done.took = 1500ms;
    PrinterResult never;
    never.port = "192.168.1.5:9100";
    never.outcome = "未开始";
    never.exit = kExitUnreachable;
    EXPECT_EQ(summaryTable({done, never}), "端口              结果    用时\n"
                                          "COM1              完成    1.5 s\n"
                                          "192.168.1.5:9100  未开始  -\n");
    EXPECT_EQ(jsonObject(done), "{\"port\":\"COM1\",\"exit\":0,\"result\":\"完成\",\"time_ms\":1500,\"finished\":true,"
                                "\"lines\":[],\"errors\":[]}");
}

} // namespace
} // namespace posmaint::cli
