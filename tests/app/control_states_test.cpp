// Which control is enabled, checked, selected or emptied after each event
// that changes the port choice, the port or the model: one table, every row
// and every column, controls found by window and id.

#include "support/window_fixture.h"

#include <QAbstractButton>
#include <QComboBox>

#include <functional>
#include <map>
#include <optional>

namespace posmaint::testing {
namespace {

namespace id = res::id;

// Which window holds a row's control; windowOf maps each value to the fixture's window or the
// status page.
enum class Win { Main, Common, Map, Data, Status };
enum class Col { Start, Serial, Parallel, Opened, Closed, Model, PortList };

// One cell: what the event leaves; an unset field means "unchanged".
struct Cell {
    // Each field is judged only when set; otherwise expectCell compares with the value snapshotted
    // just before the event.
    std::optional<bool> enabled;
    // Judged only for combo boxes: the current index, -1 when nothing is selected.
    std::optional<int> row;
    // Judged only for controls that are QAbstractButtons.
    std::optional<bool> checked;
    // Judged for every control that is neither a combo box nor a button, read through controlText.
    std::optional<QString> text;
};

// All fields unset: the control must keep whatever scramble or the earlier step left in it.
constexpr Cell kSame{};
Cell on() { return {true, {}, {}, {}}; }
Cell off() { return {false, {}, {}, {}}; }
Cell onRow(int r) { return {true, r, {}, {}}; }
Cell offRow(int r) { return {false, r, {}, {}}; }
Cell text(const char *t) { return {{}, {}, {}, QString::fromUtf8(t)}; }
Cell emptied() { return text(""); }
Cell unchecked() { return {{}, {}, false, {}}; }
Cell checked() { return {{}, {}, true, {}}; }
// Lays the set fields of b over a, b winning where both are set: with(off(), emptied()) means
// disabled and emptied.
Cell with(Cell a, const Cell &b)
{
    if (b.enabled) a.enabled = b.enabled;
    if (b.row) a.row = b.row;
    if (b.checked) a.checked = b.checked;
    if (b.text) a.text = b.text;
    return a;
}

// One control across every event: its window, its id, a name for failure traces, and the expected
// cell for each column.
struct Row {
    Win win;
    int id;
    const char *name;
    // Start, Serial, Parallel, Opened, Closed, PortList; Model is below.
    Cell start, serial, parallel, opened, closed, portList;
    // The model column depends on the model row chosen, so it is a function; the default leaves
    // the control as it was for every row, -1 included.
    std::function<Cell(int model)> model = [](int) { return kSame; };
};

const char *const kStatusEmpty = " 端口状态:  ";
const char *const kSizeEmpty = " 文件大小： ";

// Built anew on each call; checkColumn walks it three times and pairs snapshots with rows by
// position, so the order must not depend on anything but this list.
std::vector<Row> stateTable()
{
    const Cell S = kSame;
    // Cells follow Row's order start, serial, parallel, opened, closed, portList, then an optional
    // model function: for 1013 cut, model 1 gives on(), models 0, 2 and 3 give off(), and -1 gives
    // kSame.
    std::vector<Row> rows = {
        {Win::Main, id::SerialPortList, "1000 serial-port list", onRow(0), on(), offRow(0), S, S, S},
        {Win::Main, id::BaudList, "1001 baud", onRow(1), on(), off(), S, S, S},
        {Win::Main, id::DataBitsList, "1002 data bits", onRow(1), on(), off(), S, S, S},
        {Win::Main, id::StopBitsList, "1003 stop bits", onRow(0), on(), off(), S, S, S},
        {Win::Main, id::ParityList, "1004 parity", onRow(0), on(), off(), S, S, S},
        {Win::Main, id::FlowControlList, "1005 flow control", onRow(0), on(), off(), S, S, S},
        {Win::Main, id::ParallelPortList, "1009 parallel list", offRow(0), offRow(0), on(), S, S, S},
        {Win::Main, id::SerialRadio, "1006 serial radio", checked(), checked(), unchecked(), S, S, S},
        {Win::Main, id::ParallelRadio, "1007 parallel radio", unchecked(), unchecked(), checked(), S, S, S},
        {Win::Main, id::ModelList, "1037 model list", offRow(1), off(), off(), on(), off(), S},
        {Win::Main, id::OpenPort, "1010 open port", on(), S, S, S, S, S},
        {Win::Main, id::ClosePort, "1011 close port", off(), off(), off(), on(), off(), S},
        {Win::Main, id::Feed, "1012 feed", off(), off(), off(), on(), off(), S},
        {Win::Main, id::Cut, "1013 cut", off(), off(), off(), on(), off(), S,
         [](int r) { return r < 0 ? kSame : (r == 1 ? on() : off()); }},
        {Win::Main, id::SelfTest, "1014 self-test", off(), off(), off(), on(), off(), S},
        {Win::Main, id::PortStatusPane, "pane 1022", text(" 端口状态： "), text(kStatusEmpty), text(kStatusEmpty),
         text(" 端口状态： 打开串口成功!"), text(" 端口状态： 关闭端口成功!"), text(kStatusEmpty)},
        {Win::Main, id::FileSizePane, "pane 1023", text(kSizeEmpty), text(kSizeEmpty), text(kSizeEmpty), S,
         text(kSizeEmpty), text(kSizeEmpty)},
        {Win::Common, id::SettingList, "1026 setting list", offRow(0), off(), off(), S, off(), S},
        {Win::Common, id::ReadModeRadio, "1027 read radio", with(on(), unchecked()), with(on(), unchecked()),
         with(off(), unchecked()), S, unchecked(), S},
        {Win::Common, id::WriteModeRadio, "1028 write radio", with(on(), unchecked()), unchecked(), unchecked(), S,
         unchecked(), S},
        {Win::Common, id::ReadValue, "1029 read value", emptied(), S, emptied(), S, emptied(), S},
        {Win::Common, id::WriteValue, "1030 write value", with(off(), emptied()), with(off(), emptied()), emptied(),
         S, with(off(), emptied()), S},
        {Win::Common, id::ReadButton, "1031 read button", off(), S, off(), S, off(), S},
        {Win::Common, id::WriteButton, "1032 write button", off(), off(), off(), S, off(), S},
        {Win::Common, id::CommandEcho, "1033 command", emptied(), emptied(), emptied(), S, emptied(), S},
        {Win::Common, id::Hint, "1034 hint",
         text("读出数据为十六进制数，写入数据请输入十进制数，并口只能写入数据。"), S, S, S, S, S},
        {Win::Common, id::Help, "1035 help", emptied(), emptied(), emptied(), S, emptied(), S},
        {Win::Map, id::ReadAll, "1036 read all", on(), on(), off(), on(), off(), S},
        {Win::Map, id::MapRead, "1043 single read", on(), on(), off(), S, S, S},
        {Win::Map, id::MapWrite, "1040 single write", on(), S, S, S, S, S},
        // The editor's pages and the loaded file are the technician's work:
        // choosing or closing a port keeps them.
        {Win::Data, id::Editor, "1016 data editor", emptied(), S, S, S, S, S},
        {Win::Data, id::FilePath, "1017 file path", emptied(), S, S, S, S, emptied(),
         [](int) { return emptied(); }},
        {Win::Data, id::OpenBootLoader, "1020 boot loader", on(), S, S, S, S, S,
         [](int r) { return r < 0 ? kSame : (r == 0 ? off() : on()); }},
        {Win::Data, id::OpenMonitor, "1025 monitor", on(), S, S, S, S, S,
         [](int r) { return r < 0 ? kSame : (r == 0 ? off() : on()); }},
        {Win::Data, id::Download, "1021 download", off(), off(), off(), S, off(), S, [](int) { return off(); }},
        // What talks to the printer is there exactly while the port is open,
        // as the quick commands are; the refresh stops with the port.
        {Win::Status, id::QueryStatus, "1061 query status", off(), off(), off(), on(), off(), S},
        {Win::Status, id::AutoRefresh, "1062 auto refresh", with(off(), unchecked()), with(off(), unchecked()),
         with(off(), unchecked()), on(), with(off(), unchecked()), S},
        {Win::Status, id::Backup, "1068 backup", off(), off(), off(), on(), off(), S},
        {Win::Status, id::Compare, "1069 compare", off(), off(), off(), on(), off(), S},
        {Win::Status, id::Restore, "1070 restore", off(), off(), off(), on(), off(), S},
        // The log is kept whether a port is open or not.
        {Win::Status, id::ClearLog, "1064 clear log", on(), S, S, S, S, S},
        {Win::Status, id::ExportLog, "1065 export log", on(), S, S, S, S, S},
    };
    return rows;
}

// What a control shows at one moment; snapshot fills every field, whichever of them the control
// really has.
struct Snapshot {
    bool enabled = false;
    int row = -1;
    bool checked = false;
    QString text;
};

class ControlStates : public WindowTest {
protected:
    // Maps a row's window to the fixture's window or page object.
    ui::DialogWindow &windowOf(Win win)
    {
        switch (win) {
        case Win::Main: return main();
        case Win::Common: return common();
        case Win::Map: return map();
        case Win::Data: return data();
        case Win::Status: return *theStatusLogPage;
        }
        // Reached only for a value outside the enum; keeps every path returning a window.
        return main();
    }

