/*
 * Resolves a font id in two layers: the user font if one is set, otherwise a default copied on
 * first use from the font it follows. All state sits in one FontState, whose defaults, metrics and
 * average width are caches that the getters fill on demand. GUI_SetFont empties these caches for
 * all ids, because one font can feed several others. Comparison and text output work on the font
 * that QFontInfo resolves, not on the one requested.
 */
#include "gui/framework/fonts.h"

#include "gui/framework/rowlookup.h"

#include "foundation/textutil.h"

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include <array>
#include <memory>
#include <optional>

namespace {

// Indexed directly by id, so the rows must stay in the order of GUI_FONT_ID.
const GUI_FONT_ROW g_Rows[GUI_NUM_FONTS] = {
    {FONT_APP, "FONT_APP", "Text", "Default text font"},
    {FONT_APP_MONO, "FONT_APP_MONO", "Value", "Default mono-spaced text font"},
    {FONT_ASM_CODE, "FONT_ASM_CODE", "Text",
     "Assembly code font as used by the disassembly and instruction trace windows"},
    {FONT_CONSOLE, "FONT_CONSOLE", "Text", "Console window font"},
    {FONT_EXEC_CNT_ASM, "FONT_EXEC_CNT_ASM", "Execution Counters", "Execution counters font"},
    {FONT_EXEC_CNT_SRC, "FONT_EXEC_CNT_SRC", "Execution Counters", "Execution counters font"},
    {FONT_ITEM_NAME, "FONT_ITEM_NAME", "Text", "Table text font"},
    {FONT_ITEM_VALUE, "FONT_ITEM_VALUE", "Value", "Table value text font"},
    {FONT_LINE_NUMBERS, "FONT_LINE_NUMBERS", "Line Numbers", "Line number font"},
    {FONT_SRC_CODE, "FONT_SRC_CODE", "Text", "Source code font as used by the source viewer"},
    {FONT_TABLE_HEADER, "FONT_TABLE_HEADER", "Text", "Table header font"},
};

const char* const g_FixedPitchFamilies[] = {
    "Fixed",       "Liberation Mono",  "Monospace",    "Nimbus Mono",     "Nimbus Mono L",    "Terminal",
    "Ubuntu Mono", "UM Typewriter",    "Terminus",     "ProFont",         "Lucida Console",   "Letter Gothic",
    "HyperFont",   "FixedSys",         "Everson Mono", "Droid Sans Mono", "Dejavu Sans Mono", "Courier",
    "Courier New", "Courier 10 Pitch", "Consolas",     "Andale Mono",     "FreeMono",         "TlwgTypewriter",
    "Menlo",       "Monaco",
};

// The font each default follows (-1: the application font copy).
const int g_DerivedFrom[GUI_NUM_FONTS] = {
    -1,             // FONT_APP
    FONT_APP,       // FONT_APP_MONO, through GUI_MatchFont
    FONT_APP_MONO,  // FONT_ASM_CODE
    FONT_APP,       // FONT_CONSOLE
    FONT_ASM_CODE,  // FONT_EXEC_CNT_ASM
    FONT_SRC_CODE,  // FONT_EXEC_CNT_SRC
    FONT_APP,       // FONT_ITEM_NAME
    FONT_APP_MONO,  // FONT_ITEM_VALUE
    FONT_SRC_CODE,  // FONT_LINE_NUMBERS
    FONT_APP_MONO,  // FONT_SRC_CODE
    FONT_ITEM_NAME, // FONT_TABLE_HEADER
};

struct FontState
{
    // Empty while the id follows its default.
    std::array<std::optional<QFont>, GUI_NUM_FONTS> User;
    // Set by GUI_SetFont with store; a later call without store leaves it set, and only a reset
    // clears it.
    std::array<bool, GUI_NUM_FONTS> Stored = {};
    // Copies of the source fonts, so a change of a source shows only once the entry is emptied.
    std::array<std::optional<QFont>, GUI_NUM_FONTS> Defaults;
    std::array<std::unique_ptr<QFontMetrics>, GUI_NUM_FONTS> Metrics;
    std::optional<int> AvgCharWidth;
    // GUI_ClearFontMetrics keeps it, so a user FONT_APP handed to QApplication does not become the
    // base that the default is rebuilt from. After GUI_ClearFontCache the next request reads the
    // application font again.
    std::unique_ptr<QFont> NormalFont;
};

FontState& _State()
{
    static FontState state;
    return state;
}

bool _IsValid(int id) { return id >= 0 && id < GUI_NUM_FONTS; }

// The default-constructed font answers for every other id.
const QFont& _OtherFont()
{
    static const QFont font;
    return font;
}

// Qt 6 weights of the 0..99 scale's named steps.
struct WeightStep
{
    int Legacy;
    QFont::Weight Qt;
};
const WeightStep g_WeightSteps[] = {
    {0, QFont::Thin},      {12, QFont::ExtraLight}, {25, QFont::Light},     {50, QFont::Normal}, {57, QFont::Medium},
    {63, QFont::DemiBold}, {75, QFont::Bold},       {81, QFont::ExtraBold}, {87, QFont::Black},
};

} // namespace

