#pragma once
// Characters drawn as glyphs of one font at fixed columns. drawText shapes every piece it is given (a text
// layout each), which cost most of a monospaced view's paint; the characters of the Latin blocks need no
// shaping, so they map to the font's glyphs once per font and screen resolution, and a row then costs one
// glyph run per colour. Characters that do need shaping (or another font) are left to the text path.
#include <QFont>
#include <QPointF>
#include <QRawFont>
#include <QVector>

class QPainter;

class CGlyphTable
{
public:
    // Maps the painter's font anew when it or the resolution changed since the last call.
    void Update(const QPainter& p, int dpi);
    // The next Update maps the font again.
    void Invalidate() { m_Dpi = 0; }
    bool IsValid() const { return m_Raw.isValid(); }
    // The glyph of a character; 0 when it goes through the text path (controls, blanks, the soft hyphen,
    // characters beyond the Latin blocks).
    quint32 Glyph(QChar c) const { return c.unicode() < m_Glyphs.size() ? m_Glyphs[c.unicode()] : 0; }

    // One run: begun empty, glyphs added at their baseline positions, drawn in the painter's pen colour.
    void BeginRun();
    void AddGlyph(quint32 glyph, const QPointF& at);
    bool IsRunEmpty() const { return m_RunGlyphs.isEmpty(); }
    void DrawRun(QPainter& p) const;

    // The characters [from, from + count) of text as one run, character i at x + i * charWidth on the
    // baseline; blanks are skipped. False, with nothing drawn, when one of them needs the text path.
    bool DrawColumns(QPainter& p, const QString& text, int from, int count, qreal x, qreal charWidth, qreal baseline);

private:
    QFont m_Font;
    int m_Dpi = 0;
    QRawFont m_Raw;
    QVector<quint32> m_Glyphs;
    QVector<quint32> m_RunGlyphs;
    QVector<QPointF> m_RunPositions;
};
