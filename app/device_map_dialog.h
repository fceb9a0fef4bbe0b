#pragma once

// The device mapping dialog: for each of COM1…COM8 and LPT1…LPT3, the device
// it leads to, chosen from the detected ones (or its conventional device).
// 确定 writes the device folder's links that changed, exactly as a
// technician would with `ln -sf`; 取消 writes nothing.

#include "platform/port/port.h"
#include "platform/ui/dialog_window.h"

#include <QString>

#include <string>
#include <vector>

namespace posmaint {

namespace ui {
class DialogService;
}

// A device offered for the port names of its kind.
struct MapCandidate {
    std::string target; // what the link will point to: the stable name where there is one
    QString text;       // what a technician recognises: path, maker, product
    bool printer = false; // offered to LPT1…LPT3; serial devices to COM1…COM8
};

class DeviceMapDialog : public ui::DialogWindow {
    Q_OBJECT
public:
    DeviceMapDialog(QWidget *parent, port::DeviceNamespace names, const std::vector<MapCandidate> &candidates,
                    ui::DialogService &dialogs);

    static constexpr int kNames = 11;
    static const char *portName(int row); // "COM1" … "LPT3"

    // Writes the links whose choice changed. A link that cannot be written is
    // said, and the dialog stays open; true when all were written.
    bool apply();

private:
    port::DeviceNamespace m_names;
    ui::DialogService &m_dialogs;
    std::vector<std::string> m_current; // per row: the link's target when the dialog opened
};

} // namespace posmaint
