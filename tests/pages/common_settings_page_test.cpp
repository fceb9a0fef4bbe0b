// The common settings page: each setting read on each model and written,
// through the simulated printer on a pty; failures on the fake device.

#include "support/pty_window_fixture.h"

#include "link/common_settings.h"

#include <QAbstractButton>
#include <QComboBox>

namespace posmaint::testing {
namespace {

namespace id = res::id;
using link::commonSettings;
using link::kCommonSettingCount;
using link::kCutterRow;
using link::readCommandText;
using link::writeCommandText;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Help text expected after reading each row, indexed by the row of the setting list; the same
// table is checked against commonSettings() below.
const char *const kReadHelp[] = {
    "低字节值是十六进制数，将其转换为十进制即可得到实际打印浓度值。建议使用计算器工具，开始 -> 程序 -> 附件 ->计算器。KT10/KT20默认浓度值：110。",
    "低字节： 00 (连续纸)    01 (非连续纸)",
    "低字节： 00 (9600bps)   01 (19200bps)   02 (38400bps)   03 (57600bps)          04 (4800bps)",
    "低字节： 00 (切刀无效)    01 (切刀有效)",
    "低字节值是十六进制数，将其转换为十进制即可得到实际打印右边距，单位(mm)，KT10默认右边距：1mm，KT20默认右边距：9mm。",
    "低字节值是十六进制数，将其转换为十进制即可得到实际打印左边距，单位(mm)，KT10默认左边距：2mm，KT20默认左边距：7mm。",
};
// Help text expected in write mode, shown as soon as a row is chosen, before anything is sent.
const char *const kWriteHelp[] = {
    "KT10/KT20默认浓度值：110。注意：设定浓度值应小于130，浓度过高可能损坏打印头。",
    "低字节： 0 (连续纸)    1 (非连续纸)",
    "低字节： 0 (9600bps)   1 (19200bps)   2 (38400bps)   3 (57600bps)              4 (4800bps)",
    "低字节： 0 (切刀无效)    1 (切刀有效)",
    "低字节： 单位(mm)，KT10默认右边距：1mm，KT20默认右边距：9mm。",
    "低字节： 单位(mm)，KT10默认左边距：2mm，KT20默认左边距：7mm。",
};
// Address byte of each row's setting. Write commands end with it; read commands carry it as it is,
// except on model 0, where 0x80 is added: row 0 reads with 1B 6A 82 there and with 1B 6A 02
// elsewhere.
const std::uint8_t kAddress[] = {0x02, 0x12, 0x16, 0x30, 0x4A, 0x4E};

struct PageDriver {
    ui::DialogWindow &page;
    void clickRadio(int radio) { page.control<QAbstractButton>(radio)->click(); }
    // setCurrentIndex does not emit activated, which Qt sends only for a user's choice, so it is
    // emitted by hand to run the page's handler as a click would.
    void chooseRow(int row)
    {
        auto *list = page.control<QComboBox>(id::SettingList);
        list->setCurrentIndex(row);
        Q_EMIT list->activated(row);
    }
    // The button is enabled first so it can be clicked in any page state; the queued commands must
    // then finish before the test checks the result.
    void click(int button)
    {
        page.enableControl(button, true);
        page.control<QAbstractButton>(button)->click();
        EXPECT_TRUE(waitForCommands(*static_cast<MainWindow *>(theMainWindow)));
    }
};

class CommonSettingsOnPty : public PtyWindowTest {
protected:
    // Opens the port and waits for the single probe byte, so printerMark starts after it and each
    // later receivedSince(printerMark, n) sees only what a test sent.
    void SetUp() override
    {
        PtyWindowTest::SetUp();
        openPort();
        ASSERT_TRUE(window->IsPortOpen());
        std::size_t mark = 0;
        receivedSince(mark, 1); // the probe
        printerMark = mark;
    }
    std::size_t printerMark = 0;
};

TEST_F(CommonSettingsOnPty, EveryRowReadOnEveryModel)
{
    PageDriver page{common()};
    const char *const names[] = {"KT10", "KT20", "HM30", "HM50"};
    for (int model = 0; model < 4; ++model) {
        window->setCurrentRow(id::ModelList, model);
        page.clickRadio(id::ReadModeRadio);
        for (int row = 0; row < 6; ++row) {
            SCOPED_TRACE(std::string(names[model]) + " row " + std::to_string(row));
            dialogs.messages.clear();
            page.chooseRow(row);
            // A value typed beforehand shows whether a read, or a refused read, empties the write
            // field.
            common().setControlText(id::WriteValue, QStringLiteral("9"));
            page.click(id::ReadButton);
            // Row 3 is refused on every model but 1 with a message and nothing sent; the
            // expectation has the write field emptied on model 0 only.
            if (row == 3 && model != 1) {
                EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("本机型无切刀功能!")});
                EXPECT_TRUE(receivedSince(printerMark, 0).empty()) << "nothing sent";
                EXPECT_EQ(common().controlText(id::WriteValue).isEmpty(), model == 0);
                continue;
            }
            // Worked example: row 4 on model 0 sends 1B 6A CA, 0x4A plus 0x80; on models 1 to 3 it
            // sends 1B 6A 4A.
            const std::uint8_t n = std::uint8_t(model == 0 ? kAddress[row] + 0x80 : kAddress[row]);
            EXPECT_EQ(receivedSince(printerMark, 3), (Bytes{0x1B, 0x6A, n}));
            EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(QLatin1Char('|')).toStdString();
            // Only the low byte of the printer's word is shown, as two upper-case digits: a word
            // of 0x006E shows 6E.
            const std::uint8_t low = std::uint8_t(printer.word(kAddress[row]) & 0xFF);
            EXPECT_EQ(common().controlText(id::ReadValue), QStringLiteral("%1").arg(low, 2, 16, QLatin1Char('0')).toUpper());
            // The echo shows the read command actually sent, with the same address byte n.
            EXPECT_EQ(common().controlText(id::CommandEcho),
                      QStringLiteral("1B 6A %1").arg(n, 2, 16, QLatin1Char('0')).toUpper());
            EXPECT_EQ(common().controlText(id::Help).toStdString(), kReadHelp[row]);
            EXPECT_TRUE(common().controlText(id::WriteValue).isEmpty());
        }
    }
    // The density of a KT20 at the factory: 110, shown as 6E.
    window->setCurrentRow(id::ModelList, 1);
    // Still in read mode from the loop, so choosing the row and clicking Read is enough.
    page.chooseRow(0);
    page.click(id::ReadButton);
    EXPECT_EQ(common().controlText(id::ReadValue), QStringLiteral("6E"));
}

