// The hex dump's line layout.
#include "gui/memory/memlayout.h"

#include "foundation/printf.h"
#include "foundation/valuetypes.h"

#include <algorithm>

// Works out the geometry of a hex dump line and renders its texts from a view buffer. Columns and
// addresses are converted both ways from the same MEMVIEW_GEOM, and no state is kept between
// calls. The formatters must produce the very cells the column arithmetic assumes, so a change of
// blanks or grouping has to be made in both.
U32 MEMVIEW_GetBytesPerLine(U32 chars, U32 itemSize)
{
    chars &= 0xFFFF;
    if (chars <= 24 || itemSize == 0)
        return 0;
    const U32 d = 4 / itemSize;
    // A row needs Bpl / ItemSize + 3.125 * Bpl + 10 cells; this solves that for Bpl, scaled by 4,
    // with one cell to spare. 80 cells of 1-byte items give 276 / 16.5, so 16 bytes.
    const U32 r = U32((4.0 * chars - 44.0) / (d + 12.5));
    if (r < 2)
        return 1;
    if (r >= 65536)
        return r;
    U32 p = 1;
    while (p * 2 <= r)
        p *= 2;
    return p;
}

int MEMVIEW_GetItemAreaWidth(U32 bpl, U32 itemSize)
{
    if (itemSize == 0)
        return 0;
    // One blank per item but the last, two digits per byte and a blank between groups of 8: 16
    // bytes as 4-byte items take 4 + 32 - 1 + 1 = 36 cells.
    return int(bpl / itemSize + 2 * bpl - 1 + std::max<int>(int(bpl / 8) - 1, 0));
}

int MEMVIEW_GetTextColumnStart(const MEMVIEW_GEOM& g) { return MEMVIEW_GetItemAreaWidth(g.Bpl, g.ItemSize) + 12; }

// The subtraction wraps for an address below BufStart, which still gives the right remainder while
// Bpl is a power of two: BufStart 0x1000, Bpl 16 and address 0xFFC give 0xFF0.
U32 MEMVIEW_GetLineStart(const MEMVIEW_GEOM& g, U32 addr) { return g.Bpl ? addr - (addr - g.BufStart) % g.Bpl : addr; }

U32 MEMVIEW_AlignToItem(const MEMVIEW_GEOM& g, U32 addr)
{
    if (!g.Bpl || !g.ItemSize)
        return addr;
    return addr - ((addr - g.BufStart) % g.Bpl) % g.ItemSize;
}

U32 MEMVIEW_GetByteDisplayIndex(const MEMVIEW_GEOM& g, U32 addr)
{
    if (!g.ItemSize)
        return 0;
    const U32 k = (addr - MEMVIEW_GetLineStart(g, addr)) % g.ItemSize;
    return g.BigEndian ? k : g.ItemSize - 1 - k;
}

int MEMVIEW_GetItemColumn(const MEMVIEW_GEOM& g, U32 addr, int nibble)
{
    if (!g.ItemSize)
        return 0;
    const U32 o = addr - MEMVIEW_GetLineStart(g, addr);
    const U32 f = o / g.ItemSize;
    const U32 e = MEMVIEW_GetByteDisplayIndex(g, addr);
    // With little-endian 4-byte items, offset 9 is digit pair 2 of item 2: 10 + 2 * (2 + 8) + 1
    // group blank + 2 item blanks = column 33.
    return int(10 + 2 * (e + g.ItemSize * f) + o / 8 + U32(nibble) + f);
}

int MEMVIEW_GetTextColumn(const MEMVIEW_GEOM& g, U32 addr)
{
    return MEMVIEW_GetTextColumnStart(g) + int(addr - MEMVIEW_GetLineStart(g, addr));
}

U32 MEMVIEW_GetAddressAt(const MEMVIEW_GEOM& g, int row, int col)
{
    const int n = int(g.ItemSize ? g.ItemSize : 1);
    int p = 0, k = 0, t = -1;
    if (col > 9) {
        int c = col - 10;
        const int len = (2 * n + 1) * (8 / n) + 1;
        // Takes out the extra blank of each group passed, so that items have an even pitch. Column
        // 33 with 4-byte items: 23 becomes 22, which is item 2, cell 4, and so little-endian byte
        // 9.
        c -= c / len;
        k = c / (2 * n + 1);
        p = c % (2 * n + 1);
        t = col - MEMVIEW_GetTextColumnStart(g);
    }
    if (!g.BigEndian)
        p = 2 * n - 1 - p;
    const int o = p / 2 + k * n;
    const U32 base = U32(row) * g.Bpl + g.BufStart;
    // Columns in the text area work out to an item offset of at least Bpl; the byte offset is then
    // t, the distance from the start of the text.
    return o < int(g.Bpl) ? base + U32(o) : base + U32(t);
}

