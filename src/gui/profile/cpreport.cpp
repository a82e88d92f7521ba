// The code profile exports of CCodeProfileExportDialog: the text report and the three CSV tables.
#include "device/disasm.h"
#include "foundation/diag.h"
#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "gui/framework/statusbar.h"
#include "gui/profile/cpexportdialog.h"
#include "gui/profile/cpstats.h"
#include "script/project.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QRadioButton>
#include <QSaveFile>
#include <QtDebug>

#include <algorithm>
#include <map>

namespace {

// Shared by all dialog objects and kept between exports. SetOptions writes it; _LineFilePath reads
// it both for the sort key and for the File column.
int g_Options = 0;
QDate g_TestDate;
// When set, runs in place of the model's own Rebuild in SetOptions.
std::function<void(CCodeProfileExportDataModel&)> g_TestRebuild;

const QLatin1String kEol("\r\n");

// A negative count gives no blanks, so a text wider than its column pushes the rest of the row to
// the right instead of being cut.
QString _Blanks(qsizetype n) { return n > 0 ? QString(n, QLatin1Char(' ')) : QString(); }

QString _RightAligned(const QString& text, int width) { return _Blanks(width - text.size()) + text; }

QString _DiagText(int id)
{
    char buffer[512];
    return QString::fromUtf8(DIAG_GetText(id, buffer, sizeof buffer));
}

void _LogExported(const QString& path)
{
    char buffer[1024];
    LOG_InfoMsg(QString::fromUtf8(
        DIAG_GetText(102, buffer, sizeof buffer, QFileInfo(path).absoluteFilePath().toUtf8().constData())));
}

// Latin-1, one byte per character; what Latin-1 cannot hold becomes "?".
void _Append(QByteArray& out, const QString& text) { out += text.toLatin1(); }

// A total of zero prints as "0.0%" rather than dividing by zero. 1 of 3 prints as "33.3%".
QString _Percent(U64 covered, U32 total)
{
    const float pct = total ? float(covered) * 100.0f / float(total) : 0.0f;
    return QString::number(double(pct), 'f', 1) + QLatin1Char('%');
}

bool _IsModule(int kind) { return kind == CP_ITEM_FILE || kind == CP_ITEM_UNACCOUNTED || kind == CP_ITEM_NO_SOURCE; }

// CP_ITEM_UNACCOUNTED is both a module and a function row: the report prints its name on a line of
// its own and then again with its numbers.
bool _IsFunctionRow(int kind)
{
    return kind == CP_ITEM_FUNCTION || kind == CP_ITEM_INLINED_FUNCTION || kind == CP_ITEM_UNACCOUNTED ||
           kind == CP_ITEM_NO_FUNCTION;
}

// Picks the items that become rows of a CSV table. Unlike the report's function rows, the function
// table leaves out CP_ITEM_UNACCOUNTED.
bool _MatchesVariant(int kind, int variant)
{
    switch (variant) {
    case CP_EXPORT_FUNCS:
        return kind == CP_ITEM_FUNCTION || kind == CP_ITEM_INLINED_FUNCTION || kind == CP_ITEM_NO_FUNCTION;
    case CP_EXPORT_LINES: return kind == CP_ITEM_LINE;
    case CP_EXPORT_INSTS: return kind == CP_ITEM_INSTRUCTION;
    default: return false;
    }
}

// A range test: the table constants must stay contiguous, with CP_EXPORT_FUNCS the lowest and
// CP_EXPORT_INSTS the highest.
bool _IsKnownVariant(int variant) { return variant >= CP_EXPORT_FUNCS && variant <= CP_EXPORT_INSTS; }

QString _LineFilePath(const CP_ITEM& item)
{
    const QString path = item.SrcLoc.GetFilePath();
    return (g_Options & CP_OPTION_FILE_PATHS) ? path : FileUtil::GetFileName(path);
}

} // namespace

int CCodeProfileExportDialog::GetOptions() { return g_Options; }

