#pragma once
// The per-user settings of the application (window states, column layouts, dialog inputs, preferences,
// colours, fonts ...). At start every key of the settings store ("Corvane", "Tavrin") is copied into one
// in-memory map; the program reads and writes only that map; at exit the store is rewritten from it.
#include <QString>
#include <QStringList>
#include <QVariant>

namespace AppSettings {

// Copies every key of the store into the map, replacing entries of the same key. False when the store
// could not be read.
bool Load();
// Replaces the store's contents with the map. The store is written as a whole through a temporary file,
// so a failure leaves the previous settings intact. False when it could not be written, with the reason in
// *error.
bool Save(QString* error = nullptr);
// The file of the store.
QString GetFilePath();

// The groups, each followed by "/", then the name; doubled slashes collapse.
QString MakeKey(const QStringList& groups, const QString& name);
void SetValue(const QStringList& groups, const QString& name, const QVariant& value);
QVariant GetValue(const QStringList& groups, const QString& name, const QVariant& fallback = QVariant());
bool Contains(const QStringList& groups, const QString& name);
// For every key containing MakeKey(groups, ""): the key from its last "/" on, in key order.
QStringList GetChildKeys(const QStringList& groups);
// Removes the entry with exactly this full key; the number of entries removed.
int Remove(const QString& key);

} // namespace AppSettings
