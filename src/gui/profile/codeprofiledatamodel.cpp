// CCodeProfileDataModel: the Qt model over the profile tree, its texts and roles, and the statistics of
// both blocks of every item.
#include "gui/profile/codeprofiledatamodel.h"

#include "device/device.h"
#include "device/disasm.h"
#include "foundation/numfmt.h"
#include "gui/framework/colors.h"
#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"
#include "gui/framework/modelviewwindow.h"
#include "gui/framework/painting.h"
#include "gui/framework/palette.h"
#include "gui/framework/tooltip.h"
#include "gui/profile/cpstats.h"
#include "symbols/symanalysis.h"
#include "symbols/symsrcfiles.h"
#include "symbols/symsrclines.h"

#include <QApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <QStyle>

#include <cmath>

namespace {

// Indexed by column number in headerData, so the order has to follow the CP_COLUMN_ values; adding
// or moving a column means changing both together.
const char* const kColumnTitles[CP_NUM_COLUMNS] = {"Function",  "Source Coverage", "Inst. Coverage",
                                                   "Run Count", "Fetch Count",     "Load"};

// One time for every instance: whole-table notices at most every 200 ms.
qint64 LastNotifyMs = 0;

// Gates the texts, check boxes and sort keys of a row. An item that fails the test still holds its
// place in Children, so rowCount counts it and index() hands out an index for it.
bool IsShown(const CP_ITEM& item) { return item.IsUsable(); }

} // namespace

CCodeProfileDataModel::CCodeProfileDataModel(CModelViewWindow* owner)
    : CTableModel(owner)
{
    setObjectName(QStringLiteral("CodeProfileDataModel"));
}

CCodeProfileDataModel::~CCodeProfileDataModel() = default;

// ---- Qt model ----

CP_ITEM* CCodeProfileDataModel::GetItem(const QModelIndex& index) const
{
    // The invalid index stands for the invisible root, as Qt expects, so rowCount and hasChildren
    // need no special case for the top level. The const_cast lets callers such as data() store a
    // resolved name in the item.
    if (!index.isValid())
        return const_cast<CP_ITEM*>(&m_Root);
    return static_cast<CP_ITEM*>(index.internalPointer());
}

QModelIndex CCodeProfileDataModel::GetIndex(const CP_ITEM* item, int column) const
{
    // The root has no index of its own: null, the root itself and an item without a parent all map
    // to the invalid index, which GetItem turns back into the root.
    if (!item || item == &m_Root || !item->Parent)
        return QModelIndex();
    return createIndex(item->Row, column, const_cast<CP_ITEM*>(item));
}

QModelIndex CCodeProfileDataModel::index(int row, int column, const QModelIndex& parent) const
{
    // Only the upper bound of the column and the sign of the row are settled here; the upper bound
    // of the row depends on the parent and is tested in each branch below.
    if (row < 0 || column < 0 || column >= CP_NUM_COLUMNS)
        return QModelIndex();
    if (parent.isValid()) {
        const CP_ITEM* p = GetItem(parent);
        if (!p || !IsShown(*p) || row >= p->Children.size())
            return QModelIndex();
        // The index carries a raw pointer to the element inside the parent's Children. It stays
        // usable only while that element stays where it is, so changes to the tree have to happen
        // inside a model reset.
        return createIndex(row, column, const_cast<CP_ITEM*>(&p->Children[row]));
    }
    if (row >= m_Root.Children.size())
        return QModelIndex();
    return createIndex(row, column, const_cast<CP_ITEM*>(&m_Root.Children[row]));
}

QModelIndex CCodeProfileDataModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    const CP_ITEM* item = GetItem(index);
    // Top-level items report no parent because the root is represented by the invalid index. An
    // item that is not usable is answered the same way before its Parent is looked at.
    if (!IsShown(*item) || !item->Parent || item->Parent == &m_Root)
        return QModelIndex();
    // The parent index is given in column 0, matching rowCount and hasChildren, which report
    // children for column 0 alone.
    return createIndex(item->Parent->Row, 0, item->Parent);
}

int CCodeProfileDataModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return GetItem(parent)->Children.size();
}

int CCodeProfileDataModel::columnCount(const QModelIndex&) const { return CP_NUM_COLUMNS; }

bool CCodeProfileDataModel::hasChildren(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return false;
    return !GetItem(parent)->Children.isEmpty();
}

