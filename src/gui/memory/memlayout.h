#pragma once
// The hex dump's line layout: bytes per line, cells and addresses, and the texts of a line. Free of
// widgets so that the arithmetic can be checked on its own; all offsets are 32-bit unsigned and wrap.
#include "foundation/types.h"

#include <QString>

class CMemBuffer;

struct MEMVIEW_GEOM
{
    U32 BufStart = 0; // the view buffer's first address
    U32 Bpl = 0;      // bytes per line
    U32 ItemSize = 1; // 1, 2 or 4
    bool BigEndian = false;
};

// Bytes per line for an editor chars character cells wide; 0 when nothing fits.
U32 MEMVIEW_GetBytesPerLine(U32 chars, U32 itemSize);
// Width of the item area in cells; the text column starts 12 cells further.
int MEMVIEW_GetItemAreaWidth(U32 bpl, U32 itemSize);
int MEMVIEW_GetTextColumnStart(const MEMVIEW_GEOM& g);
U32 MEMVIEW_GetLineStart(const MEMVIEW_GEOM& g, U32 addr);
U32 MEMVIEW_AlignToItem(const MEMVIEW_GEOM& g, U32 addr);
// Position of the byte's digit pair within its item (little-endian items show their highest byte first).
U32 MEMVIEW_GetByteDisplayIndex(const MEMVIEW_GEOM& g, U32 addr);
int MEMVIEW_GetItemColumn(const MEMVIEW_GEOM& g, U32 addr, int nibble);
int MEMVIEW_GetTextColumn(const MEMVIEW_GEOM& g, U32 addr);
U32 MEMVIEW_GetAddressAt(const MEMVIEW_GEOM& g, int row, int col);
int MEMVIEW_GetNibbleAt(const MEMVIEW_GEOM& g, int col);
// The item's value from buffer bytes in the target's byte order; false when the item is not in the buffer.
bool MEMVIEW_GetItemValue(const MEMVIEW_GEOM& g, const CMemBuffer& buf, U32 item, U32* value);
// Whether the line starting at lineAddr lies in the buffer (and below 4 GiB).
bool MEMVIEW_LineHasData(const MEMVIEW_GEOM& g, const CMemBuffer& buf, U64 lineAddr);
// The item area of a line: item texts each with a trailing blank, one more blank after each group of 8
// bytes but the last.
QString MEMVIEW_FormatItems(const MEMVIEW_GEOM& g, const CMemBuffer& buf, U64 lineAddr);
// The text column of a line: one character per byte, '.' for unprintable or not valid bytes.
QString MEMVIEW_FormatText(const MEMVIEW_GEOM& g, const CMemBuffer& buf, U64 lineAddr);
// A whole row: address, two blanks, items, one blank, text.
QString MEMVIEW_FormatLine(const MEMVIEW_GEOM& g, const CMemBuffer& buf, U64 lineAddr);
// The character a byte shows in the text column.
char MEMVIEW_TextChar(U8 byte, U8 state);
