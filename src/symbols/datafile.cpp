#include "symbols/datafile.h"

#include "foundation/diag.h"
#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "foundation/textutil.h"
#include "symbols/elf.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <algorithm>
#include <vector>

namespace VFile {

namespace {

IProgress* g_Progress = nullptr;
PROGRAM_FILE_NAME_FUNC g_ProgramFileName = nullptr;
RELOCATE_FUNC g_Relocate = nullptr;

const U64 kAddressSpaceEnd = 0x100000000ull;

// Progress calls that do nothing while no progress display is registered.
void ProgressStart(const QString& text, qint64 max)
{
    if (g_Progress) {
        g_Progress->SetProgressMessage(text);
        g_Progress->StartProgress(0, max);
    }
}

void ProgressValue(qint64 value)
{
    if (g_Progress)
        g_Progress->SetProgressValue(value);
}

void ProgressEnd()
{
    if (g_Progress)
        g_Progress->EndProgress();
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Every character of line[from, length) is a hexadecimal digit.
bool AllHex(const char* line, int from, int length)
{
    for (int i = from; i < length; ++i)
        if (HexDigit(line[i]) < 0)
            return false;
    return true;
}

// The byte written as two hexadecimal digits at p (digits already checked).
U32 HexByte(const char* p) { return U32(HexDigit(p[0]) << 4 | HexDigit(p[1])); }

U32 HexValue(const char* p, int numBytes)
{
    U32 v = 0;
    for (int i = 0; i < numBytes; ++i)
        v = v << 8 | HexByte(p + 2 * i);
    return v;
}

QByteArray HexData(const char* p, int numBytes)
{
    QByteArray data(numBytes, Qt::Uninitialized);
    for (int i = 0; i < numBytes; ++i)
        data[i] = char(HexByte(p + 2 * i));
    return data;
}

// Sum of the bytes written from p up to, not including, the last two digits of the line.
U32 ByteSum(const char* line, int from, int length)
{
    U32 sum = 0;
    for (int i = from; i + 2 < length; i += 2)
        sum += HexByte(line + i);
    return sum;
}

// Address bytes of an S-record type; 0 for the invalid types 4 and 6.
int SRecordAddrBytes(int type)
{
    switch (type) {
    case 2:
    case 8: return 3;
    case 3:
    case 7: return 4;
    case 4:
    case 6: return 0;
    default: return 2;
    }
}

int SRecordType(const char* line) { return line[1] >= '0' && line[1] <= '9' ? line[1] - '0' : 0; }

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Whether a record of the format ends the data of a file.
bool IsEndRecord(bool sRecord, int type) { return sRecord ? type >= 7 && type <= 9 : type == 1; }

// Appends a data block, joining it to the previous one when it continues it exactly; the merge at
// the end gives the same result, this only keeps large files from turning into one block per line.
void AddBlock(QMemBlocks& blocks, const CMemBlock& block)
{
    if (!blocks.isEmpty()) {
        CMemBlock& last = blocks.last();
        if (U64(last.Addr) + U64(last.Data.size()) == block.Addr) {
            last.Data.append(block.Data);
            last.NumBytes = U32(last.Data.size());
            return;
        }
    }
    blocks.append(block);
}

// The line parsers without their warning: the reader reports runs of invalid lines itself.
RECORD _SRecord(const char* line, int length, bool& ok);
RECORD _HexRecord(const char* line, int length, U32& base, bool& ok);

// Opens a data file for reading; something other than a regular file is refused before it is opened,
// with an error, as reading a FIFO or device would block or never end. A missing file is no error here.
bool OpenDataFile(QFile& f, const QString& path)
{
    bool notRegular = false;
    if (FileUtil::OpenRegularFile(f, path, &notRegular))
        return true;
    if (notRegular)
        LOG_ErrorMsg(QStringLiteral("not a regular file: ") + path);
    return false;
}

// A run of invalid records is reported once, with its length: a damaged file of thousands of lines
// must not flood the log.
void ReportDiscarded(bool sRecord, int count)
{
    if (count == 1)
        qWarning(sRecord ? "Discarded invalid record in s-record file" : "Discarded invalid record in Intel HEX file");
    else if (count > 1)
        qWarning(sRecord ? "Discarded %d invalid records in s-record file"
                         : "Discarded %d invalid records in Intel HEX file",
                 count);
}

// Records that write the same bytes more than once: the file is loaded as before, but the user is told
// where, as which of the records' bytes end up in the image depends only on the addresses.
void ReportOverlaps(const QString& path, const QMemBlocks& blocks)
{
    std::vector<std::pair<U64, U64>> ranges; // [start, end)
    ranges.reserve(size_t(blocks.size()));
    for (const CMemBlock& b : blocks)
        ranges.emplace_back(U64(b.Addr), U64(b.Addr) + U64(b.Data.size()));
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<U64, U64>> overlaps;
    U64 covered = 0; // end of everything before the range in hand
    for (size_t i = 0; i < ranges.size(); ++i) {
        const auto [start, end] = ranges[i];
        if (i > 0 && start < covered) {
            const U64 to = std::min(end, covered);
            if (!overlaps.empty() && start <= overlaps.back().second)
                overlaps.back().second = std::max(overlaps.back().second, to);
            else
                overlaps.emplace_back(start, to);
        }
        covered = std::max(covered, end);
    }
    if (overlaps.empty())
        return;
    auto hex = [](U64 v) { return QString::number(v, 16).toUpper().rightJustified(8, QLatin1Char('0')); };
    QString text = QStringLiteral("overlapping records in %1: 0x%2-0x%3 written more than once")
                       .arg(path, hex(overlaps.front().first), hex(overlaps.front().second - 1));
    if (overlaps.size() > 1)
        text += QStringLiteral(" (and %1 more ranges)").arg(overlaps.size() - 1);
    LOG_TextMsg(text, MSG_FLAG_WARNING | MSG_FLAG_ALL);
}

bool IsRemovableFile(const QString& path)
{
    const QFileInfo fi(path);
    return fi.isFile() && !fi.isSymLink();
}

} // namespace

// ---------------------------------------------------------------- registration

void SetProgress(IProgress* progress) { g_Progress = progress; }
void SetProgramFileNameFunc(PROGRAM_FILE_NAME_FUNC func) { g_ProgramFileName = func; }
void SetRelocateFunc(RELOCATE_FUNC func) { g_Relocate = func; }

// ---------------------------------------------------------------- worker

CFileWorker* CFileWorker::Instance()
{
    static CFileWorker* worker = [] {
        auto* w = new CFileWorker;
        // A program loaded on a thread of its own makes it first: its signals belong to the application's
        // thread all the same, not to one that ends.
        if (QCoreApplication* app = QCoreApplication::instance())
            w->moveToThread(app->thread());
        return w;
    }();
    return worker;
}

int CFileWorker::SaveFile(const QString& path, const U8* bytes, U32 count)
{
    const int result = WriteFile(path, bytes, count);
    emit FileSaved(path, count);
    return result;
}

// ---------------------------------------------------------------- reading

QMemBlocks ReadDataFile(const QString& path, U64 base)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        if (info.exists())
            LOG_ErrorMsg(QStringLiteral("not a regular file: ") + path);
        return QMemBlocks();
    }
    QMemBlocks blocks = ReadFile(path);
    if (base != ~U64(0)) {
        if (g_Relocate)
            g_Relocate(blocks, base);
        else
            qWarning("Data file not relocated: no relocation service");
    }
    return blocks;
}