bool CCodeProfileDataModel::removeRows(int, int, const QModelIndex&) { return false; }

bool CCodeProfileDataModel::canFetchMore(const QModelIndex&) const { return true; }

void CCodeProfileDataModel::fetchMore(const QModelIndex&) {}

int CCodeProfileDataModel::RefreshItem(const QModelIndex&) { return 0; }

int CCodeProfileDataModel::UpdateItem(const QModelIndex&) { return 0; }

void CCodeProfileDataModel::Clear()
{
    // The reset has to enclose DropTree: indexes held by views point straight into the items that
    // are destroyed there, and the reset makes the views let go of them.
    BeginReset();
    DropTree();
    endResetModel();
}

void CCodeProfileDataModel::DropTree()
{
    // Assigning a fresh root destroys the whole tree with it. This sends no notice to views, so
    // the caller has to have a reset open.
    m_Root = CP_ITEM();
    // With the maxima at zero, GetBarFraction scales against 100 until UpdateMetrics has found new
    // ones.
    m_MaxLoad = m_MaxInstCoverage = m_MaxSrcCoverage = 0;
}

QVariant CCodeProfileDataModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < CP_NUM_COLUMNS)
        return QString::fromLatin1(kColumnTitles[section]);
    return CTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags CCodeProfileDataModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = CTableModel::flags(index);
    // These two columns hold the check boxes of the coverage and load filters. The flag set here
    // also decides whether setData toggles a filter and whether the bar is moved right to leave
    // room for the box.
    if (index.isValid() && (index.column() == CP_COLUMN_INST_COVERAGE || index.column() == CP_COLUMN_LOAD) &&
        IsShown(*GetItem(index)))
        f |= Qt::ItemIsUserCheckable;
    return f;
}

bool CCodeProfileDataModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Neither value nor role is looked at for a checkable cell: each call toggles the filter, so
    // setting the same state twice does not leave it unchanged.
    if (index.isValid() && (flags(index) & Qt::ItemIsUserCheckable) && IsShown(*GetItem(index))) {
        ToggleItemFilter(index);
        return true;
    }
    return CTableModel::setData(index, value, role);
}

// ---- texts ----

QString CCodeProfileDataModel::GetNameText(CP_ITEM& item) const
{
    // Names of instructions are built on first use and then kept in the item, so disassembly is
    // paid for only by rows whose text is asked for.
    if (item.Kind == CP_ITEM_INSTRUCTION && !item.NameResolved) {
        const U32 addr = item.Range.Addr;
        QString text = Disasm::GetInstText(addr);
        if (text.isEmpty() && !Disasm::IsInstTextCached(addr)) {
            // The whole function is analyzed first; a nonzero result falls back to the single
            // instruction. Both are skipped if the text is already marked as cached, even when it
            // is empty.
            if (Disasm::AnalyzeFunction(addr) != 0)
                Disasm::AnalyzeInst(addr);
            text = Disasm::GetInstText(addr);
        }
        // NameResolved stays false here, so the next request tries again, and the existing name is
        // shown in the meantime.
        if (text.isEmpty())
            return item.Name;
        // The longest run goes first so that later passes catch what is left. Seven spaces become
        // three after the first pass (five turn into one, two remain), and the three-space pass
        // then makes them one.
        for (const char* run : {"     ", "    ", "   ", "  "})
            text.replace(QLatin1String(run), QLatin1String(" "));
        item.Name = TextUtil::FormatHex(addr, 8, false, true) + QStringLiteral("  ") + text;
        item.NameResolved = true;
        return item.Name;
    }
    if (item.Kind == CP_ITEM_LINE && !item.NameResolved) {
        // The document is requested before the line text is read from it. If the text comes back
        // empty, the item keeps its old name and stays unresolved, so a later call can succeed.
        item.SrcLoc.GetDocument(true);
        QString text = item.SrcLoc.GetLineText();
        if (!text.isEmpty()) {
            text.remove(QLatin1Char('\n'));
            text.remove(QLatin1Char('\r'));
            item.Name = TextUtil::FormatUInt(item.SrcLoc.Line, true) + QStringLiteral(": ") + text.trimmed();
            item.NameResolved = true;
        }
        return item.Name;
    }
    return item.Name;
}

