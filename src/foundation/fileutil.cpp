#include "foundation/fileutil.h"

#include "foundation/textutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringConverter>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace FileUtil {

namespace {

const char* const PROJECT_PATTERNS = "*.vdebug";
const char* const PROGRAM_PATTERNS = "*.bin *.mot *.srec *.hex *.elf *.out *.axf";
const char* const SOURCE_PATTERNS = "*.h *.c *.hpp *.cpp *.s";
const char* const ELF_PATTERNS = "*.elf *.out *.axf";
const char* const HEX_RECORD_PATTERNS = "*.mot *.srec *.hex";
const char* const SVD_PATTERNS = "*.svd *.xml";
const char* const DOCUMENT_PATTERNS = "*.txt *.pdf *.html";
const char* const LIBRARY_PATTERNS = "*.dll *.so *.dylib";
const char* const ALL_PATTERNS = "*";

bool Matches(const QString& path, const char* patterns)
{
    return MatchesFilter(path, GetPlatformFilter(QString::fromLatin1(patterns)));
}

QString FilterGroup(const char* name, const char* patterns)
{
    return QString::fromLatin1(name) + QStringLiteral(" (") + GetPlatformFilter(QString::fromLatin1(patterns)) + u')';
}

QString WithSlashes(const QString& path)
{
    QString s = path;
    s.replace(u'\\', u'/');
    return s;
}

// Output file slots. Never destroyed: the log is still flushed into them while the process exits.
struct OutputSlots
{
    std::mutex Mutex;
    QFile* Files[NUM_OUTPUT_SLOTS] = {};
};

OutputSlots& Slots()
{
    static OutputSlots* table = new OutputSlots;
    return *table;
}

const qint64 OUTPUT_FILE_LIMIT = 16000000;
const qint64 OUTPUT_FILE_CUT = 16000;

} // namespace

// ---------------------------------------------------------------- path texts

QString NormalizeSeparators(const QString& path)
{
    QString s = path;
    s.replace(u'\\', u'/');
    while (s.contains(QStringLiteral("//")))
        s.replace(QStringLiteral("//"), QStringLiteral("/"));
    return s;
}

QString CleanPath(const QString& path) { return QDir::cleanPath(NormalizeSeparators(path)); }

QString GetFileName(const QString& path)
{
    const qsizetype i = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return i < 0 ? path : path.mid(i + 1);
}

QString GetDirectory(const QString& path)
{
    if (path.isEmpty())
        return QString();
    return QFileInfo(WithSlashes(path)).path();
}

QString GetExtension(const QString& path)
{
    // Of the file name only: a dot in a folder name ("v1.2/program") is no extension.
    const QString name = GetFileName(path);
    const qsizetype i = name.lastIndexOf(u'.');
    return i < 0 ? QString() : name.mid(i + 1);
}

QString GetDriveLetter(const QString& path)
{
    const qsizetype i = path.indexOf(u':');
    if (i >= 1 && path.at(i - 1).isLetter())
        return path.mid(i - 1, 1);
    return QString();
}

bool IsRelativePath(const QString& path)
{
    if (!GetDriveLetter(path).isEmpty())
        return false;
    return QDir::isRelativePath(WithSlashes(path));
}

QString MakeRelativePath(const QString& path, const QString& dir)
{
    // Both separators count here on every host, as they do for Qt on Windows.
    const QDir target(WithSlashes(dir));
    qsizetype c = path.size() - 1;
    while (c >= 0) {
        if (QDir(WithSlashes(path.left(c + 1))) == target)
            return path.mid(c + 1);
        if (c == 0)
            break;
        qsizetype next = path.lastIndexOf(u'/', c - 1);
        if (next < 0)
            next = path.lastIndexOf(u'\\', c - 1);
        c = next;
    }
    return path;
}

// ---------------------------------------------------------------- file state

