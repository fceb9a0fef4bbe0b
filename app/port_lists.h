#pragma once

// The window's port lists past their fixed names: COM1…COM8 (LPT1…LPT3) stay
// first and in order; after a separator come the devices detected now, and,
// on the serial side, after another the network addresses used last. Each
// added row carries what it opens as its data; the fixed rows have none.

#include <QString>
#include <QStringList>

#include <vector>

class QComboBox;

namespace posmaint {

struct PortListEntry {
    QString text;   // what a technician recognises
    QString target; // what opening the row opens: a device path or an address
    QString toolTip;
};

// Refills `list` after its first `fixedRows` rows. The technician's choice
// stays: a fixed row stays chosen, an added row is found again by its target
// (or, in an editable list, its target kept typed when it went away), and typed
// text is kept as typed. Emits no `activated`.
void refillPortList(QComboBox *list, int fixedRows, const std::vector<PortListEntry> &detected,
                    const std::vector<PortListEntry> &recent = {});

// What the chosen row of a list opens: its target for an added row, else
// its text (a fixed name, or what was typed).
QString chosenTarget(const QComboBox *list);

// Addresses used last, newest first, at most `keep`, without repeats.
QStringList withRecent(QStringList recent, const QString &used, int keep = 8);

} // namespace posmaint
