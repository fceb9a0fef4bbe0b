// The EEPROM map page: the read of all words on its worker thread, single
// reads and writes; through the simulated printer on a pty and on the fake.

#include "support/pty_window_fixture.h"

#include "pages/eeprom/eeprom_map_page.h"

#include <QAbstractButton>
#include <QLabel>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <array>
#include <functional>

namespace posmaint::testing {
namespace {

namespace id = res::id;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Builds the text a label shows before its word is read: the address as two upper-case hex digits
// and a full-width colon, so 0x0A gives "0A：". Tests compare against it to tell an unread label
// from a filled one.
QString startText(int address) { return QStringLiteral("%1：").arg(address, 2, 16, QLatin1Char('0')).toUpper(); }


// The low byte comes before the high byte, each as two upper-case hex digits. So at 0x4E, low 0x07
// and high 0x00 read "4E：0700".
TEST(AddressLabel, TextIsAddressColonLowHighInUpperCase)
{
    EXPECT_EQ(addressLabelText(0x4E, 0x07, 0x00), QStringLiteral("4E：0700"));
    EXPECT_EQ(addressLabelText(0x05, 0x0A, 0xFF), QStringLiteral("05：0AFF"));
}

// Drives the page against the simulated printer on a pty. `mark` counts the bytes the printer has
// already received, so that each check reads only what the latest click sent.
class MapOnPty : public PtyWindowTest {
protected:
    void SetUp() override
    {
        PtyWindowTest::SetUp();
        window->showPage(1);
        openPort();
        ASSERT_TRUE(window->IsPortOpen());
        // Moves mark past the traffic the open produced. Later comparisons then start at bytes the
        // tests' own clicks send.
        receivedSince(mark, 1);
    }
    // Enables the button before clicking, so the test does not hang on the page's own enabling
    // rules. settle() then lets queued work run before the checks.
    void click(int button)
    {
        map().enableControl(button, true);
        map().control<QAbstractButton>(button)->click();
        settle();
    }
    std::size_t mark = 0;
};

TEST_F(MapOnPty, ReadAllFillsEveryLabelInOrderPerModel)
{
    // Because receivedSince advances mark, each model's run is compared on its own bytes, not on
    // those of the model before it.
    for (int model : {1, 0, 2}) {
        SCOPED_TRACE("model " + std::to_string(model));
        dialogs.messages.clear();
        window->setCurrentRow(id::ModelList, model);
        click(id::ReadAll);
        // The read-all runs on a worker thread. The labels and the dialog are checked only after
        // that thread has ended.
        ASSERT_TRUE(waitForWorkers(*window));
        EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("读取EEPROM全部配置位信息完毕!")});
        Bytes expected;
        for (int a = 0; a < 128; ++a) {
            // Model 0 sends each address with 0x80 added, so address 0x05 goes as 0x85. The other
            // models send the address as it is.
            expected.insert(expected.end(), {0x1B, 0x6A, std::uint8_t(model == 0 ? a + 0x80 : a)});
            const std::uint16_t word = printer.word(a);
            // Each label must hold the printer's word with the low byte first.
            EXPECT_EQ(map().controlText(a), addressLabelText(a, std::uint8_t(word & 0xFF), std::uint8_t(word >> 8)));
        }
        // The whole stream of 128 three-byte requests is compared at once, so a missing, repeated
        // or reordered request fails here.
        EXPECT_EQ(receivedSince(mark, expected.size()), expected);
    }
}