QString CCodeProfileDataModel::GetCoverageText(const CP_ITEM& item) const
{
    // An item excluded from coverage shows a blank cell, while one without instructions shows N/A.
    // Both have a coverage value of 0, so the text is what tells them apart from code that did not
    // run.
    if (IsExcluded(item, CP_FILTER_COVERAGE))
        return QString();
    const CP_STATS& s = item.FilteredStats;
    if (s.NumInsts == 0)
        return QStringLiteral("  N/A");
    // With 3 of 4 instructions covered, InstCoverage is 75 and the text ends in (3/4). The
    // percentage and both counts come from the filtered block, so they agree with each other.
    return TextUtil::FormatPercent(s.InstCoverage, 1) + QStringLiteral(" (") +
           TextUtil::FormatU64(s.NumCoveredInsts, true) + QLatin1Char('/') + TextUtil::FormatUInt(s.NumInsts, true) +
           QLatin1Char(')');
}

QString CCodeProfileDataModel::GetSrcCoverageText(const CP_ITEM& item) const
{
    if (IsExcluded(item, CP_FILTER_COVERAGE))
        return QString();
    const CP_STATS& s = item.FilteredStats;
    if (s.NumLines == 0)
        return QStringLiteral("  N/A");
    return TextUtil::FormatPercent(s.LineCoverage, 1) + QStringLiteral(" (") +
           TextUtil::FormatU64(s.NumCoveredLines, true) + QLatin1Char('/') + TextUtil::FormatUInt(s.NumLines, true) +
           QLatin1Char(')');
}

QString CCodeProfileDataModel::GetRunCountText(const CP_ITEM& item) const
{
    // An item counts as having no address when Addr is 0xFFFFFFFF, or when address and size are
    // both 0. An item at address 0 with a nonzero size is still a real range.
    const bool noRange = item.Range.Addr == 0xFFFFFFFFu || (item.Range.Addr == 0 && item.Range.NumBytes == 0);
    if (noRange && item.CodeRanges.isEmpty() && item.Kind != CP_ITEM_NO_SOURCE)
        return QStringLiteral("N/A");
    // Run counts and fetch counts are shown from the unfiltered block, unlike coverage and load,
    // so excluding an item leaves these two columns as they were.
    return TextUtil::FormatU64(item.Stats.RunCount, true);
}

QString CCodeProfileDataModel::GetLoadText(const CP_ITEM& item) const
{
    if (IsExcluded(item, CP_FILTER_LOAD))
        return QString();
    return TextUtil::FormatPercent(item.FilteredStats.Load, 2);
}

QString CCodeProfileDataModel::GetColumnText(CP_ITEM& item, int column) const
{
    switch (column) {
    case CP_COLUMN_FUNCTION: return GetNameText(item);
    case CP_COLUMN_SRC_COVERAGE: return GetSrcCoverageText(item);
    case CP_COLUMN_INST_COVERAGE: return GetCoverageText(item);
    case CP_COLUMN_RUN_COUNT: return GetRunCountText(item);
    case CP_COLUMN_FETCH_COUNT: return TextUtil::FormatU64(item.Stats.FetchCount, true);
    case CP_COLUMN_LOAD: return GetLoadText(item);
    default: return QString();
    }
}

float CCodeProfileDataModel::GetBarFraction(const CP_ITEM& item, int column) const
{
    // Bars are scaled to the largest value found, not to 100: an instruction coverage of 30 with a
    // maximum of 60 gives 0.5. A maximum of 0 falls back to 100, which avoids a division by zero.
    const CP_STATS& s = item.FilteredStats;
    float f = 0;
    if (column == CP_COLUMN_INST_COVERAGE && !IsExcluded(item, CP_FILTER_COVERAGE))
        f = s.InstCoverage / (m_MaxInstCoverage > 0 ? m_MaxInstCoverage : 100.0f);
    else if (column == CP_COLUMN_SRC_COVERAGE && !IsExcluded(item, CP_FILTER_COVERAGE))
        f = s.LineCoverage / (m_MaxSrcCoverage > 0 ? m_MaxSrcCoverage : 100.0f);
    else if (column == CP_COLUMN_LOAD && !IsExcluded(item, CP_FILTER_LOAD))
        f = s.Load / (m_MaxLoad > 0 ? m_MaxLoad : 100.0f);
    // Written as a negated comparison so that a NaN also ends up as an empty bar.
    if (!(f > 0))
        return 0;
    return std::min(f, 1.0f);
}

// ---- roles ----

