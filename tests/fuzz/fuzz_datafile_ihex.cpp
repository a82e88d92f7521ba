// Feeds arbitrary text to the Intel HEX reader as a data file and as a single line: whatever it reads
// must be a clean image (sorted, disjoint blocks inside the 32-bit address space), and a file with an
// invalid line must load nothing.
#include "symbols/datafile.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <cstdlib>
#include <unistd.h>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void CheckImage(const QMemBlocks& blocks)
{
    U64 end = 0;
    for (const CMemBlock& b : blocks) {
        if (b.NumBytes != U32(b.Data.size()) || b.NumBytes == 0 || b.Addr < end ||
            U64(b.Addr) + b.NumBytes > 0x100000000ull)
            std::abort();
        end = U64(b.Addr) + b.NumBytes;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qInstallMessageHandler(Quiet);
    static const QString path = QDir::temp().filePath(QStringLiteral("fuzz_datafile_%1.hex").arg(qint64(getpid())));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    f.write(reinterpret_cast<const char*>(data), qint64(size));
    f.close();

    int firstBad = -1;
    CheckImage(VFile::ReadRecordFile(path, firstBad));
    const QMemBlocks blocks = VFile::ReadFile(path);
    CheckImage(blocks);
    if (firstBad != -1 && !blocks.isEmpty())
        std::abort();

    bool ok = false;
    U32 base = 0;
    const VFile::RECORD r = VFile::ParseHexRecord(reinterpret_cast<const char*>(data), int(size), base, ok);
    if (r.Block.NumBytes != U32(r.Block.Data.size()) || (ok && U64(r.Block.Addr) + r.Block.NumBytes > 0x100000000ull))
        std::abort();
    QFile::remove(path);
    return 0;
}
