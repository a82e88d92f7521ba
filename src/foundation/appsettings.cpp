// The application settings store: a process-wide map in memory, loaded from and saved to QSettings.
#include "foundation/appsettings.h"

#include "foundation/log.h"

#include <QMap>
#include <QSettings>

namespace {

const char* const ORGANISATION = "Corvane";
const char* const APPLICATION = "Tavrin";

QMap<QString, QVariant>& _Map()
{
    static QMap<QString, QVariant> map;
    return map;
}

} // namespace

namespace AppSettings {

bool Load()
{
    QSettings store(QString::fromLatin1(ORGANISATION), QString::fromLatin1(APPLICATION));
    QMap<QString, QVariant>& map = _Map();
    const QStringList keys = store.allKeys();
    for (const QString& key : keys) {
        map.insert(key, store.value(key));
    }
    if (store.status() != QSettings::NoError) {
        LOG_WarnMsg(QStringLiteral("Could not read the application settings from %1").arg(store.fileName()));
        return false;
    }
    return true;
}

bool Save()
{
    QSettings store(QString::fromLatin1(ORGANISATION), QString::fromLatin1(APPLICATION));
    // The file is replaced as a whole through a temporary file; never written in place.
    store.setAtomicSyncRequired(true);
    store.clear();
    const QMap<QString, QVariant>& map = _Map();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        store.setValue(it.key(), it.value());
    }
    store.sync();
    if (store.status() != QSettings::NoError) {
        LOG_ErrorMsg(QStringLiteral("Could not write the application settings to %1").arg(store.fileName()));
        return false;
    }
    return true;
}

QString GetFilePath()
{
    return QSettings(QString::fromLatin1(ORGANISATION), QString::fromLatin1(APPLICATION)).fileName();
}

QString MakeKey(const QStringList& groups, const QString& name)
{
    QString key;
    for (const QString& group : groups) {
        key += group;
        key += QLatin1Char('/');
    }
    key += name;
    key.replace(QStringLiteral("//"), QStringLiteral("/"));
    return key;
}

void SetValue(const QStringList& groups, const QString& name, const QVariant& value)
{
    _Map().insert(MakeKey(groups, name), value);
}

QVariant GetValue(const QStringList& groups, const QString& name, const QVariant& fallback)
{
    const QMap<QString, QVariant>& map = _Map();
    const auto it = map.constFind(MakeKey(groups, name));
    return it == map.constEnd() ? fallback : it.value();
}

bool Contains(const QStringList& groups, const QString& name) { return _Map().contains(MakeKey(groups, name)); }

QStringList GetChildKeys(const QStringList& groups)
{
    const QString prefix = MakeKey(groups, QString());
    QStringList names;
    const QMap<QString, QVariant>& map = _Map();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const QString& key = it.key();
        if (key.contains(prefix)) {
            names.append(key.mid(key.lastIndexOf(QLatin1Char('/'))));
        }
    }
    return names;
}

int Remove(const QString& key) { return int(_Map().remove(key)); }

} // namespace AppSettings