    // Reads all four properties of any control; expectCell chooses which one counts by the
    // control's type.
    Snapshot snapshot(const Row &row)
    {
        ui::DialogWindow &w = windowOf(row.win);
        return {w.isControlEnabled(row.id), w.currentRow(row.id), w.isChecked(row.id), w.controlText(row.id)};
    }

    // Puts every control of the table into a state no handler sets, so that
    // "unchanged" can be told from "set": all enabled or all disabled, texts
    // and list rows that stand out. The radio buttons keep their choice.
    void scramble(bool enabled)
    {
        for (const Row &row : stateTable()) {
            ui::DialogWindow &w = windowOf(row.win);
            // Skipped so that scrambling never switches between serial and parallel before the
            // event.
            if (row.id == id::SerialRadio || row.id == id::ParallelRadio)
                continue;
            // The same value for every control, so an expected enabled state is met only if the
            // event sets it or it already matched.
            w.enableControl(row.id, enabled);
            if (auto *combo = w.control<QComboBox>(row.id)) {
                // The last item, since handlers set rows such as 0 or 1: a list of three items
                // lands on index 2.
                combo->setCurrentIndex(combo->count() - 1);
            } else if (row.id == id::ReadModeRadio || row.id == id::WriteModeRadio) {
                // Write checked and read not, the opposite of what most cells ask of the write
                // radio, so leaving it unchanged shows.
                w.setChecked(row.id, row.id == id::WriteModeRadio);
            } else if (!w.control<QAbstractButton>(row.id)) {
                // A text no handler writes, so a kSame text is judged against it and any written
                // text stands out.
                w.setControlText(row.id, QStringLiteral("before"));
            }
        }
    }