// Picks the nearest step. The strict comparison gives a tie to the lighter one: 60 is 3 away from
// both 57 and 63 and becomes Medium. Values beyond the scale end at Thin or Black.
QFont::Weight GUI_WeightToQt(int weight)
{
    const WeightStep* best = &g_WeightSteps[0];
    for (const WeightStep& step : g_WeightSteps)
        if (qAbs(step.Legacy - weight) < qAbs(best->Legacy - weight))
            best = &step;
    return best->Qt;
}

// The same nearest-step search on Qt's scale: 700 gives 75, and 650, halfway between DemiBold and
// Bold, gives 63.
int GUI_WeightFromQt(int qtWeight)
{
    const WeightStep* best = &g_WeightSteps[0];
    for (const WeightStep& step : g_WeightSteps)
        if (qAbs(int(step.Qt) - qtWeight) < qAbs(int(best->Qt) - qtWeight))
            best = &step;
    return best->Legacy;
}

GUI_FONT_ROW GUI_GetFontRow(int id) { return _IsValid(id) ? g_Rows[id] : GUI_FONT_ROW{-1, "", "", ""}; }

const QFont& GUI_GetFont(int id)
{
    if (!_IsValid(id))
        return _OtherFont();
    const std::optional<QFont>& user = _State().User[id];
    return user ? *user : GUI_GetDefaultFont(id);
}

const QFont& GUI_GetDefaultFont(int id)
{
    if (!_IsValid(id))
        return _OtherFont();
    // Copies the source's current font, user font included, and recurses until an id with -1 is
    // reached: FONT_LINE_NUMBERS asks FONT_SRC_CODE, then FONT_APP_MONO, then FONT_APP. A cycle in
    // g_DerivedFrom would never end. The reference stays valid during the recursion because the
    // array does not move its elements.
    std::optional<QFont>& cached = _State().Defaults[id];
    if (!cached) {
        const int from = g_DerivedFrom[id];
        if (from < 0)
            cached = *GUI_GetNormalFont();
        else if (id == FONT_APP_MONO)
            cached = GUI_MatchFont(GUI_GetFont(from));
        else
            cached = GUI_GetFont(from);
    }
    return *cached;
}

void GUI_SetFont(int id, const QFont& font, bool store)
{
    if (!_IsValid(id))
        return;
    // A font equal to the default is kept as no user font at all, so the id goes on following its
    // source when that changes later.
    if (GUI_FontsDiffer(font, GUI_GetDefaultFont(id))) {
        _State().User[id] = font;
        if (store)
            _State().Stored[id] = true;
    } else {
        GUI_ResetFont(id);
    }
    // Other ids may hold copies of this font: a new FONT_SRC_CODE has to reach FONT_LINE_NUMBERS
    // and FONT_EXEC_CNT_SRC too.
    GUI_ClearFontMetrics();
    if (id == FONT_APP)
        QApplication::setFont(font);
}

// Empties this id's entries only. Defaults that were copied from it are renewed by
// GUI_ClearFontMetrics, which GUI_SetFont calls afterwards.
void GUI_ResetFont(int id)
{
    if (!_IsValid(id))
        return;
    FontState& s = _State();
    s.User[id].reset();
    s.Stored[id] = false;
    s.Defaults[id].reset();
    s.Metrics[id].reset();
}

bool GUI_HasUserFont(int id) { return _IsValid(id) && _State().User[id].has_value(); }

bool GUI_IsFontStored(int id) { return _IsValid(id) && _State().Stored[id]; }

int GUI_FontIdFromText(const QString& text) { return GUI_RowIdFromText(text, g_Rows); }