QMemBlocks MakeMemBlocks(int count, const IMAGE_RECORD* records)
{
    QMemBlocks blocks;
    if (!records)
        return blocks;
    for (int i = 0; i < count; ++i) {
        const IMAGE_RECORD& r = records[i];
        CMemBlock block;
        block.Addr = r.LoadAddr;
        block.RunAddr = r.RunAddr;
        block.NumBytes = r.NumBytes;
        block.Data = QByteArray::fromRawData(reinterpret_cast<const char*>(r.pData), r.pData ? r.NumBytes : 0);
        blocks.append(block);
    }
    return blocks;
}

QMemBlocks ReadFile(const QString& path)
{
    const QString ext = FileUtil::GetExtension(path);
    const QString filter = FileUtil::GetPlatformFilter(QStringLiteral("*.bin *.mot *.srec *.hex *.elf *.out *.axf"));
    if (!filter.contains(ext, Qt::CaseSensitive)) {
        LOG_ErrorMsg(QStringLiteral("not a supported data file format: ") + path);
        return QMemBlocks();
    }
    if (FileUtil::IsBinFile(path))
        return ReadBinFile(path);
    if (FileUtil::IsElfFile(path))
        return ReadElfFile(path);
    if (FileUtil::IsHexRecordFile(path)) {
        int firstBad = -1;
        QMemBlocks blocks = ReadRecordFile(path, firstBad);
        if (ReportCorruptRecord(path, firstBad))
            return QMemBlocks();
        return blocks;
    }
    return QMemBlocks();
}