void CCodeProfileExportDialog::SetDateForTests(const QDate& date) { g_TestDate = date; }

void CCodeProfileExportDialog::SetRebuildForTests(std::function<void(CCodeProfileExportDataModel&)> rebuild)
{
    g_TestRebuild = std::move(rebuild);
}

// An invalid test date, which is also the initial state, means the current date.
QDate CCodeProfileExportDialog::GetToday() { return g_TestDate.isValid() ? g_TestDate : QDate::currentDate(); }

// ---------------------------------------------------------------- options and scope

void CCodeProfileExportDialog::SetOptions(int options)
{
    g_Options = options;
    if (m_CheckFilePaths)
        m_CheckFilePaths->setChecked(options & CP_OPTION_FILE_PATHS);
    // Without a model the options are still kept in g_Options and shown in the check box.
    if (!m_Model)
        return;
    // The model gets the option before it is rebuilt, so the rebuild already runs with the new
    // setting. Items copied from the model earlier do not follow, which is why the exports fetch
    // the root only after SetOptions.
    m_Model->SetOption(CP_MODEL_FULL_FILE_PATHS, options & CP_OPTION_FILE_PATHS);
    if (g_TestRebuild)
        g_TestRebuild(*m_Model);
    else
        m_Model->Rebuild(false, true);
    m_Model->NotifyDataChanged(QModelIndex(), QModelIndex());
}

// Both tree walks stop at an item that is refused here, so refusing a module also drops everything
// below it. Lines and instructions pass on their own account and depend on their parents for being
// left out.
bool CCodeProfileExportDialog::IsInScope(const CP_ITEM& item) const
{
    const int scope = GetExportScope();
    if (!m_Model || scope == 0)
        return true;
    switch (item.Kind) {
    case CP_ITEM_FUNCTION:
    case CP_ITEM_INLINED_FUNCTION:
    // Scope 2 takes functions whatever their check state, but the modules above them still need a
    // state other than 0.
    case CP_ITEM_NO_FUNCTION: return m_Model->GetCheckState(item) != 0 || scope == 2;
    case CP_ITEM_FILE:
    case CP_ITEM_UNACCOUNTED:
    case CP_ITEM_NO_SOURCE: return m_Model->GetCheckState(item) != 0;
    case CP_ITEM_LINE:
    case CP_ITEM_INSTRUCTION:
    case CP_ITEM_ROOT: return true;
    default: return false;
    }
}

// ---------------------------------------------------------------- processing of events

void CCodeProfileExportDialog::Progress(int value, int ms)
{
    // A negative value leaves the progress bar alone and only lets events run.
    if (value >= 0)
        CStatusBar::Instance()->SetProgressValue(value);
    // User input is held back, so clicks and keys cannot start another action in the middle of an
    // export. Timers and other events still run, so data that must stay the same across this call
    // has to be a copy.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, ms);
}

// Returns false in every case, so that a caller can record the error and leave in one statement.
bool CCodeProfileExportDialog::Fail(const QString& text)
{
    m_LastError = text;
    LOG_ErrorMsg(text);
    return false;
}

// A save file leaves an existing file untouched until everything has been written.
bool CCodeProfileExportDialog::OpenOutput(QSaveFile& file, const QString& path)
{
    if (path.isEmpty())
        return Fail(QStringLiteral("cannot export code profile data: no output file given"));
    if (!file.open(QIODevice::WriteOnly))
        return Fail(QStringLiteral("cannot export code profile data: cannot open ") + path + QStringLiteral(": ") +
                    file.errorString());
    return true;
}

// Writes what is left and makes the file final. An empty rest is no error: it commits the file as
// it stands, which gives an empty file when there is no model.
bool CCodeProfileExportDialog::CommitOutput(QSaveFile& file, const QString& path, const QByteArray& rest)
{
    QString reason;
    // After cancelWriting a QSaveFile refuses to commit, so a partial write goes down the failure
    // path below and does not replace an existing file.
    if (!rest.isEmpty() && !FileUtil::WriteAll(file, rest, &reason))
        file.cancelWriting();
    if (!FileUtil::CommitSaveFile(file, &reason))
        return Fail(QStringLiteral("cannot export code profile data: cannot write ") + path + QStringLiteral(": ") +
                    reason);
    return true;
}