TEST_F(MapOnPty, SingleReadAndWriteOfOneWord)
{
    // Each row holds the model picked, the typed address, the bytes expected on the wire, and the
    // expected dialog (nullptr: none). Address 80 is one past the last of the 128 words, so it
    // sends nothing and shows a message instead. Model 3 with a lower-case "4e" sends 0x4E without
    // the offset.
    const struct {
        int model;
        const char *address;
        Bytes sent;
        const char *message;
    } reads[] = {
        {0, "7F", {0x1B, 0x6A, 0xFF}, nullptr}, {1, "7F", {0x1B, 0x6A, 0x7F}, nullptr},
        {0, "00", {0x1B, 0x6A, 0x80}, nullptr}, {1, "00", {0x1B, 0x6A, 0x00}, nullptr},
        {3, "4e", {0x1B, 0x6A, 0x4E}, nullptr}, {0, "80", {}, "地址位数据溢出!"},
        {1, "80", {}, "地址位数据溢出!"},
    };
    for (const auto &r : reads) {
        SCOPED_TRACE(std::string("model ") + std::to_string(r.model) + " address " + r.address);
        dialogs.messages.clear();
        window->setCurrentRow(id::ModelList, r.model);
        map().setControlText(id::MapAddress, QString::fromUtf8(r.address));
        // The low field is emptied so that a value found there afterwards can only come from the
        // read.
        map().setControlText(id::MapLow, QString());
        click(id::MapRead);
        EXPECT_EQ(receivedSince(mark, r.sent.size()), r.sent);
        if (r.message) {
            EXPECT_EQ(dialogs.messages, QStringList{QString::fromUtf8(r.message)});
            continue;
        }
        EXPECT_TRUE(dialogs.messages.isEmpty());
        // The printer's word at the typed address, with the address parsed as hex just as the page
        // parses it.
        const int word = printer.word(QString::fromUtf8(r.address).toInt(nullptr, 16));
        EXPECT_EQ(map().controlText(id::MapLow), QStringLiteral("%1").arg(word & 0xFF, 2, 16, QLatin1Char('0')).toUpper());
        EXPECT_EQ(map().controlText(id::MapHigh), QStringLiteral("%1").arg(word >> 8, 2, 16, QLatin1Char('0')).toUpper());
        // The address field is expected back in upper case, so "4e" reads "4E".
        EXPECT_EQ(map().controlText(id::MapAddress), QString::fromUtf8(r.address).toUpper());
        const int address = QString::fromUtf8(r.address).toInt(nullptr, 16);
        EXPECT_EQ(map().controlText(address), addressLabelText(address, std::uint8_t(word & 0xFF), std::uint8_t(word >> 8)))
            << "the word read shows in its label";
        // 0x10 is not one of the addresses read, so its label must still show its start text.
        EXPECT_EQ(map().controlText(0x10), startText(0x10)) << "and no other label changes";
    }

    dialogs.messages.clear();
    map().setControlText(id::MapAddress, QStringLiteral("4E"));
    map().setControlText(id::MapLow, QStringLiteral("07"));
    map().setControlText(id::MapHigh, QStringLiteral("00"));
    click(id::MapWrite);
    // A write sends nine bytes, ending with the low byte, the high byte and the address; 4E/07/00
    // therefore ends 07 00 4E. The printer then holds 0x0007, and the label reads "4E：0700" with
    // the low byte first.
    EXPECT_EQ(receivedSince(mark, 9), (Bytes{0x1B, 0x73, 0x51, 0x44, 0xA7, 0xC5, 0x07, 0x00, 0x4E}));
    EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("写入数据成功，请重新开关打印机!")});
    EXPECT_EQ(printer.word(0x4E), 0x0007);
    EXPECT_EQ(map().controlText(0x4E), QStringLiteral("4E：0700"));
}

// --- On the fake device ---------------------------------------------------

// Time that stands still: a wait for a reply lasts until the port is closed.
class FrozenClock final : public port::Clock {
public:
    // With now() fixed at zero, no deadline measured from it is ever passed. realWait hands every
    // wait through unscaled.
    Duration now() const override { return Duration::zero(); }
    Duration realWait(Duration clockTime) const override { return clockTime; }
};
// The opener keeps only a pointer to this clock, so the object must outlive every port opened with
// it.
const FrozenClock kFrozenClock;

// The pane texts after the serial port has opened and after it has closed. A finished run must
// leave the pane on one of them.
const QString kSerialOpened = QStringLiteral(" 端口状态： 打开串口成功!");
const QString kPortClosed = QStringLiteral(" 端口状态： 关闭端口成功!");

// The pane text while a read-all runs, counting the words done out of 128. For example,
// progressText(16) ends in "16/128".
QString progressText(int done) { return QStringLiteral(" 端口状态： 正在读取配置位 %1/128").arg(done); }