QMemBlocks ReadBinFile(const QString& path)
{
    QFile f;
    if (!OpenDataFile(f, path))
        return QMemBlocks();
    const qint64 size = f.size();
    // One block from address 0 whose byte count is a U32: a larger image has no place in the 32-bit
    // address space.
    if (size >= qint64(kAddressSpaceEnd)) {
        LOG_ErrorMsg(QStringLiteral("data file exceeds the 32-bit address space: ") + path);
        return QMemBlocks();
    }
    ProgressStart(QStringLiteral("Reading File..."), size);
    // Read in chunks straight into the block, never past the size found at the start (a file growing
    // meanwhile), so the image takes its own size in memory and no more.
    CMemBlock block;
    block.Data = QByteArray(qsizetype(size), Qt::Uninitialized);
    qint64 offset = 0;
    while (offset < size) {
        const qint64 n = f.read(block.Data.data() + offset, std::min<qint64>(CHUNK_SIZE, size - offset));
        if (n < 0 || f.error() != QFileDevice::NoError) {
            // A read error must not pass for the end of the file: that would load a cut image.
            LOG_ErrorMsg(QStringLiteral("error reading data file: ") + path);
            ProgressEnd();
            return QMemBlocks();
        }
        if (n == 0)
            break; // shorter than it was: what is there
        offset += n;
        ProgressValue(offset);
    }
    f.close();
    block.Data.truncate(qsizetype(offset));
    block.NumBytes = U32(block.Data.size());
    ProgressValue(size);
    ProgressEnd();
    return QMemBlocks{block};
}

QMemBlocks ReadRecordFile(const QString& path, int& firstBad)
{
    firstBad = -1;
    QFile f;
    if (!OpenDataFile(f, path))
        return QMemBlocks();
    const QString ext = FileUtil::GetExtension(path);
    const bool sRecord = ext == u"mot" || ext == u"srec";
    if (!sRecord && ext != u"hex")
        return QMemBlocks();

    const qint64 size = f.size();
    ProgressStart(QStringLiteral("Reading File..."), size);
    QMemBlocks blocks;
    U32 base = 0;
    // Lines are counted as an editor shows them, from 1: blank lines too; CR LF, LF and a lone CR each
    // end one line.
    int line = 1, lastRecordLine = 0, badRun = 0;
    bool afterCR = false;
    bool sawEnd = false;
    qint64 chunkStart = 0;
    for (;;) {
        const bool seekOk = f.seek(chunkStart);
        // No more than the file holds (from the size found at the start): a buffer of a whole chunk for a
        // small file costs more than reading it.
        const qint64 want = std::min<qint64>(CHUNK_SIZE, std::max<qint64>(size - chunkStart, 0));
        const QByteArray chunk = seekOk ? f.read(want) : QByteArray();
        if (!seekOk || f.error() != QFileDevice::NoError) {
            // Unreadable rest of the file: counts as a bad line so that nothing partial is loaded.
            if (firstBad < 0)
                firstBad = line;
            break;
        }
        const bool lastChunk = chunk.size() < qsizetype(CHUNK_SIZE);
        const char* text = chunk.constData();
        const qsizetype n = chunk.size();
        qsizetype pos = 0;
        while (pos < n) {
            // Leading white space, blank lines and the rest of a CR LF pair belong to no line.
            for (; pos < n && IsWhite(text[pos]); ++pos) {
                if (text[pos] == '\n' && !afterCR)
                    ++line;
                else if (text[pos] == '\r')
                    ++line;
                afterCR = text[pos] == '\r';
            }
            if (pos >= n)
                break;
            qsizetype end = pos;
            while (end < n && text[end] != '\r' && text[end] != '\n')
                ++end;
            // A line cut by the chunk end is read again with the next chunk, unless it fills the
            // whole chunk (then it is far too long for a record anyway).
            if (end == n && !lastChunk && pos > 0)
                break;
            const int length = int(std::min<qsizetype>(end - pos, 0x7FFFFFFF));
            bool ok = false;
            const RECORD r = sRecord ? _SRecord(text + pos, length, ok) : _HexRecord(text + pos, length, base, ok);
            if (ok) {
                ReportDiscarded(sRecord, badRun);
                badRun = 0;
                if (!r.Block.Data.isEmpty() && (sRecord ? r.Type >= 1 && r.Type <= 3 : r.Type == 0))
                    AddBlock(blocks, r.Block);
                if (IsEndRecord(sRecord, r.Type))
                    sawEnd = true;
            } else {
                ++badRun;
                if (firstBad < 0)
                    firstBad = line;
            }
            lastRecordLine = line;
            afterCR = false;
            ProgressValue(chunkStart + end);
            pos = end;
        }
        if (lastChunk)
            break;
        chunkStart += pos;
    }
    ReportDiscarded(sRecord, badRun);
    // A file without its end record was cut short: the line that should have ended it is bad.
    if (firstBad < 0 && !sawEnd)
        firstBad = lastRecordLine + 1;
    if (blocks.size() > 1) {
        if (firstBad < 0)
            ReportOverlaps(path, blocks);
        TextUtil::MergeDataBlocks(blocks);
    }
    for (CMemBlock& b : blocks)
        b.NumBytes = U32(b.Data.size());
    f.close();
    ProgressValue(size);
    ProgressEnd();
    return blocks;
}

