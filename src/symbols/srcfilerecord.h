#pragma once
// CSrcFile: one source file of the debugged program as the source files window and the source window show
// it: path and names, existence, file index, code range and amounts, kind (compiled, included, external),
// the per-document state text and the tool tip.
#include "foundation/types.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

// What the record needs of the windows above it; the GUI registers an adapter at start-up. Without one:
// the file finder finds every file under its own path, no document is open, and the tool tip text is its
// title.
class ISrcFileHost
{
public:
    virtual ~ISrcFileHost() = default;
    // The file finder's look-up: the path under which the source file is found.
    virtual QString FindFile(const QString& path) = 0;
    // The line count of the source window's open document of path; -1 when no tab shows it.
    virtual int GetOpenDocumentLineCount(const QString& path) = 0;
    // Fills the application tool tip (title, two-column rows) and returns its text.
    virtual QString SetToolTip(const QString& title, const QStringList& labels, const QStringList& values) = 0;
};

void SRCFILE_SetHost(ISrcFileHost* host);
ISrcFileHost* SRCFILE_GetHost();

class CSrcFile
{
public:
    enum
    {
        STATE_OPEN_DOCUMENT = 0,
        STATE_FILE_PATH = 1,
        STATE_LINE = 2,
        STATE_UNKNOWN = 3
    };

    I32 FileIndex = 0;
    U32 Reserved0 = 0;
    U32 AddrStart = 0xFFFFFFFFu;
    U32 AddrEnd = 0;
    U32 CodeSize = 0;
    mutable U32 InstCount = 0; // see GetInstCount
    I32 Line = 0;
    QList<QVariant> Items;
    U64 Reserved1 = 0;
    QString sTypeName;
    QString sExtension;
    QString sReserved0;
    QString sFileName;
    QString sFoundName;
    QString sPath;
    QString sCleanPath;
    QString sReserved1;
    QString sReserved2;
    bool bExists = false;
    bool bReserved = false;
    bool bExternal = false;

    CSrcFile() = default;
    explicit CSrcFile(const QString& path);
    // found: where the file finder finds path (its host is not asked): a record built on another thread.
    CSrcFile(const QString& path, const QString& found);

    bool HasCode() const { return AddrStart != AddrEnd; }
    // The number of source lines with code. Counted on first ask: it walks the file's line table, and
    // filling the source files window does not need it.
    U32 GetCodeLineCount() const;
    // The number of instructions of the file's code. Counted on first ask, and again while it is 0 (the code is
    // often not analysed yet when the record is built): a program of many large files is not disassembled in
    // full to fill the source files window.
    U32 GetInstCount() const;
    // "compiled", "external" or "included".
    QString GetKindText() const;

    int GetLineCount() const;
    QString GetToolTip() const;

    static QStringList GetStateKeys();
    static QString GetStateKeyName(int id);
    static int GetStateKeyId(const QString& name);
    QString GetStateValueText(const QString& key) const;
    bool SetStateValue(const QString& key, const QString& value);
    QString GetStateText() const;
    int ParseStateText(const QString& text);

private:
    mutable U32 m_CodeLineCount = 0;
    mutable bool m_CodeLineCountKnown = true; // a record of no file has none
};