    // Enabled is always judged; then one more property by type: combo box → row, button → checked,
    // anything else → text, each taken from the cell or else from before.
    void expectCell(const Row &row, const Cell &cell, const Snapshot &before, const std::string &context)
    {
        const Snapshot after = snapshot(row);
        SCOPED_TRACE(context + ", control " + row.name);
        EXPECT_EQ(after.enabled, cell.enabled.value_or(before.enabled)) << "enabled";
        if (windowOf(row.win).control<QComboBox>(row.id)) {
            EXPECT_EQ(after.row, cell.row.value_or(before.row)) << "row";
        } else if (windowOf(row.win).control<QAbstractButton>(row.id)) {
            EXPECT_EQ(after.checked, cell.checked.value_or(before.checked)) << "checked";
        } else {
            EXPECT_EQ(after.text.toStdString(), cell.text.value_or(before.text).toStdString()) << "text";
        }
    }

    // prepare: reach the state the event needs; select: what the user
    // changes before the notification (a list row), not judged; event: the
    // notification itself.
    void checkColumn(const std::string &name, const std::function<void()> &prepare,
                     const std::function<void()> &select, const std::function<void()> &event,
                     const std::function<Cell(const Row &)> &expected)
    {
        // Runs the column twice, from all enabled and from all disabled, so a handler that forgets
        // to set a control fails in one of the two runs.
        for (bool enabled : {true, false}) {
            // prepare comes before scramble, so a state it reaches, such as an open port, stays
            // while the controls are scrambled over it.
            prepare();
            scramble(enabled);
            // select comes after scramble, which would otherwise move the list to its last item
            // again, and before the snapshot, so the row it sets counts as "before".
            select();
            std::vector<Snapshot> before;
            for (const Row &row : stateTable())
                before.push_back(snapshot(row));
            event();
            std::size_t i = 0;
            // Same table order as the snapshot loop, so before[i] belongs to this row.
            for (const Row &row : stateTable())
                expectCell(row, expected(row), before[i++],
                           name + (enabled ? " (from all enabled)" : " (from all disabled)"));
        }
    }