QMemBlocks ReadElfFile(const QString& path)
{
    // While the layer builds or tears down a context, even the loaded one is only half there.
    if (ELF_Busy || ELF_Closing)
        return QMemBlocks();
    if (g_ProgramFileName && ELF_Contexts[0] && ELF_Contexts[0]->State == 1 && path == g_ProgramFileName())
        return ReadElfSegments(ELF_Contexts[0]);
    ProgressStart(QStringLiteral("Reading File..."), QFileInfo(path).size());
    ELF_CTX* remembered = ELF_CurrentCtx;
    QMemBlocks blocks;
    // Opened beside the program file (second slot) when one is loaded; closing it leaves that alone.
    if (ELF_CTX* ctx = ELF_Open(QFile::encodeName(path).constData(), false)) {
        blocks = ReadElfSegments(ctx);
        ELF_Close(ctx);
    }
    ELF_CurrentCtx = remembered;
    ProgressValue(QFileInfo(path).size());
    ProgressEnd();
    return blocks;
}

QMemBlocks ReadElfSegments(const ELF_CTX* ctx)
{
    QMemBlocks blocks;
    const int count = ELF_GetNumSegments(ctx);
    for (int i = 0; i < count; ++i) {
        const ELF32_PHDR& ph = ctx->Segments[i];
        if (ph.p_type != 1)
            continue;
        const U8* data = ELF_GetSegmentData(ctx, i);
        if (!data)
            continue;
        const U32 p = ph.p_paddr, v = ph.p_vaddr, s = ph.p_filesz;
        const U32 d = ELF_GetSegmentFirstSectionOffset(ctx, i);
        if (v != p)
            qDebug().noquote() << QStringLiteral("Virtual segment address differs from physical address by 0x%1 bytes")
                                      .arg(QString::number(v > p ? v - p : p - v, 16).toUpper());
        const U32 skip = s < d ? 0 : d;
        const U32 num = s - skip;
        if (num == 0)
            continue;
        // The file is outside input: a segment that would run past the address space is not loaded.
        if (U64(p) + skip + num > kAddressSpaceEnd || U64(v) + skip + num > kAddressSpaceEnd) {
            qWarning("Discarded ELF segment %d: it runs past the end of the address space", i);
            continue;
        }
        CMemBlock block;
        block.Addr = p + skip;
        block.RunAddr = v + skip;
        block.NumBytes = num;
        block.Data = QByteArray(reinterpret_cast<const char*>(data + skip), qsizetype(num));
        blocks.append(block);
    }
    return blocks;
}

// ---------------------------------------------------------------- text records

bool CheckSRecord(const char* line, int length)
{
    if (!line || length < 10 || line[0] != 'S' || !AllHex(line, 2, length))
        return false;
    const U32 count = HexByte(line + 2);
    if (U32(length) != 2 * count + 4)
        return false;
    return ((~ByteSum(line, 2, length)) & 0xFF) == HexByte(line + length - 2);
}