// Runs the page on the fake device. fastClock is scaled by 1000.0, so reply windows pass far
// faster than in real time.
class MapOnFake : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        window->showPage(1);
        opener->clock = &fastClock;
        openPort();
        device = opener->last();
        fake = opener->printer();
        // Drops the bytes the open wrote, so that written() holds only what the test causes.
        device->clearWritten();
    }
    void click(int button)
    {
        map().enableControl(button, true);
        map().control<QAbstractButton>(button)->click();
        settle();
    }
    port::ScaledClock fastClock{1000.0};
    std::shared_ptr<port::testing::FakeDevice> device;
    std::shared_ptr<FakePrinter> fake;
};

TEST_F(MapOnFake, NoAnswerEndsTheReadAllAtThatAddress)
{
    // The fake answers the first 16 addresses and then stays silent. Labels 0x00–0x0F fill, and
    // from 0x10 on they keep their start text.
    fake->answersLeft = 0x10;
    click(id::ReadAll);
    ASSERT_TRUE(waitForWorkers(*window));
    EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("通讯错误!")});
    for (int a = 0; a < 128; ++a)
        EXPECT_EQ(map().controlText(a) == startText(a), a >= 0x10) << a;
}

TEST_F(MapOnFake, ReadAllGreysEveryLabelUntilItsWordIsReadAgain)
{
    // A full run: every label shows its word, none greyed, the status pane
    // back as it was.
    std::array<std::uint16_t, 128> words{};
    // The words are copied before the run because the second half of the test overwrites the
    // model's words.
    for (int a = 0; a < 128; ++a)
        words[std::size_t(a)] = std::uint16_t(fake->model.words()[std::size_t(a)]);
    ASSERT_EQ(main().controlText(id::PortStatusPane), kSerialOpened);
    click(id::ReadAll);
    ASSERT_TRUE(waitForWorkers(*window));
    ASSERT_EQ(dialogs.takeMessages(), QStringList{QStringLiteral("读取EEPROM全部配置位信息完毕!")});
    for (int a = 0; a < 128; ++a) {
        EXPECT_EQ(map().controlText(a), addressLabelText(a, std::uint8_t(words[std::size_t(a)] & 0xFF),
                                                         std::uint8_t(words[std::size_t(a)] >> 8)));
        // After a complete run, every label is enabled.
        EXPECT_TRUE(map().isControlEnabled(a)) << a;
    }
    EXPECT_EQ(main().controlText(id::PortStatusPane), kSerialOpened);

    // New values in the printer, and a run that fails at word 16: what it
    // read shows, the rest keeps the old values, greyed.
    for (int a = 0; a < 128; ++a)
        fake->model.words()[std::size_t(a)] = std::uint16_t(0x2A00 + a);
    // The first 16 words come back with their new values: address 3 shows low 03 and high 2A,
    // "03：032A". Words from 16 on are never answered.
    fake->answersLeft = 16;
    click(id::ReadAll);
    ASSERT_TRUE(waitForWorkers(*window));
    ASSERT_EQ(dialogs.takeMessages(), QStringList{QStringLiteral("通讯错误!")});
    for (int a = 0; a < 128; ++a) {
        SCOPED_TRACE(a);
        const std::uint16_t shown = a < 16 ? std::uint16_t(0x2A00 + a) : words[std::size_t(a)];
        EXPECT_EQ(map().controlText(a), addressLabelText(a, std::uint8_t(shown & 0xFF), std::uint8_t(shown >> 8)));
        // Labels past the failure keep the old run's text but are disabled.
        EXPECT_EQ(map().isControlEnabled(a), a < 16);
    }
    EXPECT_EQ(main().controlText(id::PortStatusPane), kSerialOpened) << "the count goes when the run ends";
}