// ---------------------------------------------------------------- the text report

QString CCodeProfileExportDialog::FormatCount(U64 value) { return TextUtil::FormatU64(value, true, QLatin1Char(' ')); }

QString CCodeProfileExportDialog::FormatReportHeader()
{
    QString projectPath, programPath;
    // Without a project both paths stay empty, and their labels are still printed.
    if (CProject* project = CProject::Instance()) {
        projectPath = project->GetFilePath();
        programPath = project->GetDataFilePath();
    }
    const auto label = [](const char* text) { return QString::fromLatin1(text).leftJustified(15, QLatin1Char(' ')); };
    return QStringLiteral("Tavrin Code Profile Report") + kEol + kEol + label("Project:") + projectPath + kEol +
           label("Application:") + programPath + kEol + label("Date:") +
           QLocale::c().toString(GetToday(), QStringLiteral("dd MMM yyyy")) + kEol;
}

// The first cell is left-aligned and the others are centred, with an odd blank going to the right.
// "Source Lines" has 12 characters, so in a width of 45 there are 33 blanks: 16 before and 17
// after.
QString CCodeProfileExportDialog::FormatTableLine(const QList<int>& widths, const QStringList& cells)
{
    QString line;
    const int n = int(cells.size());
    for (int i = 0; i < n; ++i) {
        const QString& cell = cells.at(i);
        const int d = widths.value(i, 0) - int(cell.size());
        int before = 0, after = 0;
        if (d >= 0) {
            before = i == 0 ? 0 : d / 2;
            after = d - before;
        }
        line += _Blanks(before) + cell + _Blanks(after);
        // A cell wider than its column ends the line: the remaining cells and bars are left out.
        if (d < 0)
            break;
        if (i != n - 1)
            line += QLatin1Char('|');
    }
    return line + kEol;
}

QString CCodeProfileExportDialog::FormatSeparatorLine(const QList<int>& widths)
{
    // Keeps each run of dashes by its width across calls, since the same few widths come back for
    // every table.
    static QHash<int, QString> runs;
    QStringList parts;
    for (int w : widths) {
        auto it = runs.find(w);
        if (it == runs.end())
            it = runs.insert(w, QString(std::max(w, 0), QLatin1Char('-')));
        parts.append(it.value());
    }
    return parts.join(QLatin1Char('+')) + kEol;
}

QString CCodeProfileExportDialog::FormatCoverageRow(const QList<int>& widths, const QString& name,
                                                    const CP_STATS& stats)
{
    const int w0 = widths.value(0, 0), w1 = widths.value(1, 0), w2 = widths.value(2, 0);
    // Splits one column into covered count, total and percentage. For w = 45, g is 13: the count
    // with " /" takes 15, the total 13 and the percentage 15. That makes 43, and the two blanks
    // before the bar fill the column to 45.
    const auto cell = [](int w, U64 covered, U32 total) {
        const int g = (w - 6) / 3;
        return _RightAligned(FormatCount(covered) + QStringLiteral(" /"), g + 2) +
               _RightAligned(FormatCount(total), g) + _RightAligned(_Percent(covered, total), w - 2 * g - 4);
    };
    return QStringLiteral("  ") + name + _Blanks(w0 - name.size() - 2) + QLatin1Char('|') +
           cell(w1, stats.NumCoveredLines, stats.NumLines) + QStringLiteral("  |") +
           cell(w2, stats.NumCoveredInsts, stats.NumInsts) + kEol;
}

