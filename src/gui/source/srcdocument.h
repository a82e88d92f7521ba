#pragma once
// The bytes of a source file as the source window keeps them: decoded text with LF line ends, the line-end
// convention and the encoding found in the file, so that saving writes back what was read (a file loaded
// and saved unchanged is byte-identical), and the atomic write.
#include "foundation/types.h"

#include <QByteArray>
#include <QString>

enum EOL_FORMATS
{
    EOL_FORMAT_WIN = 0,  // CR LF
    EOL_FORMAT_UNIX = 1, // LF
    EOL_FORMAT_MAC = 2,  // CR
    EOL_FORMAT_MIXED = 3,
};

enum SRC_ENCODINGS
{
    SRC_ENCODING_UTF8 = 0,
    SRC_ENCODING_UTF8_BOM = 1,
    SRC_ENCODING_UTF16LE = 2, // with its byte-order mark
    SRC_ENCODING_UTF16BE = 3, // with its byte-order mark
    SRC_ENCODING_LATIN1 = 4,  // bytes that are not valid UTF-8: one character per byte
};

struct SRC_TEXT
{
    QString Text; // LF line ends
    int EolFormat = EOL_FORMAT_UNIX;
    int Encoding = SRC_ENCODING_UTF8;
    // Line ends as the file had them, per line, for a file of mixed ends (empty otherwise): saving
    // unchanged lines keeps them.
    QByteArray LineEnds;
    int Hash = 0;
};

// Decodes file bytes (any bytes: binary and NUL included).
SRC_TEXT SRCDOC_Decode(const QByteArray& bytes);
// Only the text, as SRCDOC_Decode gives it: for searching, where the rest is not needed.
QString SRCDOC_DecodeText(const QByteArray& bytes);
// Encodes a text with LF line ends in the encoding, with the line ends of the format (mixed: as the
// original line ends list them, LF for lines beyond it).
QByteArray SRCDOC_Encode(const QString& text, int eolFormat, int encoding, const QByteArray& lineEnds = QByteArray());
// Whether the text can be written in the encoding without loss (Latin-1 holds only U+0000..U+00FF).
bool SRCDOC_CanEncode(const QString& text, int encoding);
// Replaces the file atomically; false with the reason when it could not be written.
bool SRCDOC_WriteFile(const QString& path, const QByteArray& bytes, QString* error);
// Reads a regular file; false with the reason when it cannot be read.
bool SRCDOC_ReadFile(const QString& path, QByteArray* bytes, QString* error);
