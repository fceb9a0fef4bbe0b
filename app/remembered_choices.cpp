/*
 * Keeps key–value choices in an INI file through QSettings or, when the path is empty, in an
 * in-memory map. Every typed reader goes through value(), which gives nullopt for an absent key,
 * so callers fall back to their start values.
 */
#include "app/remembered_choices.h"

#include <QDir>

namespace posmaint {

RememberedChoices::RememberedChoices(const QString &path)
{
    if (!path.isEmpty())
        m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
}

QString RememberedChoices::defaultPath()
{
    // Only an absolute XDG_CONFIG_HOME is used; an unset or relative value falls back to
    // ~/.config.
    const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
    const QString config = xdg.startsWith('/') ? QString::fromLocal8Bit(xdg) : QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/posmaint/posmaint.conf");
}

std::optional<QVariant> RememberedChoices::value(const QString &key) const
{
    if (!m_settings)
        return m_memory.contains(key) ? std::optional<QVariant>(m_memory.value(key)) : std::nullopt;
    // Checked first so that a missing key gives nullopt rather than a default QVariant.
    if (!m_settings->contains(key))
        return std::nullopt;
    return m_settings->value(key);
}

std::optional<int> RememberedChoices::row(const QString &key) const
{
    const std::optional<QVariant> kept = value(key);
    if (!kept)
        return std::nullopt;
    bool ok = false;
    // A kept value that is not a whole number, such as "abc", reads as absent instead of as row 0.
    const int value = kept->toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<QString> RememberedChoices::text(const QString &key) const
{
    const std::optional<QVariant> kept = value(key);
    return kept ? std::optional<QString>(kept->toString()) : std::nullopt;
}

QStringList RememberedChoices::texts(const QString &key) const
{
    const std::optional<QVariant> kept = value(key);
    return kept ? kept->toStringList() : QStringList();
}

void RememberedChoices::set(const QString &key, const QVariant &value)
{
    if (!m_settings) {
        m_memory.insert(key, value);
        return;
    }
    m_settings->setValue(key, value);
    m_settings->sync(); // kept even if the tool does not end normally
}

} // namespace posmaint