    // Enables the button first because scramble may have disabled it and a disabled button ignores
    // click(); settle lets the handlers finish before anything is judged. Only main-window buttons
    // are reached.
    void click(int controlId)
    {
        auto *button = main().control<QAbstractButton>(controlId);
        button->setEnabled(true);
        button->click();
        settle();
    }
};

// Only the start column, with no scramble: every set field must match the freshly built window,
// and unset ones are not looked at.
TEST_F(ControlStates, StartValues)
{
    for (const Row &row : stateTable()) {
        const Snapshot now = snapshot(row);
        SCOPED_TRACE(std::string("start, control ") + row.name);
        if (row.start.enabled) {
            EXPECT_EQ(now.enabled, *row.start.enabled);
        }
        if (row.start.row) {
            EXPECT_EQ(now.row, *row.start.row);
        }
        if (row.start.checked) {
            EXPECT_EQ(now.checked, *row.start.checked);
        }
        if (row.start.text) {
            EXPECT_EQ(now.text.toStdString(), row.start.text->toStdString());
        }
    }
}

TEST_F(ControlStates, SerialChosen)
{
    checkColumn("serial chosen", [] {}, [] {}, [&] { click(id::SerialRadio); },
                [](const Row &row) { return row.serial; });
}

TEST_F(ControlStates, ParallelChosen)
{
    checkColumn("parallel chosen", [] {}, [] {}, [&] { click(id::ParallelRadio); },
                [](const Row &row) { return row.parallel; });
}

TEST_F(ControlStates, PortOpened)
{
    checkColumn("port opened", [] {}, [] {}, [&] { openPort(); }, [](const Row &row) { return row.opened; });
}

TEST_F(ControlStates, PortClosed)
{
    // The port opens in prepare, before scrambling, so the event judged is the close alone.
    checkColumn("port closed", [&] { openPort(); }, [] {}, [&] { window->ClosePort(); },
                [](const Row &row) { return row.closed; });
}

TEST_F(ControlStates, PortListChanged)
{
    // Both lists share the port-list column: a change to either must leave the same cells.
    for (int list : {id::SerialPortList, id::ParallelPortList}) {
        auto *combo = main().control<QComboBox>(list);
        // setCurrentIndex does not emit activated, which Qt sends only for a user's choice, so the
        // signal is emitted by hand after the row is selected.
        checkColumn("port list " + std::to_string(list) + " changed", [] {},
                    [&] { combo->setCurrentIndex(1); }, [&] { Q_EMIT combo->activated(1); },
                    [](const Row &row) { return row.portList; });
    }
}

TEST_F(ControlStates, ModelChangedForEveryRowAndNoRow)
{
    // Rows 0 to 3 and -1 for no selection; each row's model function gives its cell, so 1020 boot
    // loader, for one, is disabled only for model 0.
    for (int model : {0, 1, 2, 3, -1}) {
        auto *combo = main().control<QComboBox>(id::ModelList);
        checkColumn("model " + std::to_string(model), [] {}, [&] { combo->setCurrentIndex(model); },
                    [&] { Q_EMIT combo->activated(model); },
                    [model](const Row &row) { return row.model(model); });
    }
}

} // namespace
} // namespace posmaint::testing
