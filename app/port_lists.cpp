/*
 * Rebuilds a combo box's rows after its fixed names and reads back what the chosen row opens.
 * refillPortList saves the current row, typed text and the added row's target before it removes
 * rows. It then appends the detected entries and the recent entries, each group behind its own
 * separator, and restores the choice. chosenTarget maps the shown row back to its stored target,
 * and withRecent keeps the newest-first list that can feed the recent group.
 */
#include "app/port_lists.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QSignalBlocker>

namespace posmaint {

namespace {

void addEntries(QComboBox *list, const std::vector<PortListEntry> &entries)
{
    if (entries.empty())
        return;
    // The separator is itself a row, so each entry's index is count() - 1 after it is added; an
    // empty group adds no separator.
    list->insertSeparator(list->count());
    for (const PortListEntry &entry : entries) {
        list->addItem(entry.text, entry.target);
        list->setItemData(list->count() - 1, entry.toolTip, Qt::ToolTipRole);
    }
}

} // namespace

void refillPortList(QComboBox *list, int fixedRows, const std::vector<PortListEntry> &detected,
                    const std::vector<PortListEntry> &recent)
{
    const int row = list->currentIndex();
    const QString typed = list->isEditable() ? list->currentText() : QString();
    const bool typedOwn = list->isEditable() && (row < 0 || list->itemText(row) != typed);
    const QString target = row >= fixedRows ? list->itemData(row).toString() : QString();

    // Removing and re-adding rows would otherwise emit index-change signals.
    const QSignalBlocker quiet(list);
    while (list->count() > fixedRows)
        list->removeItem(list->count() - 1);
    addEntries(list, detected);
    addEntries(list, recent);

    if (typedOwn) {
        list->setEditText(typed);
    } else if (row >= 0 && row < fixedRows) {
        list->setCurrentIndex(row);
    } else if (row >= fixedRows) {
        // An added row may now sit at another index, so it is found by its stored target rather
        // than by row.
        const int again = list->findData(target);
        if (again >= 0)
            list->setCurrentIndex(again);
        else if (list->isEditable())
            list->setEditText(target); // the device that went away, by its path: opening it says so
        else
            list->setCurrentIndex(0);
    }
    // The rows are longer than the list is wide: the drop-down shows them whole.
    list->view()->setMinimumWidth(list->view()->sizeHintForColumn(0) + 24);
}

QString chosenTarget(const QComboBox *list)
{
    const int row = list->currentIndex();
    const QString text = list->currentText().trimmed();
    // A row's data applies only while the edit text still equals that row's text; typed text is
    // returned trimmed.
    if (row >= 0 && list->itemText(row) == list->currentText()) {
        const QString target = list->itemData(row).toString();
        if (!target.isEmpty())
            return target;
    }
    return text;
}

QStringList withRecent(QStringList recent, const QString &used, int keep)
{
    // Removing first, then prepending, moves a repeat to the front: [a,b,c] with b gives [b,a,c].
    recent.removeAll(used);
    recent.prepend(used);
    while (recent.size() > keep)
        recent.removeLast();
    return recent;
}

} // namespace posmaint