int MEMVIEW_GetNibbleAt(const MEMVIEW_GEOM& g, int col)
{
    if (col <= 9 || col >= MEMVIEW_GetTextColumnStart(g))
        return 1;
    const int n = int(g.ItemSize ? g.ItemSize : 1);
    int c = col - 10;
    const int len = (2 * n + 1) * (8 / n) + 1;
    c -= c / len;
    if ((c + 1) % (2 * n + 1) == 0)
        return 1;
    return (c % (2 * n + 1)) % 2;
}

static bool _InBuffer(const CMemBuffer& buf, U64 addr, U64 count)
{
    // The sum is 64-bit, so a range that ends at 4 GiB does not wrap to 0.
    return buf.pData && addr >= buf.Addr && addr + count <= U64(buf.Addr) + buf.NumBytes;
}

bool MEMVIEW_GetItemValue(const MEMVIEW_GEOM& g, const CMemBuffer& buf, U32 item, U32* value)
{
    const U32 n = g.ItemSize ? g.ItemSize : 1;
    if (!_InBuffer(buf, item, n))
        return false;
    const U8* b = buf.pData + (item - buf.Addr);
    U32 v = 0;
    for (U32 i = 0; i < n; ++i)
        v = g.BigEndian ? (v << 8) | b[i] : v | U32(b[i]) << (8 * i);
    *value = v;
    return true;
}

bool MEMVIEW_LineHasData(const MEMVIEW_GEOM& g, const CMemBuffer& buf, U64 lineAddr)
{
    return lineAddr <= 0xFFFFFFFFull && _InBuffer(buf, lineAddr, g.Bpl);
}

QString MEMVIEW_FormatItems(const MEMVIEW_GEOM& g, const CMemBuffer& buf, U64 lineAddr)
{
    const U32 n = g.ItemSize ? g.ItemSize : 1;
    const U32 count = g.Bpl / n;
    const bool data = MEMVIEW_LineHasData(g, buf, lineAddr);
    QString s;
    s.reserve(int(count * (2 * n + 1) + g.Bpl / 8));
    for (U32 i = 0; i < count; ++i) {
        const U32 addr = U32(lineAddr) + i * n;
        // The status of an item's first byte stands for the whole item. A line that is not wholly
        // in the buffer counts as 3, and its bytes are not read.
        const U8 state = data ? buf.pStatus[addr - buf.Addr] : 3;
        if (state == 3 || state == 1) {
            s += QString(int(2 * n), QLatin1Char(state == 3 ? '.' : '-'));
        } else {
            U32 v = 0;
            const U8* b = buf.pData + (addr - buf.Addr);
            if (n == 4)
                v = UTIL_LoadU32(b, g.BigEndian);
            else if (n == 2)
                v = g.BigEndian ? 256u * b[0] + b[1] : b[0] + 256u * b[1];
            else
                v = b[0];
            s += QStringLiteral("%1").arg(v, int(2 * n), 16, QLatin1Char('0')).toUpper();
        }
        s += QLatin1Char(' ');
        if ((i + 1) * n % 8 == 0 && i + 1 < count)
            s += QLatin1Char(' ');
    }
    return s;
}

char MEMVIEW_TextChar(U8 byte, U8 state)
{
    if (state != 0 || byte <= 32 || byte == 127 || (byte >= 128 && byte <= 160) || byte == 173)
        return '.';
    return char(byte);
}

QString MEMVIEW_FormatText(const MEMVIEW_GEOM& g, const CMemBuffer& buf, U64 lineAddr)
{
    const bool data = MEMVIEW_LineHasData(g, buf, lineAddr);
    QString s;
    s.reserve(int(g.Bpl));
    for (U32 i = 0; i < g.Bpl; ++i) {
        if (!data) {
            s += QLatin1Char('.');
            continue;
        }
        const U32 at = U32(lineAddr) + i - buf.Addr;
        // Latin-1 like the dump's single-byte view.
        s += QChar(uchar(MEMVIEW_TextChar(buf.pData[at], buf.pStatus[at])));
    }
    return s;
}

QString MEMVIEW_FormatLine(const MEMVIEW_GEOM& g, const CMemBuffer& buf, U64 lineAddr)
{
    QString s = QStringLiteral("%1").arg(U32(lineAddr), 8, 16, QLatin1Char('0')).toUpper();
    s += QLatin1String("  ");
    s += MEMVIEW_FormatItems(g, buf, lineAddr);
    s += QLatin1Char(' ');
    s += MEMVIEW_FormatText(g, buf, lineAddr);
    return s;
}
