// The status query over a fake device and over the simulated printer.

#include "link/printer_status.h"
#include "tests/link/printer_fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>

namespace posmaint::link {
namespace {

using testing::Bytes;
using K = StatusAnswer::Kind;
using Answers = std::array<StatusAnswer, 4>;
using namespace std::chrono_literals;

// The four status requests in the order queryStatus sends them. Each is three bytes, and they
// differ only in the last byte, 1 to 4. The cases compare the device's written bytes with this, or
// with a prefix of it when the port fails part way.
const Bytes kAllRequests{0x10, 0x04, 0x01, 0x10, 0x04, 0x02, 0x10, 0x04, 0x03, 0x10, 0x04, 0x04};

// Answers the status requests from the simulated printer's decoder, in
// whatever pieces the port hands them over.
std::shared_ptr<sim::PrinterModel> answerFromModel(port::testing::FakeDevice &device, const sim::PrinterState &state)
{
    // The model is shared so it lives as long as the responder that captures it. The returned copy
    // lets the caller keep hold of the same decoder.
    auto model = std::make_shared<sim::PrinterModel>();
    model->state() = state;
    // A request may arrive split over several writes. The decoder gives an event only for a whole
    // request, so a partial piece yields an empty reply.
    device.setResponder([model](std::span<const std::uint8_t> taken) {
        std::vector<sim::Event> events;
        model->feed(taken, events);
        Bytes out;
        for (const sim::Event &e : events)
            out.insert(out.end(), e.reply.begin(), e.reply.end());
        return out;
    });
    return model;
}

TEST(PrinterStatusQuery, AsksEachRequestInTurnAndKeepsEachAnswer)
{
    auto fake = port::testing::openFakePort(port::PortKind::Serial);
    // The replies come from the simulator's decoder for this state, not from bytes written into
    // the test, so the fake and the pty cases below agree on them.
    const auto model = answerFromModel(*fake.device, *sim::parsePrinterState("paper-out,drawer-high"));
    const StatusReport report = queryStatus(*fake.port);
    // Each request keeps its own answer, in request order.
    EXPECT_EQ(report.answers, (Answers{{{K::Answered, 0x1E}, {K::Answered, 0x32}, {K::Answered, 0x12},
                                        {K::Answered, 0x7E}}}));
    EXPECT_EQ(fake.device->written(), kAllRequests);
}

TEST(PrinterStatusQuery, ASilentPrinterGetsEveryRequestAndIsReportedOnce)
{
    const port::ScaledClock clock(1000); // each 500 ms window in 0.5 ms
    auto fake = port::testing::openFakePort(port::PortKind::Serial, clock);
    // With no responder the device answers nothing. All four requests are still written, each
    // waiting out its own window.
    const StatusReport report = queryStatus(*fake.port);
    EXPECT_EQ(report.answers, (Answers{{{K::NoAnswer, 0}, {K::NoAnswer, 0}, {K::NoAnswer, 0}, {K::NoAnswer, 0}}}));
    EXPECT_EQ(fake.device->written(), kAllRequests);
    // describe folds four NoAnswer results into one error line instead of one line per request.
    EXPECT_EQ(describe(report), (std::vector<StatusLine>{{"打印机未应答状态查询（可能不支持此命令）", true}}));
}

TEST(PrinterStatusQuery, InputLeftOverFromEarlierTrafficIsNotTakenForAnAnswer)
{
    const port::ScaledClock clock(1000);
    auto fake = port::testing::openFakePort(port::PortKind::Serial, clock);
    // A late EEPROM word and a status byte from before; the printer then
    // answers only the paper request.
    const Bytes stale{0x6E, 0x00, 0x16};
    // The bytes are waiting before the first request goes out. queryStatus must drop them rather
    // than read 0x6E as request 1's answer.
    fake.device->feedInput(stale);
    fake.device->setResponder([](std::span<const std::uint8_t> taken) {
        // A request written in one piece arrives as three bytes. Only the fourth request, whose
        // last byte is 4, gets a reply.
        return taken.size() == 3 && taken[2] == 4 ? Bytes{0x1E} : Bytes{};
    });
    const StatusReport report = queryStatus(*fake.port);
    // Three stale bytes were available, yet the first three requests are NoAnswer, so none of
    // those bytes was consumed as an answer.
    EXPECT_EQ(report.answers, (Answers{{{K::NoAnswer, 0}, {K::NoAnswer, 0}, {K::NoAnswer, 0}, {K::Answered, 0x1E}}}));
}

TEST(PrinterStatusQuery, AnAnswerThatComesWhileWaitingIsTaken)
{
    auto fake = port::testing::openFakePort(port::PortKind::Serial);
    // Request 2 is answered only once the query waits for it, then with an
    // extra byte that must not count for request 3.
    int requests = 0;
    // The responder counts writes. The second request gets nothing back at once; every other
    // request gets 0x12.
    fake.device->setResponder([&](std::span<const std::uint8_t>) {
        ++requests;
        return requests == 2 ? Bytes{} : Bytes{0x12};
    });
    // The thread waits until the device reports a blocked reader, then feeds 0x16 followed by a
    // spare 0x6E. The 0x16 must count for request 2, and the 0x6E must not count for request 3.
    std::thread late([&] {
        ASSERT_TRUE(fake.device->waitUntilBlocked(1));
        fake.device->feedInput(Bytes{0x16, 0x6E});
    });
    // A long window: the query returns when the byte comes, not at its end.
    const StatusReport report = queryStatus(*fake.port, 60s);
    // Joined before the checks so the feed has finished and any failed ASSERT in the thread is
    // recorded.
    late.join();
    // Request 3 reads 0x12 from its own reply, which shows the spare 0x6E was not taken.
    EXPECT_EQ(report.answers, (Answers{{{K::Answered, 0x12}, {K::Answered, 0x16}, {K::Answered, 0x12},
                                        {K::Answered, 0x12}}}));
}

TEST(PrinterStatusQuery, APortFailureEndsTheQuery)
{
    struct Case {
        const char *name;
        std::function<void(port::testing::FakePort &)> arrange;
        Answers answers;
        Bytes written;
    };
    // A refused first write leaves nothing on the wire and every answer PortFailed. A device that
    // vanishes on taking request 2 keeps request 1's answer and fails the rest. A released port
    // sends nothing.
    const Case cases[] = {
        {"first request refused",
         [](port::testing::FakePort &f) { f.device->failNextWrites(1); },
         {{{K::PortFailed, 0}, {K::PortFailed, 0}, {K::PortFailed, 0}, {K::PortFailed, 0}}},
         {}},
        {"device gone after the first answer",
         [](port::testing::FakePort &f) {
             auto *device = f.device.get();
             f.device->setResponder([device](std::span<const std::uint8_t> taken) {
                 // The device vanishes once request 2 is taken, so request 2 is on the wire but
                 // its answer and all later requests fail.
                 if (taken.size() == 3 && taken[2] == 2)
                     device->vanish();
                 return Bytes{0x12};
             });
         },
         {{{K::Answered, 0x12}, {K::PortFailed, 0}, {K::PortFailed, 0}, {K::PortFailed, 0}}},
         {0x10, 0x04, 0x01, 0x10, 0x04, 0x02}},
        {"port released", [](port::testing::FakePort &f) { f.port->release(); },
         {{{K::PortFailed, 0}, {K::PortFailed, 0}, {K::PortFailed, 0}, {K::PortFailed, 0}}},
         {}},
    };
    // One scaled clock serves every case and outlives each port made from it, so each silent wait
    // stays short.
    const port::ScaledClock clock(1000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto fake = port::testing::openFakePort(port::PortKind::Serial, clock);
        c.arrange(fake);
        EXPECT_EQ(queryStatus(*fake.port).answers, c.answers);
        EXPECT_EQ(fake.device->written(), c.written);
        // Removes this case's responder before the iteration's port and device go out of scope.
        fake.device->setResponder(nullptr);
    }
}

TEST(PrinterStatusQuery, AParallelPortWithoutInputSendsNothing)
{
    auto fake = port::testing::openFakePort(port::PortKind::Parallel);
    // A parallel port has no input. queryStatus writes nothing and marks every answer NoInput, and
    // describe gives a single line for that.
    const StatusReport report = queryStatus(*fake.port);
    EXPECT_EQ(report.answers, (Answers{{{K::NoInput, 0}, {K::NoInput, 0}, {K::NoInput, 0}, {K::NoInput, 0}}}));
    EXPECT_TRUE(fake.device->written().empty());
    EXPECT_EQ(describe(report), (std::vector<StatusLine>{{"此端口不能接收打印机应答", true}}));
}

// The simulated printer on a pty, told its state as a technician would.
struct PtyCase {
    const char *state;
    std::vector<StatusLine> lines;
};

// Each answered request gives its words behind the request's label. The flag marks which lines
// count as errors.
const PtyCase kPtyCases[] = {
    {"online",
     {{"打印机状态：联机", false},
      {"打印机状态：钱箱引脚3：低", false},
      {"脱机原因：无", false},
      {"错误原因：无", false},
      {"纸卷传感器：有纸", false}}},
    {"paper-out,drawer-high",
     {{"打印机状态：脱机", true},
      {"打印机状态：钱箱引脚3：高", false},
      {"脱机原因：缺纸", true},
      {"错误原因：无", false},
      {"纸卷传感器：纸将尽", false},
      {"纸卷传感器：缺纸", true}}},
    {"cover-open,paper-near-end",
     {{"打印机状态：脱机", true},
      {"打印机状态：钱箱引脚3：低", false},
      {"脱机原因：上盖打开", true},
      {"错误原因：无", false},
      {"纸卷传感器：纸将尽", false}}},
    {"overheat,cutter-error",
     {{"打印机状态：脱机", true},
      {"打印机状态：钱箱引脚3：低", false},
      {"脱机原因：发生错误", true},
      {"错误原因：切刀错误", true},
      {"错误原因：可自动恢复错误（如打印头过热）", true},
      {"纸卷传感器：有纸", false}}},
    {"unrecoverable",
     {{"打印机状态：脱机", true},
      {"打印机状态：钱箱引脚3：低", false},
      {"脱机原因：发生错误", true},
      {"错误原因：不可恢复错误", true},
      {"纸卷传感器：有纸", false}}},
};

TEST(PrinterStatusOnThePrinter, StatesReadAsWords)
{
    // One simulator serves every state in turn. setPrinterState changes only the answers, and the
    // same pty port stays open across cases, each with a 10 s real-time window.
    testing::PtyPrinter printer;
    ASSERT_TRUE(printer.port);
    for (const PtyCase &c : kPtyCases) {
        SCOPED_TRACE(c.state);
        printer.sim.setPrinterState(*sim::parsePrinterState(c.state));
        EXPECT_EQ(describe(queryStatus(*printer.port, 10s)), c.lines);
    }
    // The log must show the four answers in order with the bytes of the "paper-out,drawer-high"
    // state, matching what the fake-device case checks.
    EXPECT_NE(printer.sim.log().find("STATUS 1 -> 1e\nSTATUS 2 -> 32\nSTATUS 3 -> 12\nSTATUS 4 -> 7e\n"),
              std::string::npos)
        << printer.sim.log();
}

TEST(PrinterStatusOnThePrinter, APrinterThatIgnoresTheRequestsIsSaidSo)
{
    // Scaled by 100 so the four silent windows pass quickly even over the real pty.
    const port::ScaledClock clock(100);
    testing::PtyPrinter printer(clock);
    ASSERT_TRUE(printer.port);
    printer.sim.setPrinterState(*sim::parsePrinterState("ignore"));
    EXPECT_EQ(describe(queryStatus(*printer.port)),
              (std::vector<StatusLine>{{"打印机未应答状态查询（可能不支持此命令）", true}}));
    // Waiting for the log line shows that the fourth request reached the printer, so the NoAnswer
    // line does not come from an unsent request.
    EXPECT_TRUE(printer.sim.waitForLog("STATUS 4 ignored\n", 10s)) << printer.sim.log();
}

} // namespace
} // namespace posmaint::link