QVariant CCodeProfileDataModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    // A non-const reference, because building the display text may store the resolved name in the
    // item.
    CP_ITEM& item = *GetItem(index);
    const int column = index.column();
    const bool shown = IsShown(item);
    const bool filteredSort = (m_Flags & CP_MODEL_SORT_WITH_FILTER) != 0;
    // Sorting follows the filtered or the unfiltered block according to the model flag; the
    // coverage and load texts use the filtered block in either case.
    const CP_STATS& sortStats = filteredSort ? item.FilteredStats : item.Stats;
    QVariant v;
    switch (role) {
    case Qt::DisplayRole:
        if (shown)
            v = GetColumnText(item, column);
        else if (item.Kind == CP_ITEM_EMPTY && !item.Name.isEmpty() && column == 0)
            v = item.Name; // the placeholder row of the filter lists
        break;
    case Qt::DecorationRole:
        if (!shown || column != 0)
            break;
        switch (item.Kind) {
        case CP_ITEM_FUNCTION:
        case CP_ITEM_INLINED_FUNCTION: {
            ICON_STYLE style;
            GetIconStyle(style, index);
            v = QIcon(GUI_GetSymbolIcon('f', style, true));
            break;
        }
        case CP_ITEM_FILE:
            // A file whose address range ends at 0 has no code in the program and gets the empty
            // document icon.
            v = GUI_GetIcon(ELFAPI_GetSrcFileAddrRange(item.SrcLoc.FileIndex).GetEnd() != 0
                                ? QStringLiteral("document-binary.png")
                                : QStringLiteral("document-empty.png"));
            break;
        case CP_ITEM_LINE:
            v = GUI_GetIcon(item.SrcLoc.Line != 0 ? QStringLiteral("document-attribute-c.png")
                                                  : QStringLiteral("document-empty.png"));
            break;
        case CP_ITEM_INSTRUCTION:
            if (!item.Parent || !item.Parent->IsUsable())
                v = GUI_GetIcon(QStringLiteral("document-block.png"));
            break;
        case CP_ITEM_NO_SOURCE:
        case CP_ITEM_NO_LINE_INFO: v = GUI_GetIcon(QStringLiteral("document-empty.png")); break;
        default: break;
        }
        break;
    case Qt::ToolTipRole:
        v = GetToolTipText(index);
        // The tip's title names the item by the key that filters and commands use.
        CToolTip::Instance()->SetTitle(item.GetDisplayName());
        break;
    case Qt::FontRole:
        // Instruction rows use the font of the load column in all their columns; other rows use
        // the font of the column they are in.
        if (GetOwner())
            v = GetOwner()->GetColumnFont(item.Kind == CP_ITEM_INSTRUCTION ? int(CP_COLUMN_LOAD) : column);
        else
            v = GUI_GetFont(FONT_ITEM_NAME);
        break;
    case Qt::TextAlignmentRole:
        v = int((column == CP_COLUMN_RUN_COUNT || column == CP_COLUMN_FETCH_COUNT)
                    ? (Qt::AlignRight | Qt::AlignVCenter)
                    : (Qt::AlignLeft | Qt::AlignVCenter));
        break;
    case Qt::BackgroundRole: {
        if (!GetOwner() || !shown)
            break;
        const QModelIndex shownIndex = GetOwner()->MapFromSource(index);
        // The view paints no selection of its own (a current row set without selecting it, as a focused view
        // or a restored state sets it, would show its selection text on the base colour): the window's.
        if (GetOwner()->IsCurrentItem(shownIndex) && GetOwner()->IsItemEnabled(shownIndex))
            return QVariant(GetOwner()->GetItemBackground(index));
        if (column != CP_COLUMN_SRC_COVERAGE && column != CP_COLUMN_INST_COVERAGE && column != CP_COLUMN_LOAD)
            return QVariant();
        const float fraction = GetBarFraction(item, column);
        int offset = 0;
        // The bar starts to the right of the check box, so the offset applies just to cells that
        // have one.
        if ((flags(index) & Qt::ItemIsUserCheckable) && QApplication::style())
            offset = QApplication::style()->pixelMetric(QStyle::PM_IndicatorWidth);
        QColor bar = GUI_GetColor(COLOR_PROGRESS_BAR_PROGRESS);
        // A full coverage bar is drawn with stronger saturation: 80 becomes 200, while 120 would
        // become 300 and is held at 255, the top of the HSV range. Load bars keep the plain
        // colour.
        if (column != CP_COLUMN_LOAD && std::fabs(fraction - 1.0f) < 1e-15f) {
            int h, s, val, a;
            bar.getHsv(&h, &s, &val, &a);
            bar = QColor::fromHsv(h, std::min(255, int(2.5 * s)), val, 255);
        }
        // Opaque white is the brush maker's "default colour" value, which would paint the remainder in the
        // progress bar's own remainder colour: one step off white looks the same and stays the base.
        QRgb base = GUI_GetBaseColor().rgb();
        if (base == 0xFFFFFFFFu)
            base = 0xFFFFFFFEu;
        return GUI_MakeGradientBrush(offset, GetOwner()->GetColumnWidth(column), fraction, bar.rgb(), base, base);
    }
    case Qt::ForegroundRole:
        if (shown && column == 0 && item.Kind == CP_ITEM_INSTRUCTION)
            return GUI_ShiftColor(GUI_GetTextColor(true), 80);
        if (shown && column == 0 && item.Kind == CP_ITEM_LINE)
            return QColor(0, 0, 1); // the delegate's mark for a two-part line text
        break;
    // Coverage and load have separate filter lists, so the two boxes of a row can be in different
    // states.
    case Qt::CheckStateRole:
        if (shown && column == CP_COLUMN_INST_COVERAGE)
            return item.GetFilterCheckState(CovFilters);
        if (shown && column == CP_COLUMN_LOAD)
            return item.GetFilterCheckState(LoadFilters);
        break;
    case ROLE_SORT_VALUE:
        if (!shown)
            break;
        if (column == 0) {
            const bool desc = GetOwner() && GetOwner()->GetSortOrder() == 1;
            if (item.Kind == CP_ITEM_LINE)
                return desc ? uint(0x7FFFFFFFu - item.SrcLoc.Line) : uint(item.SrcLoc.Line);
            if (item.Kind == CP_ITEM_INSTRUCTION)
                return desc ? uint(~item.Range.Addr) : uint(item.Range.Addr);
            break;
        }
        switch (column) {
        case CP_COLUMN_SRC_COVERAGE: return double(sortStats.LineCoverage);
        case CP_COLUMN_INST_COVERAGE: return double(sortStats.InstCoverage);
        case CP_COLUMN_RUN_COUNT: return double(sortStats.RunCount);
        case CP_COLUMN_FETCH_COUNT: return double(sortStats.FetchCount);
        case CP_COLUMN_LOAD: return double(sortStats.Load);
        default: break;
        }
        break;
    case ROLE_SORT_VALUE_2: {
        if (!shown)
            break;
        // Instruction coverage uses the instruction count as its second key for every kind of
        // item, so this comes before the special values below.
        if (column == CP_COLUMN_INST_COVERAGE)
            return double(sortStats.NumInsts);
        // The negative values lie below any line count, which keeps these collecting items apart
        // from ordinary ones and in a fixed order among themselves.
        const double special = item.Kind == CP_ITEM_UNACCOUNTED    ? -4
                               : item.Kind == CP_ITEM_NO_SOURCE    ? -3
                               : item.Kind == CP_ITEM_NO_LINE_INFO ? -2
                                                                   : 0;
        if (special != 0)
            return special;
        if (column == CP_COLUMN_SRC_COVERAGE)
            return double(sortStats.NumLines);
        break;
    }
    case ROLE_SORT_FIRST: {
        if (!shown)
            break;
        if (column == 0 && (item.Kind == CP_ITEM_UNACCOUNTED || item.Kind == CP_ITEM_NO_SOURCE))
            return 0;
        // With filtered sorting, excluded items go into group 0 for the column whose filter
        // excludes them. Lines and instructions are left in group 1, so they keep their place
        // within their parent.
        if (filteredSort && item.Kind != CP_ITEM_LINE && item.Kind != CP_ITEM_INSTRUCTION) {
            if (column == CP_COLUMN_LOAD && IsExcluded(item, CP_FILTER_LOAD))
                return 0;
            if ((column == CP_COLUMN_SRC_COVERAGE || column == CP_COLUMN_INST_COVERAGE) &&
                IsExcluded(item, CP_FILTER_COVERAGE))
                return 0;
        }
        return 1;
    }
    case ROLE_TIP_TITLE_COLUMN: return 0;
    case ROLE_RESIZE_ON_EXPAND:
    case ROLE_RESIZE_ON_COLLAPSE: return false;
    default: break;
    }
    // A role that left v unset, including those that broke out early for a row that is not shown,
    // is answered by the base class.
    if (v.isValid())
        return v;
    return CTableModel::data(index, role);
}