QString CCodeProfileExportDialog::FormatProfileRow(const QList<int>& widths, const QString& name, const CP_STATS& stats)
{
    // The counts are aligned to two places short of the column width, and the two blanks after
    // them make up the difference: 28 + 2 for a width of 30.
    const int w0 = widths.value(0, 0), w1 = widths.value(1, 0), w2 = widths.value(2, 0);
    return QStringLiteral("  ") + name + _Blanks(w0 - name.size() - 2) + QLatin1Char('|') +
           _RightAligned(FormatCount(stats.RunCount), w1 - 2) + QStringLiteral("  |") +
           _RightAligned(FormatCount(stats.FetchCount), w2 - 2) + QStringLiteral("  ") + kEol;
}

// Walks the tree parent first and appends to out, adding to totals on the way. Only function rows
// count towards the totals; module lines carry no numbers. The caller must pass zeroed totals and
// the same widths in its heading as are chosen here.
void CCodeProfileExportDialog::WriteReportRows(const CP_ITEM& item, CP_STATS& totals, int depth, QByteArray& out,
                                               bool coverage)
{
    if (!IsInScope(item))
        return;
    const QList<int> widths = coverage ? QList<int>{45, 45, 45} : QList<int>{45, 30, 30};
    const QString name = item.GetDisplayName();
    if (_IsModule(item.Kind))
        _Append(out, FormatTableLine(widths, {name, QString(), QString()}));
    if (_IsFunctionRow(item.Kind)) {
        const CP_STATS& s = item.FilteredStats;
        if (coverage) {
            totals.NumInsts += s.NumInsts;
            totals.NumLines += s.NumLines;
            totals.NumCoveredInsts += s.NumCoveredInsts;
            totals.NumCoveredLines += s.NumCoveredLines;
            _Append(out, FormatCoverageRow(widths, name, s));
        } else {
            totals.RunCount += s.RunCount;
            totals.FetchCount += s.FetchCount;
            totals.ExecCount += s.ExecCount;
            _Append(out, FormatProfileRow(widths, name, s));
        }
    }
    ++depth;
    // The progress value is the depth in the tree, not a count of rows, so it falls back when the
    // walk returns to a higher level. The call also lets events run for each item.
    Progress(depth);
    for (const CP_ITEM& child : item.Children)
        WriteReportRows(child, totals, depth, out, coverage);
}

bool CCodeProfileExportDialog::ExportText(QString path, CP_OPTION_FLAGS options)
{
    m_LastError.clear();
    QSaveFile file(path);
    // Opened first, so that a bad path fails before the options change and the model is rebuilt.
    if (!OpenOutput(file, path))
        return false;
    if (!m_Model)
        return CommitOutput(file, path, QByteArray());
    CStatusBar* bar = CStatusBar::Instance();
    bar->SetProgressMessage(_DiagText(107));
    bar->StartProgress(0, 100000);
    Progress(1);
    SetOptions(options);

    QByteArray out;
    _Append(out, FormatReportHeader() + kEol + kEol);
    // A copy, because events run during the walk. Both tables are made from it, so they describe
    // the same state of the model.
    const CP_ITEM root = m_Model->GetRootItem();

    const QList<int> covWidths{45, 45, 45};
    _Append(out, QStringLiteral("Code Coverage Summary") + kEol + kEol);
    _Append(out, FormatTableLine(covWidths, {QStringLiteral("Module/Function"), QStringLiteral("Source Lines"),
                                             QStringLiteral("Instructions")}));
    _Append(out, FormatSeparatorLine(covWidths));
    CP_STATS totals{};
    WriteReportRows(root, totals, 0, out, true);
    _Append(out, FormatSeparatorLine(covWidths));
    _Append(out, FormatCoverageRow(covWidths, QStringLiteral("Total"), totals));
    _Append(out, QString(kEol) + kEol);

    const QList<int> profWidths{45, 30, 30};
    _Append(out, QStringLiteral("Code Profile Summary") + kEol + kEol);
    _Append(out, FormatTableLine(profWidths, {QStringLiteral("Module/Function"), QStringLiteral("Run Count"),
                                              QStringLiteral("Fetch Count")}));
    _Append(out, FormatSeparatorLine(profWidths));
    // Starts the second table from zero: the one variable serves both Total rows.
    totals = CP_STATS{};
    WriteReportRows(root, totals, 0, out, false);
    _Append(out, FormatSeparatorLine(profWidths));
    _Append(out, FormatProfileRow(profWidths, QStringLiteral("Total"), totals));

    // The whole report is built in memory and written here in one go.
    const bool ok = CommitOutput(file, path, out);
    bar->EndProgress();
    Progress(-1);
    if (ok)
        _LogExported(path);
    return ok;
}

