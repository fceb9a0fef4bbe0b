// The port lists' added rows: detected devices and recent addresses after
// the fixed names, and the technician's choice kept through every refill.

#include "app/port_lists.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QSignalSpy>

namespace posmaint {
namespace {

std::vector<PortListEntry> adapters(std::initializer_list<const char *> paths)
{
    std::vector<PortListEntry> entries;
    for (const char *path : paths)
        entries.push_back({QString::fromLatin1(path) + QStringLiteral("  FTDI FT232R USB UART"), QString::fromLatin1(path), {}});
    return entries;
}

class PortLists : public ::testing::Test {
protected:
    void SetUp() override
    {
        list.setEditable(true);
        list.addItems({"COM1", "COM2", "COM3"});
        list.setCurrentIndex(0);
    }
    QComboBox list;
};

TEST_F(PortLists, AddedRowsFollowTheFixedNamesAndOpenTheirTargets)
{
    refillPortList(&list, 3, adapters({"/dev/ttyUSB0", "/dev/ttyACM0"}), {{"192.168.1.50:9100", "192.168.1.50:9100", {}}});
    ASSERT_EQ(list.count(), 3 + 1 + 2 + 1 + 1);
    EXPECT_EQ(list.itemText(0), QStringLiteral("COM1"));
    EXPECT_EQ(list.itemText(4), QStringLiteral("/dev/ttyUSB0  FTDI FT232R USB UART"));
    EXPECT_EQ(chosenTarget(&list), QStringLiteral("COM1"));
    list.setCurrentIndex(5);
    EXPECT_EQ(chosenTarget(&list), QStringLiteral("/dev/ttyACM0"));
    list.setCurrentIndex(7);
    EXPECT_EQ(chosenTarget(&list), QStringLiteral("192.168.1.50:9100"));
    list.setEditText(QStringLiteral("  printer-7:9100 "));
    EXPECT_EQ(chosenTarget(&list), QStringLiteral("printer-7:9100")) << "typed text is opened as typed";
}

TEST_F(PortLists, TheChoiceStaysThroughRefills)
{
    QSignalSpy activated(&list, &QComboBox::activated);
    const struct {
        const char *name;
        std::function<void()> choose;
        std::vector<PortListEntry> after;
        QString shown;
        QString opens;
    } cases[] = {
        {"a fixed name", [&] { list.setCurrentIndex(1); }, adapters({"/dev/ttyUSB1"}), "COM2", "COM2"},
        {"a device that is still there, moved down", [&] { list.setCurrentIndex(4); },
         adapters({"/dev/ttyACM0", "/dev/ttyUSB0"}), "/dev/ttyUSB0  FTDI FT232R USB UART", "/dev/ttyUSB0"},
        {"a device that went away", [&] { list.setCurrentIndex(4); }, adapters({"/dev/ttyACM0"}), "/dev/ttyUSB0",
         "/dev/ttyUSB0"},
        {"typed text", [&] { list.setEditText(QStringLiteral("/dev/ttyS9")); }, {}, "/dev/ttyS9", "/dev/ttyS9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        refillPortList(&list, 3, adapters({"/dev/ttyUSB0"}));
        c.choose();
        refillPortList(&list, 3, c.after);
        EXPECT_EQ(list.currentText(), c.shown);
        EXPECT_EQ(chosenTarget(&list), c.opens);
    }
    EXPECT_EQ(activated.count(), 0) << "a refill is not a choice";

    // A list that takes no typing falls back to its first name.
    QComboBox parallel;
    parallel.addItems({"LPT1", "LPT2", "LPT3"});
    refillPortList(&parallel, 3, adapters({"/dev/usb/lp0"}));
    parallel.setCurrentIndex(4);
    refillPortList(&parallel, 3, {});
    EXPECT_EQ(parallel.count(), 3) << "no separator without rows after it";
    EXPECT_EQ(parallel.currentText(), QStringLiteral("LPT1"));
}

TEST(RecentAddresses, NewestFirstWithoutRepeatsAndAtMostEight)
{
    QStringList recent;
    for (int i = 1; i <= 10; ++i)
        recent = withRecent(recent, QStringLiteral("10.0.0.%1").arg(i));
    ASSERT_EQ(recent.size(), 8);
    EXPECT_EQ(recent.front(), QStringLiteral("10.0.0.10"));
    EXPECT_EQ(recent.back(), QStringLiteral("10.0.0.3"));
    recent = withRecent(recent, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(recent.front(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(recent.count(QStringLiteral("10.0.0.5")), 1);
    EXPECT_EQ(recent.size(), 8);
}

} // namespace
} // namespace posmaint