// ---- metrics ----

void CCodeProfileDataModel::UpdateMetrics(CP_ITEM& item)
{
    // The unfiltered pass has to come first, since the filtered one reads unfiltered child values
    // for line coverage and unaccounted fetches. Load follows the counters because it divides by
    // the fetch count of an ancestor. NumInsts and NumLines are not computed here; UpdateItemSizes
    // must have set them before.
    UpdateCounters(item, false);
    UpdateCounters(item, true);
    UpdateLoad(item, false);
    UpdateLoad(item, true);
    m_MaxLoad = m_MaxInstCoverage = m_MaxSrcCoverage = 0;
    UpdateMaxLoad(item);
    UpdateMaxCoverage(item);
}

void CCodeProfileDataModel::UpdateCounters(CP_ITEM& item, bool filtered)
{
    // Children are finished first, because most kinds of item add up what their children hold.
    for (CP_ITEM& c : item.Children)
        UpdateCounters(c, filtered);
    CP_STATS& s = filtered ? item.FilteredStats : item.Stats;
    // The counts are cleared since SumChildCounters adds to them and excluded items return without
    // writing. NumInsts and NumLines are kept, as the percentages below divide by them. RunCount
    // remains 0 until UpdateLoad fills it in.
    s.FetchCount = s.ExecCount = s.NumCoveredInsts = s.NumCoveredLines = s.RunCount = 0;
    s.Load = s.LineCoverage = s.InstCoverage = 0;
    switch (item.Kind) {
    case CP_ITEM_FUNCTION:
    case CP_ITEM_NO_FUNCTION: CalcFunctionCounters(item, filtered); break;
    case CP_ITEM_FILE:
    case CP_ITEM_NO_SOURCE:
    case CP_ITEM_ROOT: SumChildCounters(item, filtered); break;
    case CP_ITEM_LINE:
    case CP_ITEM_NO_LINE_INFO: CalcLineCounters(item, filtered); break;
    case CP_ITEM_INSTRUCTION: CalcInstCounters(item, filtered); break;
    case CP_ITEM_UNACCOUNTED: CalcUnaccountedCounters(item, filtered); break;
    default: break;
    }
    // Without instructions the coverage stays at the 0 set above, which avoids dividing by zero.
    // For example, 3 covered out of 4 gives 75.
    if (s.NumInsts != 0)
        s.InstCoverage = float(s.NumCoveredInsts) * 100.0f / float(s.NumInsts);
    if (s.NumLines != 0)
        s.LineCoverage = float(s.NumCoveredLines) * 100.0f / float(s.NumLines);
}