TEST_F(CommonSettingsOnPty, EveryRowWrittenWithItsCommandText)
{
    PageDriver page{common()};
    page.clickRadio(id::WriteModeRadio);
    // Each value as typed, the byte it must become, and the two lower-case digits the echo shows;
    // " 7 " checks that blanks around the number are ignored.
    const struct {
        const char *typed;
        std::uint8_t value;
        const char *shown;
    } values[] = {{"0", 0, "00"}, {"15", 15, "0f"}, {"16", 16, "10"}, {"110", 110, "6e"}, {"255", 255, "ff"}, {" 7 ", 7, "07"}};
    // The expected bytes do not depend on the model: unlike the read, the write command is the
    // same on models 0, 1 and 3.
    for (int model : {0, 1, 3}) {
        window->setCurrentRow(id::ModelList, model);
        for (int row = 0; row < 6; ++row) {
            page.chooseRow(row);
            EXPECT_EQ(common().controlText(id::Help).toStdString(), kWriteHelp[row]);
            for (const auto &v : values) {
                SCOPED_TRACE("model " + std::to_string(model) + " row " + std::to_string(row) + " value " + v.typed);
                dialogs.messages.clear();
                common().setControlText(id::WriteValue, QString::fromUtf8(v.typed));
                page.click(id::WriteButton);
                // Nine bytes: the fixed six-byte header, the value as low byte, 00 as high byte,
                // then the row's address; 110 on row 0 gives 1B 73 51 44 A7 C5 6E 00 02.
                EXPECT_EQ(receivedSince(printerMark, 9),
                          (Bytes{0x1B, 0x73, 0x51, 0x44, 0xA7, 0xC5, v.value, 0x00, kAddress[row]}));
                EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("写入数据成功，请重新开关打印机!")});
                // The echo prints the address in upper case and the value in lower case, as
                // writeCommandText does below.
                const QString address = QStringLiteral("%1").arg(kAddress[row], 2, 16, QLatin1Char('0')).toUpper();
                EXPECT_EQ(common().controlText(id::CommandEcho),
                          QStringLiteral("1B 73 51 44 A7 C5 %1 00 %2").arg(QString::fromUtf8(v.shown), address));
                EXPECT_EQ(common().controlText(id::WriteValue), QString::fromUtf8(v.typed)) << "the field keeps what was typed";
                // The printer stored the value with a zero high byte, so the whole word equals it.
                EXPECT_EQ(printer.word(kAddress[row]), v.value) << "the printer's word, high byte 00";
            }
        }
    }
}