// Takes family, weight and slant from the resolved application font but fixes the size at 8
// points. The state owns the result, which GUI_ClearFontCache destroys.
QFont* GUI_GetNormalFont()
{
    std::unique_ptr<QFont>& normal = _State().NormalFont;
    if (!normal) {
        const QFontInfo info(QApplication::font());
        normal = std::make_unique<QFont>(info.family());
        normal->setWeight(QFont::Weight(info.weight()));
        normal->setItalic(info.italic());
        normal->setPointSize(8);
        normal->setStyleName(QStringLiteral("Normal"));
    }
    return normal.get();
}

bool GUI_IsFixedPitchFamily(const QString& family)
{
    for (const char* name : g_FixedPitchFamilies)
        if (family.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QFont GUI_MatchFont(const QFont& font)
{
    if (GUI_IsFixedPitchFamily(font.family()))
        return font;
    QFont probe(font);
    probe.setFamily(QStringLiteral("unknown"));
    probe.setStyleHint(QFont::TypeWriter, QFont::PreferDefault);
    const QFontInfo info(probe);
    QFont match(info.family());
    match.setPointSize(info.pointSize());
    match.setWeight(QFont::Weight(info.weight()));
    match.setItalic(info.italic());
    match.setStyleName(info.styleName());
    match.setStyleHint(QFont::TypeWriter);
    return match;
}

// Two requests that resolve to the same family, size, weight and slant are equal, even if their
// family names differ. Underline, strikeout and style name are not compared.
bool GUI_FontsDiffer(const QFont& a, const QFont& b)
{
    const QFontInfo ia(a), ib(b);
    return ia.family() != ib.family() || ia.pointSize() != ib.pointSize() || ia.weight() != ib.weight() ||
           ia.italic() != ib.italic();
}

// Example: bold italic is 75 * 4 + 1 = 301; the low bit gives italic and 301 / 4 gives 75. Weights
// above 50 read as bold, so 57 becomes "Bold", while 25 becomes "Normal".
QString GUI_StyleFromWeight(int code)
{
    const bool italic = code & 1;
    const int weight = code / 4;
    if (italic)
        return weight > 50 ? QStringLiteral("Bold Italic") : QStringLiteral("Italic");
    return weight > 50 ? QStringLiteral("Bold") : QStringLiteral("Normal");
}

// The order of the tests decides mixed names: "DemiBold" contains "Bold" and gives 75. Unknown
// styles give 50.
int GUI_WeightFromStyle(const QString& style)
{
    if (style.contains(QLatin1String("Bold"), Qt::CaseInsensitive) ||
        style.contains(QLatin1String("Black"), Qt::CaseInsensitive) ||
        style.contains(QLatin1String("Dark"), Qt::CaseInsensitive))
        return 75;
    if (style.contains(QLatin1String("Medium"), Qt::CaseInsensitive))
        return 63;
    if (style.contains(QLatin1String("Light"), Qt::CaseInsensitive))
        return 25;
    return 50;
}

QString GUI_ComposeFontText(const QString& family, int pointSize, const QString& style)
{
    return family + QStringLiteral(",  ") + QString::number(pointSize) + QStringLiteral("pt,  ") + style;
}

QString GUI_FontToText(const QFont& font)
{
    const QFontInfo info(font);
    const int code = GUI_WeightFromQt(info.weight()) * 4 + (info.italic() ? 1 : 0);
    return GUI_ComposeFontText(info.family(), info.pointSize(), GUI_StyleFromWeight(code));
}

QString GUI_FontToText(int id)
{
    if (!_IsValid(id)) {
        const QFontInfo info(_OtherFont());
        return GUI_ComposeFontText(info.family(), info.pointSize(), QStringLiteral("Normal"));
    }
    return GUI_FontToText(GUI_GetFont(id));
}

// Needs exactly three comma-separated parts, so a family name with a comma is rejected and a
// default font returned. A size outside 1..59 also clears valid, yet the returned font still
// carries the family and style; callers must look at valid to tell.
QFont GUI_ParseFontText(const QString& text, bool* valid)
{
    if (valid)
        *valid = false;
    QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 3)
        return QFont();
    for (QString& part : parts)
        part = part.trimmed().remove(QLatin1Char('"'));
    QString sizeText = parts[1];
    sizeText.remove(QStringLiteral("pt"));
    bool ok = false;
    const uint size = sizeText.toUInt(&ok, 10);
    const QString& style = parts[2];
    QFont font(parts[0]);
    if (ok && size >= 1 && size <= 59)
        font.setPointSize(int(size));
    font.setWeight(GUI_WeightToQt(GUI_WeightFromStyle(style)));
    font.setItalic(style.contains(QLatin1String("Italic"), Qt::CaseInsensitive) ||
                   style.contains(QLatin1String("Oblique"), Qt::CaseInsensitive));
    font.setStyleName(style);
    if (valid)
        *valid = ok && size >= 1 && size <= 59;
    return font;
}

// The cache owns the metrics, so the pointer holds only until the font is next set or reset or the
// caches are cleared; it is null for an invalid id.
QFontMetrics* GUI_GetFontMetrics(int id)
{
    if (!_IsValid(id))
        return nullptr;
    std::unique_ptr<QFontMetrics>& metrics = _State().Metrics[id];
    if (!metrics)
        metrics = std::make_unique<QFontMetrics>(GUI_GetFont(id));
    return metrics.get();
}

int GUI_GetTextWidth(int id, const QString& text)
{
    const QFontMetrics* metrics = GUI_GetFontMetrics(id);
    return metrics ? metrics->horizontalAdvance(text) : 0;
}

// Line spacing is height plus leading and falls below the height when the leading is negative,
// hence the larger of the two.
int GUI_GetFontLineHeight(int id)
{
    const QFontMetrics* metrics = GUI_GetFontMetrics(id);
    return metrics ? qMax(metrics->height(), metrics->lineSpacing()) : 0;
}

// Table windows size columns by characters: the width of an average English letter, capitals and small
// letters weighted alike.
int GUI_GetAvgCharWidth()
{
    std::optional<int>& cached = _State().AvgCharWidth;
    if (cached)
        return *cached;
    const QFontMetrics* metrics = GUI_GetFontMetrics(FONT_ITEM_NAME);
    const QHash<char, float>& freq = TextUtil::GetLetterFrequencies();
    double sum = 0, weights = 0;
    for (char c = 'a'; c < 'z'; ++c) {
        const float f = freq.value(c);
        for (char letter : {char(c - 'a' + 'A'), c}) {
            sum += metrics->horizontalAdvance(QChar(letter)) * double(f);
            weights += f;
        }
    }
    // The weighted mean is widened by 3 percent and cut to whole pixels: 7.0 gives 7.21 and so 7,
    // 7.8 gives 8.03 and so 8. Without any weights the result is 0 instead of a division by zero.
    cached = weights > 0 ? int(sum * 1.03 / weights) : 0;
    return *cached;
}

// The source editor draws its marks as thick as the font's strokes: the dark pixels across the middle
// row of a drawn "I".
int GUI_GetStrokeWidth(const QFont& font)
{
    const int w = QFontMetrics(font).horizontalAdvance(QLatin1Char('0'));
    if (w <= 0)
        return 1;
    QImage image(w, w, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter painter(&image);
        painter.setFont(font);
        painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("I"));
    }
    int count = 0;
    const int y = w / 2;
    for (int x = 0; x < w; ++x) {
        const QRgb p = image.pixel(x, y);
        // The factors add up to 32, so a grey pixel keeps its own value: 99 counts as dark, 100
        // does not, and pale antialiased edges are left out.
        if ((11 * qRed(p) + 16 * qGreen(p) + 5 * qBlue(p)) / 32 < 100)
            ++count;
    }
    // A thin or pale stroke may leave no dark pixel in the row; the marks still get a width of 1.
    return qMax(count, 1);
}

// User fonts and stored marks stay; defaults go along with the metrics so that the whole chain is
// derived anew.
void GUI_ClearFontMetrics()
{
    FontState& s = _State();
    for (int id = 0; id < GUI_NUM_FONTS; ++id) {
        s.Metrics[id].reset();
        s.Defaults[id].reset();
    }
    s.AvgCharWidth.reset();
}

// Defaults already copied stay cached, so a new normal font reaches them only when they are
// emptied as well.
void GUI_ClearFontCache()
{
    FontState& s = _State();
    for (auto& metrics : s.Metrics)
        metrics.reset();
    s.NormalFont.reset();
}

void GUI_ResetAllFonts()
{
    for (int id = 0; id < GUI_NUM_FONTS; ++id)
        GUI_ResetFont(id);
}