void CCodeProfileDataModel::SumChildCounters(CP_ITEM& item, bool filtered)
{
    CP_STATS& s = filtered ? item.FilteredStats : item.Stats;
    // Only the exclusion of the item itself is tested here. An excluded child has already left its
    // own filtered counts at 0 and so adds nothing. The caller must have cleared the totals.
    const bool noLoad = filtered && IsExcluded(item, CP_FILTER_LOAD);
    const bool noCov = filtered && IsExcluded(item, CP_FILTER_COVERAGE);
    for (const CP_ITEM& c : item.Children) {
        const CP_STATS& cs = filtered ? c.FilteredStats : c.Stats;
        if (!noLoad) {
            s.FetchCount += cs.FetchCount;
            s.ExecCount += cs.ExecCount;
        }
        if (!noCov) {
            s.NumCoveredInsts += cs.NumCoveredInsts;
            s.NumCoveredLines += cs.NumCoveredLines;
        }
    }
}

void CCodeProfileDataModel::CalcFunctionCounters(CP_ITEM& item, bool filtered)
{
    if (item.HasContent()) {
        SumChildCounters(item, filtered);
    } else {
        CP_STATS& s = filtered ? item.FilteredStats : item.Stats;
        const U32 start = item.Range.Addr;
        const U64 e = U64(start) + item.Range.NumBytes;
        // The end is exclusive and must fit 32 bits. A range from 0xFFFFFF00 with 0x200 bytes
        // would wrap to 0x100 if simply cut off; any end at or beyond 4 GB is passed as 0 instead.
        const U32 end = e >= 0x100000000ull ? 0 : U32(e);
        if (!(filtered && IsExcluded(item, CP_FILTER_LOAD))) {
            s.FetchCount = CPStats::GetRangeFetchCount(start, end);
            s.ExecCount = CPStats::GetRangeExecCount(start, end);
        }
        if (!(filtered && IsExcluded(item, CP_FILTER_COVERAGE))) {
            s.NumCoveredInsts = CPStats::GetRangeCoveredInstCount(start, end);
            s.NumCoveredLines = CPStats::GetRangeCoveredLineCount(start, end);
        }
    }
    item.CheckDataInstFetches();
    item.CheckDataLineFetches();
}