// The value goes in lower case, the address in upper case: 7 to row 5 becomes ... 07 00 4E. Read
// texts are upper case throughout.
TEST(CommonSettingTexts, CommandTextsFollowTheTemplates)
{
    EXPECT_EQ(writeCommandText(0, 110), "1B 73 51 44 A7 C5 6e 00 02");
    EXPECT_EQ(writeCommandText(5, 7), "1B 73 51 44 A7 C5 07 00 4E");
    EXPECT_EQ(readCommandText(0x82), "1B 6A 82");
    EXPECT_EQ(readCommandText(0xCE), "1B 6A CE");
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(commonSettings()[std::size_t(row)].readHelp, kReadHelp[row]);
        EXPECT_EQ(commonSettings()[std::size_t(row)].writeHelp, kWriteHelp[row]);
    }
    EXPECT_EQ(commonSettings()[4].listText, "打印右边距 ") << "the right margin's row ends in a blank";
}

// --- On the fake device: failures and the page's own states --------------

class CommonSettingsOnFake : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // Set before openPort() so the device opened uses the scaled clock.
        opener->clock = &fastClock;
        openPort();
        // The last opened device and the opener's printer; clearing the written bytes drops the
        // probe, so written() holds only what a test sends.
        device = opener->last();
        fake = opener->printer();
        device->clearWritten();
    }
    port::ScaledClock fastClock{1000.0}; // 2 s reply windows pass in 2 ms
    std::shared_ptr<port::testing::FakeDevice> device;
    std::shared_ptr<FakePrinter> fake;
};

// The first read fills the field with 6E; then the printer stops answering and the second read
// must fail without touching the field.
TEST_F(CommonSettingsOnFake, ReadFailuresShowTheMessageAndKeepTheFields)
{
    PageDriver page{common()};
    page.clickRadio(id::ReadModeRadio);
    page.click(id::ReadButton); // density, KT20: 6E
    ASSERT_EQ(common().controlText(id::ReadValue), QStringLiteral("6E"));
    fake->answering = false;
    dialogs.messages.clear();
    page.click(id::ReadButton);
    EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("通讯错误!请检查串口配置!")});
    EXPECT_EQ(common().controlText(id::ReadValue), QStringLiteral("6E"));
    // The echo still shows the command sent, row 0 with no 0x80 added for the model in use.
    EXPECT_EQ(common().controlText(id::CommandEcho), QStringLiteral("1B 6A 02"));
}

TEST_F(CommonSettingsOnFake, StaleAndPartialRepliesNeverShowAWrongValue)
{
    PageDriver page{common()};
    page.clickRadio(id::ReadModeRadio);
    // Bytes left over from earlier traffic are not the reply.
    const std::uint8_t stale[] = {0x99, 0x98, 0x97};
    // Three bytes queued before the read are not taken as the answer: the field shows 6E, not 99.
    device->feedInput(stale);
    page.click(id::ReadButton);
    EXPECT_EQ(common().controlText(id::ReadValue), QStringLiteral("6E"));
    // Only the low byte comes: it is shown.
    fake->replyBytes = 1;
    page.chooseRow(5);
    page.click(id::ReadButton);
    EXPECT_EQ(common().controlText(id::ReadValue), QStringLiteral("07"));
    EXPECT_TRUE(dialogs.messages.isEmpty());
}

TEST_F(CommonSettingsOnFake, FailedWriteIsReportedAndTheCommandStillShown)
{
    PageDriver page{common()};
    page.clickRadio(id::WriteModeRadio);
    // Only the next write fails, the first write of the nine-byte command.
    device->failNextWrites(1);
    common().setControlText(id::WriteValue, QStringLiteral("110"));
    page.click(id::WriteButton);
    EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("写入数据错误!")});
    EXPECT_EQ(common().controlText(id::CommandEcho), QStringLiteral("1B 73 51 44 A7 C5 6e 00 02"));
    EXPECT_TRUE(device->written().empty()) << "nothing after the broken header";
}