// Passes 0, which also switches full file paths off in the check box and in the model.
bool CCodeProfileExportDialog::ExportText(QString path) { return ExportText(path, 0); }

// ---------------------------------------------------------------- the CSV tables

QStringList CCodeProfileExportDialog::GetCSVHeader(int variant)
{
    switch (variant) {
    case CP_EXPORT_FUNCS:
        return QStringLiteral("Function,Executable Source Lines,Executable Source Lines Covered,Instructions,"
                              "Instructions Covered,Run Count,Instructions Executed")
            .split(QLatin1Char(','));
    case CP_EXPORT_LINES:
        return QStringLiteral("File,Line,Content,Instructions,Instructions Covered,Instructions Fetched,"
                              "Instructions Executed,Instructions Not Executed")
            .split(QLatin1Char(','));
    case CP_EXPORT_INSTS:
        return QStringLiteral("Address,Opcode,Times Fetched,Times Executed,Times Not Executed,Is Conditional")
            .split(QLatin1Char(','));
    default: return QStringList();
    }
}

// Must agree with GetCSVHeader and with the cases of GetCSVCell. A column added in only one of the
// three shifts the rows against their heading or leaves an empty cell.
int CCodeProfileExportDialog::GetCSVColumnCount(int variant)
{
    switch (variant) {
    case CP_EXPORT_FUNCS: return 7;
    case CP_EXPORT_LINES: return 8;
    case CP_EXPORT_INSTS: return 6;
    default: return 0;
    }
}

// Gives one cell ready to be joined with commas; texts that may need quoting go through CsvField.
// Numbers are written without digit grouping, unlike in the text report. An unknown column or
// table gives an empty string.
QString CCodeProfileExportDialog::GetCSVCell(const CP_ITEM& item, int column, int variant)
{
    const CP_STATS& s = item.FilteredStats;
    const auto num = [](U64 v) { return QString::number(v); };
    if (variant == CP_EXPORT_FUNCS) {
        switch (column) {
        case 0: return TextUtil::CsvField(item.GetDisplayName(), true);
        case 1: return num(s.NumLines);
        case 2: return num(s.NumCoveredLines);
        case 3: return num(s.NumInsts);
        case 4: return num(s.NumCoveredInsts);
        case 5: return num(s.RunCount);
        case 6: return num(s.ExecCount);
        default: return QString();
        }
    }
    if (variant == CP_EXPORT_LINES) {
        item.SrcLoc.GetDocument(true);
        switch (column) {
        case 0: return TextUtil::CsvField(_LineFilePath(item), true);
        case 1: return num(item.SrcLoc.Line);
        case 2: {
            QString text = item.SrcLoc.GetLineText();
            // Double quotes become single ones and line breaks are dropped, so that a source line
            // stays within one field and one row.
            text.replace(QLatin1Char('"'), QLatin1Char('\''));
            text.remove(QLatin1Char('\n'));
            text.remove(QLatin1Char('\r'));
            return TextUtil::CsvField(text, true);
        }
        case 3: return num(s.NumInsts);
        case 4: return num(s.NumCoveredInsts);
        case 5: return num(s.FetchCount);
        case 6: return num(s.ExecCount);
        // Fetched but not executed: 10 fetches with 7 executions give 3. This relies on ExecCount
        // not being above FetchCount.
        case 7: return num(s.FetchCount - s.ExecCount);
        default: return QString();
        }
    }
    if (variant == CP_EXPORT_INSTS) {
        const U32 addr = item.Range.Addr;
        switch (column) {
        // Only the digits are turned to upper case; the "0x" prefix stays as it is.
        case 0: return QStringLiteral("0x") + TextUtil::FormatHex(addr, 8, false, false).toUpper();
        // Takes the first word of the instruction text, which leaves the operands out.
        // PrepareInstTexts has to run before the rows are written, as ExportCSV does for this
        // table.
        case 1: return TextUtil::CsvField(TextUtil::GetFirstWord(Disasm::GetInstText(addr)), false);
        case 2: return num(s.FetchCount);
        case 3: return num(s.ExecCount);
        case 4: return num(s.FetchCount - s.ExecCount);
        case 5: return CPStats::IsCondInst(addr) ? QStringLiteral("1") : QStringLiteral("0");
        default: return QString();
        }
    }
    return QString();
}

