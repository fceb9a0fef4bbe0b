#include "app/device_map_dialog.h"

#include "link/texts.h"
#include "platform/port/device_map.h"
#include "platform/ui/dialogs.h"
#include "res/layouts.h"

#include <QComboBox>
#include <QPushButton>

#include <filesystem>
#include <system_error>

namespace posmaint {

namespace {

QString qs(const std::string &text) { return QString::fromStdString(text); }

bool present(const std::string &path)
{
    std::error_code error;
    return std::filesystem::exists(path, error); // follows links: a dangling one is absent
}

} // namespace

const char *DeviceMapDialog::portName(int row)
{
    static const char *const kPortNames[kNames] = {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6",
                                                   "COM7", "COM8", "LPT1", "LPT2", "LPT3"};
    return row >= 0 && row < kNames ? kPortNames[row] : "";
}

DeviceMapDialog::DeviceMapDialog(QWidget *parent, port::DeviceNamespace names,
                                 const std::vector<MapCandidate> &candidates, ui::DialogService &dialogs)
    : ui::DialogWindow(res::deviceMapLayout(), nullptr),
      m_names(std::move(names)),
      m_dialogs(dialogs)
{
    // A separate modal window over its parent, as the About box.
    setParent(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint);
    setModal(true);
    for (int row = 0; row < kNames; ++row) {
        const bool printer = row >= 8;
        auto *list = control<QComboBox>(res::id::MapFirstList + row);
        const std::string current = port::currentMapping(m_names, portName(row));
        m_current.push_back(current);
        list->addItem(ui::uiText(texts::kMapDefault).arg(qs(port::conventionalDevice(portName(row)))),
                      QString());
        bool offered = current.empty();
        for (const MapCandidate &candidate : candidates) {
            if (candidate.printer != printer)
                continue;
            list->addItem(candidate.text, qs(candidate.target));
            offered = offered || candidate.target == current;
        }
        // A link to something not detected now stays offered as it is.
        if (!offered) {
            QString text = ui::uiText(texts::kMapCurrent).arg(qs(current));
            if (!present(current))
                text += ui::uiText(texts::kDeviceAbsent);
            list->insertItem(1, text, qs(current));
        }
        list->setCurrentIndex(list->findData(qs(current)));
    }
    connect(control<QPushButton>(res::id::MapOk), &QPushButton::clicked, this, [this] {
        if (apply())
            accept();
    });
    connect(control<QPushButton>(res::id::MapCancel), &QPushButton::clicked, this, &QDialog::reject);
}

bool DeviceMapDialog::apply()
{
    for (int row = 0; row < kNames; ++row) {
        const std::string chosen = control<QComboBox>(res::id::MapFirstList + row)->currentData().toString().toStdString();
        if (chosen == m_current[std::size_t(row)])
            continue;
        if (port::writeMapping(m_names, portName(row), chosen) != port::PortError::None) {
            m_dialogs.showMessage(this, ui::uiText(texts::kMapWriteFailed)
                                            .arg(QString::fromLatin1(portName(row)), qs(m_names.devicesDir())));
            return false;
        }
        m_current[std::size_t(row)] = chosen;
    }
    return true;
}

} // namespace posmaint