TEST_F(MapOnFake, ReadAllCountsInThePortStatusAndClosingThePortGreysAll)
{
    opener->clock = &kFrozenClock; // the run waits for word 16 until the port is closed
    openPort();
    device = opener->last();
    opener->printer()->answersLeft = 16;
    click(id::ReadAll);
    // The wait ends once label 15 is filled and the device reports a blocked call, meaning the
    // worker is waiting for word 16. The 10s limit only keeps a broken run from hanging the test.
    ASSERT_TRUE(runEventsUntil([&] { return map().controlText(15) != startText(15) && device->blockedCalls() > 0; },
                               10s));
    // The count shows 16, the number of words already read, while the worker waits for the next
    // one.
    EXPECT_EQ(main().controlText(id::PortStatusPane), progressText(16));
    for (int a = 0; a < 128; ++a)
        EXPECT_EQ(map().isControlEnabled(a), a < 16) << a;

    // Closing ends the run: the close is what the pane says, and every
    // label is greyed with its text kept.
    window->ClosePort();
    ASSERT_TRUE(waitForWorkers(*window));
    // Runs any hand-overs the worker queued before it ended, so the checks below see their effect.
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_EQ(main().controlText(id::PortStatusPane), kPortClosed);
    for (int a = 0; a < 128; ++a) {
        EXPECT_FALSE(map().isControlEnabled(a)) << a;
        // Closing disables every label, but labels 0–15 keep the words they were given.
        EXPECT_EQ(map().controlText(a) == startText(a), a >= 16) << a;
    }

    // Opening again shows nothing as read; the next run counts from the start.
    opener->clock = &fastClock;
    // fastClock comes back so that this run completes quickly.
    openPort();
    for (int a = 0; a < 128; ++a)
        EXPECT_FALSE(map().isControlEnabled(a)) << a;
    click(id::ReadAll);
    // The count resets to 0/128 as soon as the run starts, before any reply is handled.
    EXPECT_EQ(main().controlText(id::PortStatusPane), progressText(0)) << "before the first word arrives";
    ASSERT_TRUE(waitForWorkers(*window));
    EXPECT_EQ(main().controlText(id::PortStatusPane), kSerialOpened);
    for (int a = 0; a < 128; ++a)
        EXPECT_TRUE(map().isControlEnabled(a)) << a;
}

TEST_F(MapOnFake, AWordHandedOverAfterTheCloseStaysGreyed)
{
    click(id::ReadAll);
    // No events run: the worker gets stuck handing over label 0.
    QElapsedTimer waited;
    waited.start();
    // The loop polls without running the event loop until the worker has written its first
    // three-byte command, giving up after 5s. Using msleep instead of processEvents keeps the
    // hand-over of label 0 queued.
    while (device->written().size() < 3 && waited.elapsed() < 5000)
        QThread::msleep(1);
    // The extra 20ms give the reply time to arrive and the worker time to reach the hand-over.
    QThread::msleep(20);
    window->ClosePort();
    ASSERT_TRUE(waitForWorkers(*window));
    // The stale hand-over for label 0 is delivered only now, after the close, and must not enable
    // its label.
    QCoreApplication::processEvents();
    for (int a = 0; a < 128; ++a)
        EXPECT_FALSE(map().isControlEnabled(a)) << a;
    EXPECT_EQ(main().controlText(id::PortStatusPane), kPortClosed);
}

