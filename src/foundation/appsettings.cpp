// The application settings store: a process-wide map in memory, loaded from and saved to QSettings.
#include "foundation/appsettings.h"

#include "foundation/fileutil.h"
#include "foundation/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>

namespace {

// These two names determine where QSettings keeps the store. Changing either makes the program
// start from a different, empty store.
const char* const ORGANISATION = "Corvane";
const char* const APPLICATION = "Tavrin";

QMap<QString, QVariant>& _Map()
{
    static QMap<QString, QVariant> map;
    return map;
}

} // namespace

namespace AppSettings {

// Entries already in the map whose keys are absent from the store survive. The status is looked at
// after the copying, so on failure the map keeps whatever could be read.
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

namespace {

// QSettings tells only that its write failed: the same text, made in a folder of its own, is written here,
// where the system's reason is known (a full disk, a folder standing where the file belongs). True when that
// write succeeds after all.
bool _WriteWithReason(const QString& path, QString* error)
{
    QTemporaryDir staging;
    if (!staging.isValid()) {
        *error = QStringLiteral("no temporary folder: ") + staging.errorString();
        return false;
    }
    const QString staged = staging.filePath(QStringLiteral("settings.conf"));
    {
        QSettings store(staged, QSettings::IniFormat);
        const QMap<QString, QVariant>& map = _Map();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            store.setValue(it.key(), it.value());
        // Forces the text out to the staged file, which is opened and read right after the inner
        // scope has closed the store.
        store.sync();
    }
    QFile file(staged);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    // The target folder may not exist yet, for instance before the first successful save.
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        *error = QStringLiteral("the folder ") + dir + QStringLiteral(" could not be made");
        return false;
    }
    return FileUtil::WriteFileBytes(path, file.readAll(), error);
}

} // namespace

bool Save(QString* error)
{
    QSettings store(QString::fromLatin1(ORGANISATION), QString::fromLatin1(APPLICATION));
    // The file is replaced as a whole through a temporary file; never written in place.
    store.setAtomicSyncRequired(true);
    // Without this, a key taken out of the map by Remove would stay in the file and return with
    // the next Load.
    store.clear();
    const QMap<QString, QVariant>& map = _Map();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        store.setValue(it.key(), it.value());
    }
    // Writes now, so that the status below reflects the outcome; left to the destructor, a failure
    // would go unnoticed here.
    store.sync();
    if (store.status() == QSettings::NoError)
        return true;
    QString reason;
    if (_WriteWithReason(store.fileName(), &reason))
        return true;
    LOG_ErrorMsg(QStringLiteral("Could not write the application settings to %1: %2").arg(store.fileName(), reason));
    if (error)
        *error = reason;
    return false;
}

QString GetFilePath()
{
    return QSettings(QString::fromLatin1(ORGANISATION), QString::fromLatin1(APPLICATION)).fileName();
}

// {"Windows", "Main"} with "Width" gives "Windows/Main/Width". A group that already ends in a
// slash yields the same key as one that does not. An empty name leaves the trailing slash, which
// GetChildKeys uses as its prefix.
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
    // The fallback stands in for a missing key only; an entry that holds an invalid QVariant is
    // returned as it is.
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
        // The prefix may match anywhere in the key: for {"Main"} both "Main/Width" and
        // "Windows/Main/Width" qualify, and each adds "/Width", leading slash included. Names can
        // therefore repeat in the result.
        if (key.contains(prefix)) {
            names.append(key.mid(key.lastIndexOf(QLatin1Char('/'))));
        }
    }
    return names;
}

int Remove(const QString& key) { return int(_Map().remove(key)); }

} // namespace AppSettings
