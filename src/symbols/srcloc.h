#pragma once
// A place in the program's sources: a source file of the symbol model by its index, a line and a column.
#include "foundation/hostif.h"
#include "foundation/types.h"

#include <QMetaType>
#include <QString>

class CSrcLoc
{
public:
    U32 FileIndex = 0; // 0 and 0xFFFFFFFF: no file
    U32 Line = 0;      // from 1; 0 and 0xFFFFFFFF: no line
    U32 Column = 0;    // from 1; 0: none
    U32 Error = 0;     // outcome of the last parse (0 none, 1..5)

    CSrcLoc() = default;
    CSrcLoc(U32 fileIndex, U32 line, U32 column = 0, U32 error = 0)
        : FileIndex(fileIndex)
        , Line(line)
        , Column(column)
        , Error(error)
    {}

    bool IsValid() const { return FileIndex != 0 && FileIndex != 0xFFFFFFFFu && Line != 0 && Line != 0xFFFFFFFFu; }
    bool operator==(const CSrcLoc& o) const
    {
        return FileIndex == o.FileIndex && Line == o.Line && Column == o.Column && Error == o.Error;
    }
    bool operator!=(const CSrcLoc& o) const { return !(*this == o); }

    // A descriptor "file:line[:column]" (file: a number or a path the symbol model knows), else a
    // hexadecimal address (its first line, else its function's location), else, when allowed, a C
    // expression naming a symbol (the symbol wins over an address). Failures carry Error 1 to 5.
    static CSrcLoc Parse(const QString& text, bool allowSymbol);
    QString GetFilePath() const;
    // "file: line: column", all decimal; Parse reads it back.
    QString GetDescriptor() const;
    // "name.c:line[:column]" for a valid location of a known file; else empty.
    QString ToString() const;
    QString GetErrorText() const;
    // The source window's open document of the file (IsOpen false: none). openIfMissing opens a file that
    // exists on disk but has no tab, without showing it.
    HOST_SRC_DOCUMENT GetDocument(bool openIfMissing) const;
    QString GetLineText() const;
    // Character offset of the location in its open document (no column: the line's start), clipped to
    // the text; -1 for a line beyond the text or a file without open document.
    int GetTextOffset() const;

private:
    void _ParseDescriptor(const QString& text);
};

Q_DECLARE_METATYPE(CSrcLoc)