// For each case, label 4E is first filled by a full read and then disabled by a close and reopen.
// Only a successful single read or write may show a new value and enable it again.
TEST_F(MapOnFake, ASingleReadOrWriteShowsInItsLabelOnlyWhenItSucceeded)
{
    const QString label4E = QStringLiteral("4E：0700"); // the printer's word, once read
    const struct {
        const char *name;
        std::function<void(port::testing::FakeDevice &, FakePrinter &)> arrange;
        int button;
        const char *low;
        const char *high;
        const char *message; // nullptr: none
        QString label;       // of 4E afterwards; empty: as before, greyed
    } cases[] = {
        {"write taken", {}, id::MapWrite, "12", "03", "写入数据成功，请重新开关打印机!", QStringLiteral("4E：1203")},
        {"write not taken", [](port::testing::FakeDevice &d, FakePrinter &) { d.failNextWrites(1); }, id::MapWrite,
         "12", "03", "写入数据错误!", {}},
        {"write refused", {}, id::MapWrite, "80", "03", "输入数据错误!", {}},
        {"read answered", {}, id::MapRead, "", "", nullptr, label4E},
        {"read unanswered", [](port::testing::FakeDevice &, FakePrinter &p) { p.answering = false; }, id::MapRead,
         "", "", "通讯错误!请检查串口配置!", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A full read, then the port closed and opened again: all greyed.
        click(id::ReadAll);
        ASSERT_TRUE(waitForWorkers(*window));
        window->ClosePort();
        openPort();
        device = opener->last();
        fake = opener->printer();
        // The text from the full read, which a failed operation must leave untouched.
        const QString before = map().controlText(0x4E);
        dialogs.messages.clear();
        if (c.arrange)
            c.arrange(*device, *fake);
        map().setControlText(id::MapAddress, QStringLiteral("4E"));
        map().setControlText(id::MapLow, QString::fromUtf8(c.low));
        map().setControlText(id::MapHigh, QString::fromUtf8(c.high));
        click(c.button);
        EXPECT_EQ(dialogs.messages, c.message ? QStringList{QString::fromUtf8(c.message)} : QStringList{});
        EXPECT_EQ(map().controlText(0x4E), c.label.isEmpty() ? before : c.label);
        // The label is enabled exactly when the case expects a new text.
        EXPECT_EQ(map().isControlEnabled(0x4E), !c.label.isEmpty());
        // The neighbouring label shows that only the address operated on is enabled.
        EXPECT_FALSE(map().isControlEnabled(0x4D)) << "no other label";
    }
}

TEST_F(MapOnFake, RepliesInPiecesOrWithExtraBytesFillTheRightLabels)
{
    // One byte only: the high byte reads 00, never the previous address's.
    fake->replyBytes = 1;
    click(id::ReadAll);
    ASSERT_TRUE(waitForWorkers(*window));
    // With one-byte replies, 4E shows 07 as its low byte and 00 as its high byte.
    EXPECT_EQ(map().controlText(0x4E), QStringLiteral("4E：0700"));
    EXPECT_EQ(map().controlText(0x7F), QStringLiteral("7F：7F00"));
    // Stray bytes before the run are not taken for the first reply.
    fake->replyBytes = 2;
    const std::uint8_t stray[] = {0xAA, 0xBB, 0xCC};
    // Three bytes sit unread in the input before the run starts.
    device->feedInput(stray);
    dialogs.messages.clear();
    click(id::ReadAll);
    ASSERT_TRUE(waitForWorkers(*window));
    // Address 0 shows its own reply, 0000, and not the stray bytes.
    EXPECT_EQ(map().controlText(0x00), QStringLiteral("00：0000"));
    // With two-byte replies, 7F now shows a high byte where the one-byte run showed 00.
    EXPECT_EQ(map().controlText(0x7F), QStringLiteral("7F：7F07"));
    EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("读取EEPROM全部配置位信息完毕!")});
}

TEST_F(MapOnFake, VanishedDeviceEndsTheReadAllWithoutHanging)
{
    fake->answersLeft = 5;
    // Every command now gets 11 22. The check-then-decrement passes for counts 5 through 1, so
    // addresses 0–4 are answered, and the call for address 5 finds 0 and makes the device vanish.
    device->setResponder([this, inner = fake](std::span<const std::uint8_t>) {
        if (inner->answersLeft-- == 0)
            device->vanish();
        return Bytes{0x11, 0x22};
    });
    click(id::ReadAll);
    ASSERT_TRUE(waitForWorkers(*window));
    EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("通讯错误!")});
    // Label 4 holds the last answer read. Label 6 is never reached, so it keeps its start text.
    EXPECT_EQ(map().controlText(4), QStringLiteral("04：1122"));
    EXPECT_EQ(map().controlText(6), startText(6));
}

TEST_F(MapOnFake, NoPortOrAParallelPortFailsAtTheFirstAddress)
{
    // Serial chosen after opening: no port is open, the button is enabled.
    window->ClosePort();
    main().control<QAbstractButton>(id::SerialRadio)->click();
    // With serial chosen but no port open, the run fails at address 0 and leaves label 0
    // unchanged.
    click(id::ReadAll);
    ASSERT_TRUE(waitForWorkers(*window));
    EXPECT_EQ(dialogs.takeMessages(), QStringList{QStringLiteral("通讯错误!")});
    EXPECT_EQ(map().controlText(0), startText(0));

    // A parallel port can take the command but can never answer.
    opener->clock = &port::steadyClock(); // no time passes either way
    main().control<QAbstractButton>(id::ParallelRadio)->click();
    openPort();
    ASSERT_TRUE(window->IsPortOpen());
    const auto started = std::chrono::steady_clock::now();
    click(id::ReadAll);
    ASSERT_TRUE(waitForWorkers(*window));
    // The run is held under 1500ms on the real clock, because the worker must not sit out a reply
    // window on a port that has no reply channel.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms) << "no wait for what cannot come";
    EXPECT_EQ(dialogs.takeMessages(), QStringList{QStringLiteral("通讯错误!")});
}