TEST_F(CommonSettingsOnFake, ADensityThatMayDamageTheHeadIsWrittenOnlyWhenConfirmed)
{
    PageDriver page{common()};
    page.clickRadio(id::WriteModeRadio);
    // Per case: row, typed value, whether the page must ask, the answer queued, and whether bytes
    // must be sent. 129 goes without a question; 130 and above are asked about on the density row
    // only.
    const struct {
        int row;
        const char *value;
        bool asked;
        bool answer;
        bool written;
    } cases[] = {
        {0, "129", false, true, true}, {0, "130", true, false, false}, {0, "200", true, false, false},
        {0, "200", true, true, true},  {5, "200", false, true, true}, // the left margin is no density
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.value) + " on row " + std::to_string(c.row));
        page.chooseRow(c.row);
        device->clearWritten();
        dialogs.messages.clear();
        dialogs.questions.clear();
        // One answer queued per case, taken by the question if the page asks.
        dialogs.answers = {c.answer};
        common().setControlText(id::WriteValue, QString::fromUtf8(c.value));
        page.click(id::WriteButton);
        if (c.asked) {
            ASSERT_EQ(dialogs.questions.size(), 1);
            EXPECT_TRUE(dialogs.questions[0].contains(QString::fromUtf8(c.value)));
            // The page's own warning, word for word.
            EXPECT_TRUE(dialogs.questions[0].contains(QStringLiteral("注意：设定浓度值应小于130，浓度过高可能损坏打印头。")));
        } else {
            EXPECT_TRUE(dialogs.questions.isEmpty());
        }
        // Bytes are sent exactly when the case expects a write, and the success message comes only
        // then: refusing the question leaves no message at all.
        EXPECT_EQ(!device->written().empty(), c.written) << "nothing sent before 是";
        EXPECT_EQ(dialogs.messages.isEmpty(), !c.written);
    }
}

TEST_F(CommonSettingsOnFake, WriteValueMustBeADecimalFrom0To255)
{
    PageDriver page{common()};
    page.clickRadio(id::WriteModeRadio);
    const QString notANumber = QStringLiteral("请输入一个整数。");
    const QString outOfRange = QStringLiteral("请输入一个介于 0 和 255 之间的整数。");
    // A number outside 0 to 255 gets the range message, while 99999999999, far beyond it, gets the
    // integer message, as do an empty field, full-width digits, an exponent, a 0x prefix and an
    // inner blank.
    const struct {
        const char *typed;
        const QString &message;
    } cases[] = {{"256", outOfRange}, {"-1", outOfRange}, {"99999999999", notANumber}, {"", notANumber},
                 {"abc", notANumber}, {"１２", notANumber}, {"1e2", notANumber}, {"0x10", notANumber},
                 {"12 3", notANumber}};
    for (const auto &c : cases) {
        dialogs.messages.clear();
        common().setControlText(id::WriteValue, QString::fromUtf8(c.typed));
        page.click(id::WriteButton);
        EXPECT_EQ(dialogs.messages, QStringList{c.message}) << c.typed;
        // Nothing reaches the device for any refused value.
        EXPECT_TRUE(device->written().empty()) << c.typed;
    }
}

TEST_F(CommonSettingsOnFake, ModesNeedAnOpenPortAndSetTheirControls)
{
    PageDriver page{common()};
    // Read mode empties the command, help and write fields.
    common().setControlText(id::CommandEcho, QStringLiteral("x"));
    common().setControlText(id::Help, QStringLiteral("x"));
    page.clickRadio(id::ReadModeRadio);
    EXPECT_TRUE(common().controlText(id::CommandEcho).isEmpty());
    EXPECT_TRUE(common().controlText(id::Help).isEmpty());
    EXPECT_TRUE(common().isControlEnabled(id::ReadButton));
    EXPECT_TRUE(common().isControlEnabled(id::SettingList));
    EXPECT_FALSE(common().isControlEnabled(id::WriteButton));
    EXPECT_FALSE(common().isControlEnabled(id::WriteValue));
    // In read mode a new setting shows no help until it is read.
    page.chooseRow(2);
    EXPECT_TRUE(common().controlText(id::Help).isEmpty());

    // Write mode shows the help of the row already chosen, row 2, without a read.
    page.clickRadio(id::WriteModeRadio);
    EXPECT_EQ(common().controlText(id::Help).toStdString(), kWriteHelp[2]);
    EXPECT_FALSE(common().isControlEnabled(id::ReadButton));
    EXPECT_TRUE(common().isControlEnabled(id::WriteValue));
    page.chooseRow(4);
    EXPECT_EQ(common().controlText(id::Help).toStdString(), kWriteHelp[4]);

    // With the port closed neither mode can be chosen.
    window->ClosePort();
    dialogs.messages.clear();
    // Help is filled before the refused click to show that nothing is emptied.
    common().setControlText(id::Help, QStringLiteral("kept"));
    page.clickRadio(id::WriteModeRadio);
    EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("请打开端口!")});
    EXPECT_FALSE(common().isChecked(id::ReadModeRadio));
    EXPECT_FALSE(common().isChecked(id::WriteModeRadio));
    EXPECT_EQ(common().controlText(id::Help), QStringLiteral("kept")) << "write mode empties nothing then";
    // The read radio, refused as well and left unchecked, still empties the help field, unlike the
    // write radio.
    page.clickRadio(id::ReadModeRadio);
    EXPECT_TRUE(common().controlText(id::Help).isEmpty());
    EXPECT_FALSE(common().isChecked(id::ReadModeRadio));
}

} // namespace
} // namespace posmaint::testing
