#include "gui/source/srcdocument.h"

#include "foundation/fileutil.h"

#include <QFile>
#include <QHashFunctions>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {

// Line feeds in a text; a plain loop the compiler vectorises (Qt's count is a character at a time).
qsizetype _CountLF(QStringView text)
{
    const char16_t* p = text.utf16();
    qsizetype n = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        n += p[i] == u'\n';
    return n;
}

// Splits at CR LF, LF and lone CR; records the end of each line ('w' CR LF, 'u' LF, 'm' CR) when ends is
// given. The runs between carriage returns are copied whole: files are megabytes, and most have none.
QString _ToLF(const QString& in, QByteArray* ends)
{
    const QStringView view(in);
    qsizetype cr = view.indexOf(QLatin1Char('\r'));
    if (cr < 0) {
        if (ends)
            ends->append(_CountLF(view), 'u');
        return in;
    }
    QString out;
    out.reserve(in.size());
    qsizetype start = 0;
    const qsizetype n = in.size();
    while (start < n) {
        const qsizetype stop = cr < 0 ? n : cr;
        const QStringView run = view.sliced(start, stop - start);
        if (ends)
            ends->append(_CountLF(run), 'u');
        out += run;
        if (cr < 0)
            break;
        const bool crlf = cr + 1 < n && in[cr + 1] == QLatin1Char('\n');
        if (ends)
            ends->append(crlf ? 'w' : 'm');
        start = cr + (crlf ? 2 : 1);
        out += QLatin1Char('\n');
        cr = view.indexOf(QLatin1Char('\r'), start);
    }
    return out;
}

// The text of the bytes and the encoding that gives them back unchanged.
QString _DecodeText(const QByteArray& bytes, SRC_ENCODINGS* encodingOut)
{
    // The byte-order mark has been taken off here: a second one belongs to the text and must stay.
    const auto flags = QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;
    QStringDecoder::Encoding encoding = QStringDecoder::Utf8;
    SRC_ENCODINGS kind = SRC_ENCODING_UTF8;
    qsizetype skip = 0;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        kind = SRC_ENCODING_UTF8_BOM;
        skip = 3;
    } else if (bytes.startsWith("\xFF\xFE")) {
        kind = SRC_ENCODING_UTF16LE;
        encoding = QStringDecoder::Utf16LE;
        skip = 2;
    } else if (bytes.startsWith("\xFE\xFF")) {
        kind = SRC_ENCODING_UTF16BE;
        encoding = QStringDecoder::Utf16BE;
        skip = 2;
    }
    QStringDecoder dec(encoding, flags);
    QString text = dec.decode(bytes.mid(skip));
    // Bytes that the encoding would not give back unchanged (invalid UTF-8, an odd UTF-16 length) are read
    // one character per byte, so that saving writes them back as they were.
    const bool utf16 = encoding != QStringDecoder::Utf8;
    if (dec.hasError() || (utf16 && (bytes.size() % 2) != 0) ||
        (utf16 && SRCDOC_Encode(text, EOL_FORMAT_UNIX, kind).mid(2) != bytes.mid(2))) {
        kind = SRC_ENCODING_LATIN1;
        text = QString::fromLatin1(bytes);
    }
    *encodingOut = kind;
    return text;
}

const char* _EndOf(char kind)
{
    switch (kind) {
    case 'w': return "\r\n";
    case 'm': return "\r";
    default: return "\n";
    }
}

} // namespace

SRC_TEXT SRCDOC_Decode(const QByteArray& bytes)
{
    SRC_TEXT r;
    r.Hash = int(qHash(bytes));
    SRC_ENCODINGS encoding = SRC_ENCODING_UTF8;
    const QString text = _DecodeText(bytes, &encoding);
    r.Encoding = encoding;
    QByteArray ends;
    r.Text = _ToLF(text, &ends);
    const bool w = ends.contains('w'), u = ends.contains('u'), m = ends.contains('m');
    if (int(w) + int(u) + int(m) > 1) {
        r.EolFormat = EOL_FORMAT_MIXED;
        r.LineEnds = ends;
    } else {
        r.EolFormat = w ? EOL_FORMAT_WIN : (m ? EOL_FORMAT_MAC : EOL_FORMAT_UNIX);
    }
    return r;
}

QByteArray SRCDOC_Encode(const QString& text, int eolFormat, int encoding, const QByteArray& lineEnds)
{
    QString withEnds;
    withEnds.reserve(text.size() + text.size() / 16);
    qsizetype line = 0;
    for (const QChar c : text) {
        if (c != QLatin1Char('\n')) {
            withEnds += c;
            continue;
        }
        char kind = 'u';
        if (eolFormat == EOL_FORMAT_WIN)
            kind = 'w';
        else if (eolFormat == EOL_FORMAT_MAC)
            kind = 'm';
        else if (eolFormat == EOL_FORMAT_MIXED && line < lineEnds.size())
            kind = lineEnds[line];
        withEnds += QLatin1String(_EndOf(kind));
        ++line;
    }
    switch (encoding) {
    case SRC_ENCODING_UTF8_BOM: return QByteArray("\xEF\xBB\xBF") + withEnds.toUtf8();
    case SRC_ENCODING_UTF16LE:
    case SRC_ENCODING_UTF16BE: {
        const bool le = encoding == SRC_ENCODING_UTF16LE;
        QStringEncoder enc(le ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE, QStringEncoder::Flag::Stateless);
        return QByteArray(le ? "\xFF\xFE" : "\xFE\xFF") + QByteArray(enc.encode(withEnds));
    }
    case SRC_ENCODING_LATIN1: return withEnds.toLatin1();
    default: return withEnds.toUtf8();
    }
}

bool SRCDOC_CanEncode(const QString& text, int encoding)
{
    if (encoding != SRC_ENCODING_LATIN1)
        return true;
    for (const QChar c : text)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

bool SRCDOC_WriteFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QString reason;
    if (FileUtil::WriteFileBytes(path, bytes, &reason))
        return true;
    if (error)
        *error = reason;
    return false;
}

QString SRCDOC_DecodeText(const QByteArray& bytes)
{
    SRC_ENCODINGS encoding = SRC_ENCODING_UTF8;
    return _ToLF(_DecodeText(bytes, &encoding), nullptr);
}

bool SRCDOC_ReadFile(const QString& path, QByteArray* bytes, QString* error)
{
    QFile file;
    bool notRegular = false;
    if (!FileUtil::OpenRegularFile(file, path, &notRegular)) {
        if (error)
            *error = notRegular ? QStringLiteral("not a regular file") : file.errorString();
        return false;
    }
    *bytes = file.readAll();
    return true;
}
