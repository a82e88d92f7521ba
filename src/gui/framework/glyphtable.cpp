/*
 * Places Latin characters by column arithmetic and paints them as a single glyph run. Update has
 * to come first, with the painter that will draw, since it fills the table that Glyph reads.
 * BeginRun and AddGlyph collect the run in member arrays, which DrawRun then paints.
 */
#include "gui/framework/glyphtable.h"

#include <QGlyphRun>
#include <QPainter>

void CGlyphTable::Update(const QPainter& p, int dpi)
{
    if (dpi == m_Dpi && p.font() == m_Font)
        return;
    m_Dpi = dpi;
    m_Font = p.font();
    m_Raw = QRawFont::fromFont(m_Font);
    constexpr int CHARS = 0x300;
    // Zeros first, so an invalid font leaves all characters to the text path.
    m_Glyphs.fill(0, CHARS);
    if (!m_Raw.isValid())
        return;
    QString chars(CHARS, Qt::Uninitialized);
    for (int c = 0; c < CHARS; ++c)
        chars[c] = QChar(c);
    int n = CHARS;
    if (!m_Raw.glyphIndexesForChars(chars.constData(), CHARS, m_Glyphs.data(), &n)) {
        m_Glyphs.fill(0, CHARS);
        return;
    }
    for (int c = 0; c <= 0x20; ++c)
        m_Glyphs[c] = 0;
    for (int c = 0x7F; c <= 0xA0; ++c)
        m_Glyphs[c] = 0;
    m_Glyphs[0xAD] = 0;
}

void CGlyphTable::BeginRun()
{
    m_RunGlyphs.clear();
    m_RunPositions.clear();
}

void CGlyphTable::AddGlyph(quint32 glyph, const QPointF& at)
{
    m_RunGlyphs.append(glyph);
    m_RunPositions.append(at);
}

void CGlyphTable::DrawRun(QPainter& p) const
{
    if (m_RunGlyphs.isEmpty())
        return;
    QGlyphRun run;
    run.setRawFont(m_Raw);
    // The run refers to the arrays without copying them; they must stay unchanged until it is
    // drawn.
    run.setRawData(m_RunGlyphs.constData(), m_RunPositions.constData(), int(m_RunGlyphs.size()));
    p.drawGlyphRun(QPointF(0, 0), run);
}

bool CGlyphTable::DrawColumns(QPainter& p, const QString& text, int from, int count, qreal x, qreal charWidth,
                              qreal baseline)
{
    if (!m_Raw.isValid())
        return false;
    BeginRun();
    const int end = std::min<int>(from + count, int(text.size()));
    // Positions count from character 0 even if from is larger: with x 10 and width 8, character 3
    // lands at 34.
    for (int i = std::max(from, 0); i < end; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char(' '))
            continue;
        const quint32 g = Glyph(c);
        if (g == 0)
            return false;
        AddGlyph(g, QPointF(x + i * charWidth, baseline));
    }
    DrawRun(p);
    return true;
}
