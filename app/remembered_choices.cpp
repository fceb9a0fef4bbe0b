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
    const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
    const QString config = xdg.startsWith('/') ? QString::fromLocal8Bit(xdg) : QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/posmaint/posmaint.conf");
}

std::optional<int> RememberedChoices::row(const QString &key) const
{
    if (!m_settings || !m_settings->contains(key))
        return std::nullopt;
    bool ok = false;
    const int value = m_settings->value(key).toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<QString> RememberedChoices::text(const QString &key) const
{
    if (!m_settings || !m_settings->contains(key))
        return std::nullopt;
    return m_settings->value(key).toString();
}

QStringList RememberedChoices::texts(const QString &key) const
{
    if (!m_settings || !m_settings->contains(key))
        return {};
    return m_settings->value(key).toStringList();
}

void RememberedChoices::set(const QString &key, const QVariant &value)
{
    if (!m_settings)
        return;
    m_settings->setValue(key, value);
    m_settings->sync(); // kept even if the tool does not end normally
}

} // namespace posmaint