TEST_F(MapOnFake, NoModelSendsNothingAndClaimsNothing)
{
    // Row -1 leaves no model selected.
    window->setCurrentRow(id::ModelList, -1);
    click(id::ReadAll);
    // Neither the read-all nor the single read below writes anything or shows a dialog.
    EXPECT_TRUE(waitForWorkers(*window));
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_TRUE(device->written().empty());
    map().setControlText(id::MapAddress, QStringLiteral("10"));
    click(id::MapRead);
    EXPECT_TRUE(dialogs.messages.isEmpty());
    EXPECT_TRUE(device->written().empty());
}

TEST_F(MapOnFake, WhileAReadAllRunsOtherTrafficIsRefusedAndClosingEndsIt)
{
    opener->clock = &port::steadyClock();
    openPort(); // real one-second windows: the run stays busy
    device = opener->last();
    opener->printer()->answering = false;
    device->clearWritten();
    click(id::ReadAll);
    // waitUntilBlocked(1) returns once the worker is inside a read on the port, so the run is
    // holding the port for every attempt below.
    ASSERT_TRUE(device->waitUntilBlocked(1));
    const QString busy = QString::fromUtf8(texts::kPortBusy);
    struct Attempt {
        const char *name;
        std::function<void()> act;
    };
    const Attempt attempts[] = {
        {"second read all", [&] { click(id::ReadAll); }},
        {"single read", [&] { map().setControlText(id::MapAddress, QStringLiteral("10")); click(id::MapRead); }},
        {"single write", [&] {
             map().setControlText(id::MapLow, QStringLiteral("01"));
             map().setControlText(id::MapHigh, QStringLiteral("00"));
             click(id::MapWrite);
         }},
        {"feed", [&] { window->SendFeed(); }},
        {"self-test", [&] { window->SendSelfTest(); }},
        {"open port", [&] { window->OpenPort(); }},
    };
    // Each attempt must be refused with exactly the busy message.
    for (const Attempt &a : attempts) {
        dialogs.messages.clear();
        a.act();
        EXPECT_EQ(dialogs.messages, QStringList{busy}) << a.name;
    }
    // The run wrote its command for address 0 and nothing else reached the device.
    EXPECT_EQ(device->written(), (Bytes{0x1B, 0x6A, 0x00})) << "only the run's own command";
    // Closing the port ends the run at once and quietly.
    dialogs.messages.clear();
    window->ClosePort();
    ASSERT_TRUE(waitForWorkers(*window));
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialogs.messages.isEmpty());
    // After the close, the port session is no longer owned by the worker, so the open that follows
    // succeeds.
    EXPECT_FALSE(window->portSession().ownedByWorker());
    openPort();
    EXPECT_TRUE(window->IsPortOpen()) << "the port is free again";
}

TEST_F(MapOnFake, ClosingTheWindowDuringAReadAll)
{
    // The worker either waits on the port for a reply that never comes, or
    // waits for this thread to set a label; closing must end both at once.
    for (bool blockedOnPort : {true, false}) {
        SCOPED_TRACE(blockedOnPort ? "worker blocked on the port" : "worker waiting to set a label");
        // Each pass builds a fresh window. The reset at the end of the pass destroys it before the
        // next one is built.
        window = std::make_unique<MainWindow>(dialogs, makeOpener(opener));
        window->showPage(1);
        opener->clock = &port::steadyClock();
        openPort();
        auto device = opener->last();
        // With 3 answers, the worker blocks on the port at address 3. The other pass sets -1 and
        // instead leaves the worker waiting for the event loop to take label 0.
        opener->printer()->answersLeft = blockedOnPort ? 3 : -1;
        click(id::ReadAll);
        if (blockedOnPort)
            ASSERT_TRUE(QTest::qWaitFor([&] { return device->blockedCalls() > 0; }, 5000));
        else
            QThread::msleep(20); // no events run: the worker is stuck handing over label 0
        window->show();
        window->close();
        // close() must return with no worker still running, or the reset below would destroy the
        // page under it.
        EXPECT_EQ(window->workers().running(), 0);
        window.reset();
        QCoreApplication::processEvents(); // a hand-over left behind must not touch the deleted page
    }
}