void CCodeProfileDataModel::CalcLineCounters(CP_ITEM& item, bool filtered)
{
    CP_STATS& s = filtered ? item.FilteredStats : item.Stats;
    s.NumCoveredLines = s.NumCoveredInsts = 0;
    SumChildCounters(item, filtered);
    if (filtered && IsExcluded(item, CP_FILTER_COVERAGE))
        return;
    if (s.NumLines == 0)
        return;
    // A line counts as covered when every child that takes part has a covered instruction count
    // above 0. With three instructions of which two ran, NumCoveredInsts is 2 but NumCoveredLines
    // is 0. If no child takes part, the summed value is left alone.
    bool any = false;
    U64 covered = 1;
    for (const CP_ITEM& c : item.Children) {
        if (filtered && IsExcluded(c, CP_FILTER_COVERAGE))
            continue;
        any = true;
        // Reads the unfiltered block even in the filtered pass, which is why that block must be up
        // to date by then.
        if (c.Stats.NumCoveredInsts == 0) {
            covered = 0;
            break;
        }
    }
    if (any)
        s.NumCoveredLines = covered;
}

void CCodeProfileDataModel::CalcInstCounters(CP_ITEM& item, bool filtered)
{
    CP_STATS& s = filtered ? item.FilteredStats : item.Stats;
    const U32 a = item.Range.Addr;
    if (!(filtered && IsExcluded(item, CP_FILTER_LOAD))) {
        s.FetchCount = CPStats::GetFetchCount(a);
        s.ExecCount = CPStats::GetExecCount(a);
    }
    if (!(filtered && IsExcluded(item, CP_FILTER_COVERAGE)))
        s.NumCoveredInsts = CPStats::IsInstCovered(a) ? 1 : 0;
    // An instruction does not count as a line; its parent line works out its own coverage from the
    // instructions.
    s.NumCoveredLines = 0;
}

void CCodeProfileDataModel::CalcUnaccountedCounters(CP_ITEM& item, bool filtered)
{
    CP_STATS& s = filtered ? item.FilteredStats : item.Stats;
    if (filtered && IsExcluded(item, CP_FILTER_LOAD))
        return;
    // The accounted sum is unfiltered in both passes, so excluding a function does not move its
    // fetches into this item. A total of 1000 with 940 accounted leaves 60; the comparison keeps
    // the unsigned subtraction from wrapping when the total is smaller.
    const U64 accounted = GetAccountedFetchCount();
    s.FetchCount = CPStats::TotalFetchCount > accounted ? CPStats::TotalFetchCount - accounted : 0;
}

U64 CCodeProfileDataModel::GetAccountedFetchCount() const
{
    U64 sum = 0;
    // Reads the stored counts of the top-level items, so those have to be computed before the
    // unaccounted item is reached. That item is left out, as its own value is what is being
    // derived.
    for (const CP_ITEM& c : m_Root.Children)
        if (c.Kind != CP_ITEM_UNACCOUNTED)
            sum += c.Stats.FetchCount;
    return sum;
}

void CCodeProfileDataModel::UpdateItemSizes(CP_ITEM& item, bool filtered)
{
    const bool content = item.HasContent();
    if (content)
        for (CP_ITEM& c : item.Children)
            UpdateItemSizes(c, filtered);
    // Runs after the children, whose sizes it adds up. These sizes are the denominators of the
    // coverage percentages, so they have to be renewed when the coverage filters change.
    CalcItemSizes(item, filtered);
}