namespace {

RECORD _SRecord(const char* line, int length, bool& ok)
{
    RECORD r;
    ok = false;
    if (CheckSRecord(line, length)) {
        const int type = SRecordType(line);
        const int addrBytes = SRecordAddrBytes(type);
        const int count = int(HexByte(line + 2));
        // The byte count must hold the address and the checksum.
        if (addrBytes > 0 && count >= addrBytes + 1) {
            const U32 addr = HexValue(line + 4, addrBytes);
            const int numData = count - addrBytes - 1;
            if (U64(addr) + U64(numData) <= kAddressSpaceEnd) {
                r.Type = type;
                r.Block.Addr = r.Block.RunAddr = addr;
                r.Block.Data = HexData(line + 4 + 2 * addrBytes, numData);
                r.Block.NumBytes = U32(numData);
                ok = true;
                return r;
            }
        }
    }
    return r;
}

RECORD _HexRecord(const char* line, int length, U32& base, bool& ok)
{
    RECORD r;
    ok = false;
    if (CheckHexRecord(line, length)) {
        const int type = HexDigit(line[8]);
        const U32 offset = HexValue(line + 3, 2);
        const int count = int(HexByte(line + 1));
        switch (type) {
        case 0:
            if (U64(base) + offset + U64(count) <= kAddressSpaceEnd) {
                r.Block.Addr = r.Block.RunAddr = base + offset;
                r.Block.Data = HexData(line + 9, count);
                r.Block.NumBytes = U32(count);
                ok = true;
            }
            break;
        case 1: ok = length == 11; break;
        case 2:
        case 4:
            if (length == 15 && offset == 0) {
                base = HexValue(line + 9, 2) << (type == 2 ? 4 : 16);
                ok = true;
            }
            break;
        case 3:
        case 5: ok = length == 19 && offset == 0; break;
        default: break;
        }
        if (ok) {
            r.Type = type;
            return r;
        }
        r.Block = CMemBlock();
    }
    return r;
}

} // namespace

RECORD ParseSRecord(const char* line, int length, bool& ok)
{
    RECORD r = _SRecord(line, length, ok);
    if (!ok)
        ReportDiscarded(true, 1);
    return r;
}

bool CheckHexRecord(const char* line, int length)
{
    if (!line || length <= 10 || line[0] != ':' || line[7] != '0' || !AllHex(line, 1, length))
        return false;
    const U32 count = HexByte(line + 1);
    if (U32(length) != 2 * count + 11)
        return false;
    return ((ByteSum(line, 1, length) + HexByte(line + length - 2)) & 0xFF) == 0;
}

RECORD ParseHexRecord(const char* line, int length, U32& base, bool& ok)
{
    RECORD r = _HexRecord(line, length, base, ok);
    if (!ok)
        ReportDiscarded(false, 1);
    return r;
}

bool ReportCorruptRecord(const QString& path, int firstBad)
{
    if (firstBad == -1)
        return false;
    const QByteArray path8 = path.toUtf8();
    char buffer[4096];
    DIAG_GetText(124, buffer, I32(sizeof buffer), path8.constData(), firstBad);
    LOG_ErrorMsg(QString::fromUtf8(buffer));
    return true;
}

// ---------------------------------------------------------------- writing

int WriteFile(const QString& path, const U8* bytes, U32 count)
{
    if (count > 0 && !bytes)
        return -1;
    ProgressStart(QStringLiteral("Saving File..."), count);
    QFile f(path);
    // Unbuffered, so that a failing write shows at once and not at the close.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        // Nothing was written: a file that could not be opened is not ours to remove.
        ProgressEnd();
        return -1;
    }
    bool ok = true;
    if (count > 0) {
        const U32 chunk = std::min<U32>(count, CHUNK_SIZE);
        const U32 numWrites = count / chunk;
        U32 offset = 0;
        for (U32 i = 0; i < numWrites && ok; ++i) {
            const U32 len = i + 1 == numWrites ? count - offset : chunk;
            if (f.write(reinterpret_cast<const char*>(bytes) + offset, qint64(len)) != qint64(len)) {
                ok = false;
                break;
            }
            ProgressValue(offset);
            offset += len;
        }
    }
    f.close();
    if (ok && f.error() != QFileDevice::NoError)
        ok = false;
    if (!ok) {
        if (IsRemovableFile(path))
            QFile::remove(path);
        ProgressEnd();
        return -1;
    }
    ProgressEnd();
    return 0;
}

} // namespace VFile
