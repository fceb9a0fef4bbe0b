#pragma once

// The choices a technician made last (port, line settings, model, the folder
// of each file kind), kept in posmaint.conf beside the device folder and
// offered again at the next start. Nothing here is needed: a missing or
// unreadable file means the tool's start values.

#include <QSettings>
#include <QStringList>
#include <QString>

#include <memory>
#include <optional>

namespace posmaint {

class RememberedChoices {
public:
    // `path` empty: kept in memory only, for this window (tests).
    explicit RememberedChoices(const QString &path);
    // $XDG_CONFIG_HOME/posmaint/posmaint.conf, or ~/.config/posmaint/….
    static QString defaultPath();

    std::optional<int> row(const QString &key) const;
    std::optional<QString> text(const QString &key) const;
    QStringList texts(const QString &key) const; // a list set as one value
    void set(const QString &key, const QVariant &value);

private:
    std::optional<QVariant> value(const QString &key) const;

    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_memory; // without a file
};

} // namespace posmaint