bool IsExistingFile(const QString& path)
{
    const QFileInfo fi(path);
    return fi.exists() && fi.isFile();
}

bool CanCreateFile(const QString& path)
{
    if (QFileInfo::exists(path))
        return true;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.close();
    f.remove();
    return true;
}

QDateTime GetLastModified(const QString& path)
{
    const QFileInfo fi(path);
    if (!fi.exists() || !fi.isFile())
        return QDateTime();
    return fi.lastModified();
}

bool FILE_STAMP::Renew(const QString& path)
{
    const QDateTime time = GetLastModified(path);
    if (path == Path && time == Time)
        return false;
    Path = path;
    Time = time;
    return true;
}

// ---------------------------------------------------------------- suffixes and kinds

QString GetLibrarySuffix() { return QStringLiteral("so"); }
QString GetScriptSuffix() { return QStringLiteral("js"); }

int GetSourceLanguage(const QString& extension)
{
    const QString e = extension.toLower();
    if (e == u"c" || e == u"h")
        return 1;
    if (e == u"cpp" || e == u"hpp")
        return 2;
    if (e == u"s")
        return 3;
    if (e == u"asm")
        return 4;
    return 0;
}

QString GetFileTypeName(const QString& extension)
{
    static const struct
    {
        const char* ext;
        const char* name;
    } rows[] = {
        {"elf", "Executable and Linkable Format File"},
        {"out", "Executable and Linkable Format File"},
        {"axf", "Executable and Linkable Format File"},
        {"bin", "Binary Data FIle"},
        {"mot", "Motorola S-Record File"},
        {"hex", "Intel Hexadecimal File"},
        {"srec", "S-Record File"},
        {"h", "C Header File"},
        {"c", "C Source File"},
        {"s", "Assembly Script"},
        {"hpp", "C++ Header File"},
        {"cpp", "C++ Source File"},
        {"svd", "System View Descr. File"},
        {"xml", "Xml File"},
        {"vantle", "Vantle Script file"},
    };
    const QString e = extension.toLower();
    for (const auto& r : rows)
        if (e == QLatin1String(r.ext))
            return QString::fromLatin1(r.name);
    return QString();
}

// ---------------------------------------------------------------- filters

QString GetAllFilesFilter()
{
    return FilterGroup("All Files", ALL_PATTERNS) + QStringLiteral(";;") +
           FilterGroup("Source Files", SOURCE_PATTERNS) + QStringLiteral(";;") +
           FilterGroup("Data Files", PROGRAM_PATTERNS) + QStringLiteral(";;") +
           FilterGroup("Project Files", PROJECT_PATTERNS) + QStringLiteral(";;");
}

QString GetDataFileFilter()
{
    QString patterns = GetPlatformFilter(QString::fromLatin1(PROGRAM_PATTERNS));
    patterns.remove(QStringLiteral("*.bin "));
    return QStringLiteral("Data Files (") + patterns + u')';
}

QString GetProjectFileFilter() { return FilterGroup("Project Files", PROJECT_PATTERNS); }

QString GetPlatformFilter(const QString& filter) { return filter; }

// ---------------------------------------------------------------- file-type tests

bool MatchesFilter(const QString& path, const QString& patterns)
{
    const QString ext = GetExtension(path).toLower();
    for (QString piece : patterns.split(u' ', Qt::SkipEmptyParts)) {
        piece.remove(QStringLiteral("*."));
        if (piece == ext)
            return true;
    }
    return false;
}

bool IsProjectFile(const QString& path) { return Matches(path, PROJECT_PATTERNS); }
bool IsProgramFile(const QString& path) { return Matches(path, PROGRAM_PATTERNS); }
bool IsSourceFile(const QString& path) { return Matches(path, SOURCE_PATTERNS); }
bool IsHexRecordFile(const QString& path) { return Matches(path, HEX_RECORD_PATTERNS); }
bool IsSvdFile(const QString& path) { return Matches(path, SVD_PATTERNS); }
bool IsDocumentFile(const QString& path) { return Matches(path, DOCUMENT_PATTERNS); }
bool IsLibraryFile(const QString& path) { return Matches(path, LIBRARY_PATTERNS); }
bool IsBinFile(const QString& path) { return GetExtension(path).toLower() == u"bin"; }