// Appends matching items parent first. The order matters to SortItems, which settles duplicates by
// which item was collected later.
void CCodeProfileExportDialog::CollectItems(const CP_ITEM& item, int variant, QList<CP_ITEM>& items) const
{
    if (!IsInScope(item))
        return;
    if (_MatchesVariant(item.Kind, variant))
        items.append(item);
    for (const CP_ITEM& child : item.Children)
        CollectItems(child, variant, items);
}

void CCodeProfileExportDialog::SortItems(int variant, QList<CP_ITEM>& items)
{
    if (variant == CP_EXPORT_FUNCS) {
        // Of equal names the one collected later comes first.
        std::reverse(items.begin(), items.end());
        QList<QPair<QString, qsizetype>> keys;
        keys.reserve(items.size());
        // The lower-case names are made once per item rather than in every comparison, and the
        // index leads back to the item.
        for (qsizetype i = 0; i < items.size(); ++i)
            keys.append({items.at(i).GetDisplayName().toLower(), i});
        // Has to be stable, since the keys compare by name alone. With "Init" collected first and
        // "init" second, the reversal above puts the second in front and a stable sort keeps it
        // there.
        std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        QList<CP_ITEM> sorted;
        sorted.reserve(items.size());
        for (const auto& k : keys)
            sorted.append(items.at(k.second));
        items = sorted;
    } else if (variant == CP_EXPORT_LINES) {
        // One row per file key and line: the one collected last.
        std::map<std::pair<QString, U32>, qsizetype> order;
        for (qsizetype i = 0; i < items.size(); ++i)
            order[{_LineFilePath(items.at(i)).toLower(), items.at(i).SrcLoc.Line}] = i;
        QList<CP_ITEM> sorted;
        for (const auto& e : order)
            sorted.append(items.at(e.second));
        items = sorted;
    } else if (variant == CP_EXPORT_INSTS) {
        // One row per address in ascending order. An address collected twice keeps the later item,
        // because the assignment overwrites the earlier index.
        std::map<U32, qsizetype> order;
        for (qsizetype i = 0; i < items.size(); ++i)
            order[items.at(i).Range.Addr] = i;
        QList<CP_ITEM> sorted;
        for (const auto& e : order)
            sorted.append(items.at(e.second));
        items = sorted;
    }
}

void CCodeProfileExportDialog::PrepareInstTexts(const QList<CP_ITEM>& items)
{
    for (const CP_ITEM& item : items) {
        const U32 addr = item.Range.Addr;
        // The whole function is analysed first; only if that returns something other than 0 is the
        // single instruction analysed. Addresses already cached cost neither.
        if (!Disasm::IsInstTextCached(addr) && Disasm::AnalyzeFunction(addr) != 0)
            Disasm::AnalyzeInst(addr);
    }
}

void CCodeProfileExportDialog::WriteCSVRows(const QList<CP_ITEM>& items, int variant, QByteArray& out)
{
    const int columns = GetCSVColumnCount(variant);
    int written = 0;
    for (const CP_ITEM& item : items) {
        QString line;
        for (int k = 0; k < columns; ++k) {
            line += GetCSVCell(item, k, variant);
            // The last column gets the line end instead of a comma, so each row closes itself.
            line += k == columns - 1 ? QString(kEol) : QStringLiteral(",");
        }
        _Append(out, line);
        // Counts finished rows, matching the range given to StartProgress, and lets events run
        // after each one.
        Progress(++written);
    }
}