TEST_F(MapOnFake, TypedFieldsMustHoldTwoHexDigits)
{
    const QString format = QStringLiteral("数据格式错误!");
    const QString incomplete = QStringLiteral("请完整输入“地址位”、“低字节”、“高字节”十六进制数据!");
    // Each row sets all three fields for a write and expects one dialog and the exact bytes
    // written. Only the first row sends anything. Fields must hold exactly two ASCII hex digits: a
    // short entry, a space, a G or a full-width digit gives the format message. An empty field
    // gives the incomplete message, and FF as the low byte or 80 as the address is refused.
    const struct {
        const char *address;
        const char *low;
        const char *high;
        QString message;
        Bytes sent;
    } writes[] = {
        {"4E", "07", "00", QStringLiteral("写入数据成功，请重新开关打印机!"), {0x1B, 0x73, 0x51, 0x44, 0xA7, 0xC5, 0x07, 0x00, 0x4E}},
        {"4E", "FF", "00", QStringLiteral("输入数据错误!"), {}},
        {"80", "01", "00", QStringLiteral("输入数据错误!"), {}},
        {"4E", "07", "", incomplete, {}},
        {"", "07", "00", incomplete, {}},
        {"4E", "7", "00", format, {}},
        {"4E", " 7", "00", format, {}},
        {"4E", "7 ", "00", format, {}},
        {"4E", "07", "  ", format, {}},
        {"  ", "07", "00", format, {}},
        {"4G", "07", "00", format, {}},
        {"4E", "０7", "00", format, {}},
    };
    for (const auto &w : writes) {
        SCOPED_TRACE(std::string(w.address) + "/" + w.low + "/" + w.high);
        dialogs.messages.clear();
        device->clearWritten();
        map().setControlText(id::MapAddress, QString::fromUtf8(w.address));
        map().setControlText(id::MapLow, QString::fromUtf8(w.low));
        map().setControlText(id::MapHigh, QString::fromUtf8(w.high));
        click(id::MapWrite);
        EXPECT_EQ(dialogs.messages, QStringList{w.message});
        EXPECT_EQ(device->written(), w.sent);
    }
    // Reads: an empty address and a malformed one.
    const struct {
        const char *address;
        QString message;
    } reads[] = {{"", QStringLiteral("请完整输入“地址位”十六进制数据!")}, {"7", format}, {" 7", format}};
    // Reads check only the address field, with the same rules as writes.
    for (const auto &r : reads) {
        dialogs.messages.clear();
        device->clearWritten();
        map().setControlText(id::MapAddress, QString::fromUtf8(r.address));
        click(id::MapRead);
        EXPECT_EQ(dialogs.messages, QStringList{r.message}) << r.address;
        EXPECT_TRUE(device->written().empty());
    }
    // The edits take two characters and show them in upper case.
    map().setControlText(id::MapLow, QStringLiteral("abc"));
    // The edit keeps just the first two characters and shows them in upper case, so "abc" becomes
    // "AB".
    EXPECT_EQ(map().controlText(id::MapLow), QStringLiteral("AB"));
}

TEST_F(MapOnFake, SingleReadWithAOneByteReplyShowsHigh00)
{
    fake->replyBytes = 1;
    map().setControlText(id::MapAddress, QStringLiteral("02"));
    // The high field is given 55 beforehand so that the check below shows the read overwrites it
    // rather than leaving it as it was.
    map().setControlText(id::MapHigh, QStringLiteral("55"));
    click(id::MapRead);
    EXPECT_EQ(map().controlText(id::MapLow), QStringLiteral("6E"));
    // With a one-byte reply, the high byte is shown as 00.
    EXPECT_EQ(map().controlText(id::MapHigh), QStringLiteral("00"));
}

} // namespace
} // namespace posmaint::testing