bool IsElfFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    if (Matches(path, ELF_PATTERNS))
        return true;
    if (!GetExtension(path).isEmpty())
        return false;
    static const char signature[12] = {0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0};
    return ReadFileBytes(path, 12) == QByteArray(signature, sizeof signature);
}

// ---------------------------------------------------------------- whole files

int OpenRegularFile(const char* path, bool* notRegular)
{
    if (notRegular)
        *notRegular = false;
    struct stat st;
    if (!path || ::stat(path, &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        if (notRegular)
            *notRegular = true;
        return -1;
    }
    // Without blocking, should something else have taken the file's place since the check.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (notRegular)
            *notRegular = true;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

bool OpenRegularFile(QFile& file, const QString& path, bool* notRegular)
{
    const int fd = OpenRegularFile(QFile::encodeName(path).constData(), notRegular);
    if (fd < 0)
        return false;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

QByteArray ReadFileBytes(const QString& path, int maxBytes)
{
    QFile f;
    if (maxBytes < 0 || !OpenRegularFile(f, path))
        return QByteArray();
    // Never more than the size found at the start, even of a file that grows meanwhile.
    const qint64 size = f.size();
    return f.read(maxBytes == 0 ? size : std::min<qint64>(maxBytes, size));
}

QString ReadTextFile(const QString& path, const std::atomic<bool>* stop)
{
    QFile f;
    if (!OpenRegularFile(f, path))
        return QString();
    // Read whole and decoded in one pass: a text stream grows its string in small steps, which takes time
    // that grows with the square of the size (a 40 MB project took minutes). The steps are a few megabytes
    // each, so that a stop is seen soon whatever the size. A byte order mark chooses the encoding and is
    // dropped; UTF-8 without one.
    constexpr qint64 STEP = 4 << 20;
    auto stopped = [stop] { return stop && stop->load(); };
    QByteArray bytes;
    bytes.reserve(qsizetype(std::max<qint64>(f.size(), 0)));
    while (!stopped()) {
        const QByteArray chunk = f.read(STEP);
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    QStringDecoder decoder(QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8));
    QString text;
    text.reserve(bytes.size());
    QString carried; // a CR at a step's end may start a CRLF
    for (qsizetype at = 0; at < bytes.size() && !stopped(); at += STEP) {
        QString part =
            carried + decoder.decode(QByteArrayView(bytes).sliced(at, std::min<qsizetype>(STEP, bytes.size() - at)));
        carried.clear();
        if (at + STEP < bytes.size() && part.endsWith(u'\r')) {
            part.chop(1);
            carried = QStringLiteral("\r");
        }
        text += TextUtil::ConvertLineEndings(part, 1);
    }
    return stopped() ? QString() : text;
}

namespace {

// The reason of a failed write: the system's text of the error the write left (a full disk, a file size
// limit), else the device's own text.
QString _WriteFailure(int savedErrno, const QIODevice& device)
{
    if (savedErrno != 0)
        return qt_error_string(savedErrno);
    const QString text = device.errorString();
    return text.isEmpty() || text == QLatin1String("Unknown error") ? QStringLiteral("write failed") : text;
}

void _SetError(QString* error, const QString& text)
{
    if (error && error->isEmpty())
        *error = text;
}

} // namespace

bool WriteAll(QIODevice& device, const QByteArray& bytes, QString* error)
{
    errno = 0;
    const qint64 written = device.write(bytes);
    if (written == bytes.size())
        return true;
    _SetError(error, _WriteFailure(errno, device));
    return false;
}

bool CommitSaveFile(QSaveFile& file, QString* error)
{
    errno = 0;
    if (!file.flush() || file.error() != QFileDevice::NoError) {
        _SetError(error, _WriteFailure(errno, file));
        file.cancelWriting();
        file.commit(); // removes the temporary file
        return false;
    }
    errno = 0;
    if (!file.commit()) {
        // Cancelled after a failed write (whose reason the caller has), or the rename failed.
        _SetError(error, _WriteFailure(errno, file));
        return false;
    }
    return true;
}

namespace {

bool _OpenSaveFile(QSaveFile& file, const QString& path, QString* error)
{
    // Where no temporary file can be made beside it (a folder the user may not write), an existing file is
    // left as it is rather than rewritten in place, where a failing write would cut it short.
    file.setDirectWriteFallback(!QFileInfo::exists(path));
    errno = 0;
    if (file.open(QIODevice::WriteOnly))
        return true;
    _SetError(error, _WriteFailure(errno, file));
    return false;
}

} // namespace

bool WriteFileBytes(const QString& path, const QByteArray& bytes, QString* error)
{
    // Written to a temporary file and renamed: a full disk or a crash never leaves half a file.
    QSaveFile f(path);
    if (!_OpenSaveFile(f, path, error))
        return false;
    if (!WriteAll(f, bytes, error)) {
        f.cancelWriting();
        f.commit();
        return false;
    }
    return CommitSaveFile(f, error);
}

bool WriteTextFile(const QString& path, const QString& text, bool toCrLf, QString* error)
{
    return WriteFileBytes(path, (toCrLf ? TextUtil::ConvertLineEndings(text, 0) : text).toUtf8(), error);
}

// ---------------------------------------------------------------- output file slots

bool OpenOutputFile(int slot, const char* path)
{
    if (!path || !*path || slot < 0 || slot >= NUM_OUTPUT_SLOTS)
        return false;
    OutputSlots& s = Slots();
    std::lock_guard<std::mutex> lock(s.Mutex);
    delete s.Files[slot];
    s.Files[slot] = new QFile(QFile::decodeName(path));
    if (s.Files[slot]->open(QIODevice::ReadWrite | QIODevice::Truncate | QIODevice::Text))
        return true;
    delete s.Files[slot]; // a file that cannot be opened leaves the slot empty
    s.Files[slot] = nullptr;
    return false;
}

void CloseOutputFile(int slot)
{
    if (slot < 0 || slot >= NUM_OUTPUT_SLOTS)
        return;
    OutputSlots& s = Slots();
    std::lock_guard<std::mutex> lock(s.Mutex);
    delete s.Files[slot];
    s.Files[slot] = nullptr;
}

bool IsOutputFileOpen(int slot)
{
    if (slot < 0 || slot >= NUM_OUTPUT_SLOTS)
        return false;
    OutputSlots& s = Slots();
    std::lock_guard<std::mutex> lock(s.Mutex);
    return s.Files[slot] && s.Files[slot]->isOpen();
}

bool WriteOutputFile(int slot, const QByteArray& bytes)
{
    if (slot < 0 || slot >= NUM_OUTPUT_SLOTS)
        return false;
    OutputSlots& s = Slots();
    std::lock_guard<std::mutex> lock(s.Mutex);
    QFile* f = s.Files[slot];
    if (!f || !f->isOpen())
        return false;
    if (!f->isSequential()) {
        if (f->size() > OUTPUT_FILE_LIMIT)
            f->resize(OUTPUT_FILE_CUT);
        f->seek(f->size());
    }
    const qint64 written = f->write(bytes);
    const bool flushed = f->flush();
    return written == bytes.size() && flushed;
}

bool WriteLogFile(const QByteArray& bytes) { return WriteOutputFile(OUTPUT_SLOT_TIMESTAMPS, bytes); }

} // namespace FileUtil