// Collects and sorts the rows into m_Items, then leaves the writing to ExportCSVHelper. A variant
// of -1 means the table chosen by the radio buttons, or the function table if none is checked.
bool CCodeProfileExportDialog::ExportCSV(QString path, CP_EXPORT_VARIANTS variant, CP_OPTION_FLAGS options)
{
    m_LastError.clear();
    // An unknown table would only give an empty file: refused before anything is touched.
    if (variant != -1 && !_IsKnownVariant(variant))
        return Fail(QStringLiteral("cannot export code profile data to ") + path +
                    QStringLiteral(": unknown CSV format ") + QString::number(variant));
    // Comes before the root is fetched, because it rebuilds the model, and before the sort,
    // because the line table's file key depends on the options.
    SetOptions(options);
    if (variant == -1) {
        if (m_RadioCSVFuncs && m_RadioCSVFuncs->isChecked())
            variant = CP_EXPORT_FUNCS;
        else if (m_RadioCSVLines && m_RadioCSVLines->isChecked())
            variant = CP_EXPORT_LINES;
        else if (m_RadioCSVInsts && m_RadioCSVInsts->isChecked())
            variant = CP_EXPORT_INSTS;
        else
            variant = CP_EXPORT_FUNCS;
    }
    // Without a model an empty item stands in for the root, and ExportCSVHelper then writes an
    // empty file.
    const CP_ITEM root = m_Model ? m_Model->GetRootItem() : CP_ITEM();
    m_Items.clear();
    CollectItems(root, variant, m_Items);
    SortItems(variant, m_Items);
    if (variant == CP_EXPORT_INSTS)
        PrepareInstTexts(m_Items);
    return ExportCSVHelper(path, variant);
}

bool CCodeProfileExportDialog::ExportCSV(QString path, CP_EXPORT_VARIANTS variant)
{
    return ExportCSV(path, variant, 0);
}

bool CCodeProfileExportDialog::ExportCSV(QString path) { return ExportCSV(path, -1, 0); }

// Writes m_Items as it stands: the caller must have filled and sorted it for the same variant,
// since neither is checked here.
bool CCodeProfileExportDialog::ExportCSVHelper(QString path, CP_EXPORT_VARIANTS variant)
{
    m_LastError.clear();
    if (!_IsKnownVariant(variant))
        return Fail(QStringLiteral("cannot export code profile data to ") + path +
                    QStringLiteral(": unknown CSV format ") + QString::number(variant));
    QSaveFile file(path);
    if (!OpenOutput(file, path))
        return false;
    // No heading is written in this case, so the file is really empty.
    if (!m_Model)
        return CommitOutput(file, path, QByteArray());
    CStatusBar* bar = CStatusBar::Instance();
    bar->SetProgressMessage(_DiagText(107));
    QElapsedTimer timer;
    timer.start();

    QByteArray out;
    _Append(out, GetCSVHeader(variant).join(QLatin1Char(',')) + kEol);
    // The progress range is an int, so a larger item count is held at INT_MAX.
    bar->StartProgress(0, int(std::min<qsizetype>(m_Items.size(), INT_MAX)));
    Progress(1);
    // A copy: events run between the rows.
    const QList<CP_ITEM> items = m_Items;
    WriteCSVRows(items, variant, out);
    bar->EndProgress();
    // The progress bar is already closed at this point, so a failed write leaves no progress
    // display behind.
    if (!CommitOutput(file, path, out))
        return false;
    _LogExported(path);
    const qint64 ns = timer.nsecsElapsed();
    qDebug().noquote() << QStringLiteral("Exported code profile data to CSV: ") +
                              QString::asprintf("%d:%03d ms", int(ns / 1000000), int(ns % 1000));
    return true;
}
