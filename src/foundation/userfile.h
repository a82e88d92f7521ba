#pragma once
// Reader of the user file that accompanies a project (window layout, window states, breakpoints ...).
// One entry per line; a line is a list of items separated by ","; an item is key=value.
#include <QString>
#include <QStringList>

class CUserFile
{
public:
    explicit CUserFile(const QString& path);
    ~CUserFile();

    // All lines for an empty prefix, else the lines that start with it (case-sensitive), in file order.
    QStringList GetLines(const QString& prefix) const;
    // The line, or "" outside the list.
    QString GetLine(int index) const;
    // The value of the first item of the line whose key (trimmed) equals key (case-sensitive): the text
    // between its first "=" and the next "=" or the end. "" when there is none.
    QString GetValue(int lineIndex, const QString& key) const;

private:
    QString _Path;
    QStringList _Lines;
};

// Sorts lines by their key (the text before the first "=", the whole line without one), ascending by
// character code; lines with equal keys keep their order.
void SortLinesByKey(QStringList& lines);

// The lines to write over a user file that another writer (a second instance of the project) changed since
// base was read from it, sorted by key: one line per item (breakpoint, watched or graphed expression, open
// document), the other's where ours left the item as base had it (the other's change or removal), else ours
// (ours is the later change). An item both changed is merged field by field (a breakpoint's condition, its
// state): each field the later change of, ours where both changed it. Every other line is ours alone: the
// layout written is one session's, not a mix of two.
QStringList MergeUserFileLines(const QStringList& base, const QStringList& theirs, const QStringList& ours);