void CCodeProfileDataModel::CalcItemSizes(CP_ITEM& item, bool filtered)
{
    CP_STATS& s = filtered ? item.FilteredStats : item.Stats;
    s.NumInsts = s.NumLines = 0;
    // An excluded item has size 0 in the filtered block and therefore adds nothing to the totals
    // of its parent.
    if (filtered && IsExcluded(item, CP_FILTER_COVERAGE))
        return;
    if (item.HasContent()) {
        for (const CP_ITEM& c : item.Children) {
            const CP_STATS& cs = filtered ? c.FilteredStats : c.Stats;
            s.NumInsts += cs.NumInsts;
            s.NumLines += cs.NumLines;
        }
        // A source line is one line whatever its children add up to.
        if (item.Kind == CP_ITEM_LINE)
            s.NumLines = 1;
        return;
    }
    // Without content there are no children to add up, so the sizes come from the item's own
    // address range or code ranges.
    s.NumInsts = U32(item.GetInstCount());
    switch (item.Kind) {
    case CP_ITEM_FILE:
        // Sized by its code ranges, like its instruction count.
        s.NumLines = ELFAPI_GetLineCountOfRanges(item.CodeRanges);
        break;
    case CP_ITEM_FUNCTION:
    case CP_ITEM_INLINED_FUNCTION:
    case CP_ITEM_NO_SOURCE:
    case CP_ITEM_NO_FUNCTION:
    case CP_ITEM_ROOT: s.NumLines = ELFAPI_GetLineCountOfRange(item.Range); break;
    case CP_ITEM_LINE: s.NumLines = 1; break;
    default: break;
    }
}

void CCodeProfileDataModel::UpdateLoad(CP_ITEM& item, bool filtered)
{
    for (CP_ITEM& c : item.Children)
        UpdateLoad(c, filtered);
    // The run count does not depend on the filters, so both blocks get the same value in either
    // pass.
    item.Stats.RunCount = item.FilteredStats.RunCount = item.GetRunCount();
    CP_STATS& s = filtered ? item.FilteredStats : item.Stats;
    // Load is a share of the parent's fetches or of the whole tree's, depending on the flag. With
    // 50 fetches and a reference of 200 it is 25. The root has no parent and is measured against
    // itself.
    const CP_ITEM* ref = ((m_Flags & CP_MODEL_PARENT_RELATIVE_LOAD) && item.Parent) ? item.Parent : &m_Root;
    const CP_STATS& rs = filtered ? ref->FilteredStats : ref->Stats;
    s.Load = rs.FetchCount ? float(s.FetchCount) / float(rs.FetchCount) * 100.0f : 0.0f;
}

void CCodeProfileDataModel::UpdateMaxCoverage(CP_ITEM& item)
{
    for (CP_ITEM& c : item.Children)
        UpdateMaxCoverage(c);
    // Tested after the children have been visited, so an excluded item does not keep its children
    // from raising the maxima.
    if (IsExcluded(item, CP_FILTER_COVERAGE))
        return;
    m_MaxInstCoverage = std::max(m_MaxInstCoverage, item.FilteredStats.InstCoverage);
    m_MaxSrcCoverage = std::max(m_MaxSrcCoverage, item.FilteredStats.LineCoverage);
}

void CCodeProfileDataModel::UpdateMaxLoad(CP_ITEM& item)
{
    for (CP_ITEM& c : item.Children)
        UpdateMaxCoverage(c);
    if (!IsExcluded(item, CP_FILTER_LOAD))
        m_MaxLoad = std::max(m_MaxLoad, item.FilteredStats.Load);
}

void CCodeProfileDataModel::ResetCounters()
{
    // The flush of the trace buffer is requested before the counts are cleared, and only with a
    // connected device.
    if (CDevice::Instance()->IsConnected())
        CDevice::Instance()->FlushSimpleInstTraceBufferAsync();
    CPStats::Reset();
    // The item sizes are left as they are, since a reset changes what has run and not how much
    // code there is.
    UpdateMetrics(m_Root);
    NotifyAllDataChanged();
}

void CCodeProfileDataModel::NotifyAllDataChanged()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A call within 200 ms of the last accepted one returns without a signal, and nothing is
    // queued to send it later.
    if (now - LastNotifyMs <= 200)
        return;
    LastNotifyMs = now;
    if (m_Root.Children.isEmpty())
        return;
    // Both corners have the invalid index as their parent, as Qt requires for one signal, so the
    // range names the top-level rows across all columns.
    emit dataChanged(index(0, 0), index(m_Root.Children.size() - 1, CP_NUM_COLUMNS - 1));
}
