// What the data-file fuzz targets share: the input goes through the file readers, whose result must
// be a clean image (sorted, disjoint blocks inside the 32-bit address space), and a file with an
// invalid line must load nothing.
#pragma once

#include "symbols/datafile.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <cstdlib>
#include <unistd.h>

namespace fuzzdata {

inline void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

inline void CheckImage(const QMemBlocks& blocks)
{
    U64 end = 0;
    for (const CMemBlock& b : blocks) {
        if (b.NumBytes != U32(b.Data.size()) || b.NumBytes == 0 || b.Addr < end ||
            U64(b.Addr) + b.NumBytes > 0x100000000ull)
            std::abort();
        end = U64(b.Addr) + b.NumBytes;
    }
}

// Loads the input as a temporary file named with the given extension; false where the file cannot
// be written.
inline bool CheckAsFile(const uint8_t* data, size_t size, const char* extension)
{
    qInstallMessageHandler(Quiet);
    const QString name = QStringLiteral("fuzz_datafile_%1.%2").arg(qint64(getpid())).arg(QLatin1String(extension));
    const QString path = QDir::temp().filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(reinterpret_cast<const char*>(data), qint64(size));
    f.close();

    int firstBad = -1;
    CheckImage(VFile::ReadRecordFile(path, firstBad));
    const QMemBlocks blocks = VFile::ReadFile(path);
    CheckImage(blocks);
    if (firstBad != -1 && !blocks.isEmpty())
        std::abort();
    QFile::remove(path);
    return true;
}

// A single line read as one record.
inline void CheckRecord(const VFile::RECORD& r, bool ok)
{
    if (r.Block.NumBytes != U32(r.Block.Data.size()) || (ok && U64(r.Block.Addr) + r.Block.NumBytes > 0x100000000ull))
        std::abort();
}

} // namespace fuzzdata
