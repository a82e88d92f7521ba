// Writing settings back into OnProjectLoad of the project file on disk: the lines that set the same
// things are removed, the new lines go into the dialog-generated or the user section, and the file is
// written in one piece. Everything the write-back does not manage (comments, user code, indentation,
// lines inside nested blocks) stays as it was, and a write-back that cannot place its lines leaves
// the file untouched.
#include "script/project.h"

#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "script/actionregistry.h"
#include "script/actiontable.h"
#include "script/commandline.h"
#include "script/projecttext.h"
#include "script/systemsettings.h"
#include "script/vscript.h"

#include <QRegularExpression>

namespace {

const char* const kReasonUnreadable = "file contents could not be read";
const char* const kReasonNoPath = "project file path not specified";
const char* const kReasonNoBody =
    "could not determine text insertion position.\nVerify that script function 'OnProjectLoad' is present.";
const char* const kReasonNotWritten = "file could not be written";

// The name of a command row, looked up in the table so that a renamed row is noticed.
QString _Name(const char* name) { return ACTION_GetCommandName(ACTION_FindIdByName(QLatin1String(name))); }

int _Id(const char* name) { return ACTION_FindIdByName(QLatin1String(name)); }

void _AppendName(QStringList& names, const char* name)
{
    const QString n = _Name(name);
    if (!n.isEmpty())
        names.append(n);
}

// The first row in id order that sets the variable; -1 when none does.
int _FindCommandOfVar(int index)
{
    for (int id = 0; id < ACTION_COUNT; ++id)
        if (ACTION_FindRow(id)->SysVarIndex == U32(index))
            return id;
    return -1;
}

// The line of a command with its arguments; the command's arguments are cleared again afterwards.
QString _FormatLine(int id, const QVariant& a0 = QVariant(), const QVariant& a1 = QVariant())
{
    ACTION_SetArgsFromVariants(id, a0, a1);
    const QString line = ACTION_GetCommandLine(id);
    ACTION_ResetArgs(id);
    return line;
}

bool _IsIdentifierChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// Scans one line of script text: updates the block-comment state and the brace depth, and tells
// whether the line holds a brace outside comments, strings and character literals.
void _ScanLine(const QString& line, bool& inBlockComment, int& depth, bool& hasBrace)
{
    hasBrace = false;
    const int n = int(line.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = line.at(i);
        const QChar next = i + 1 < n ? line.at(i + 1) : QChar();
        if (inBlockComment) {
            if (c == QLatin1Char('*') && next == QLatin1Char('/')) {
                inBlockComment = false;
                ++i;
            }
            continue;
        }
        if (c == QLatin1Char('/') && next == QLatin1Char('/'))
            return;
        if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            inBlockComment = true;
            ++i;
            continue;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            for (++i; i < n && line.at(i) != c; ++i)
                if (line.at(i) == QLatin1Char('\\'))
                    ++i;
            continue;
        }
        if (c == QLatin1Char('{')) {
            ++depth;
            hasBrace = true;
        } else if (c == QLatin1Char('}')) {
            --depth;
            hasBrace = true;
        }
    }
}

// The position of the brace that closes the block open at pos (depth 1 there); braces in comments,
// strings and character literals do not count. -1 when it is never closed.
int _FindClosingBrace(const QString& text, int pos)
{
    if (pos < 0 || pos > text.size())
        return -1;
    int depth = 1;
    const int n = int(text.size());
    for (int i = pos; i < n; ++i) {
        const QChar c = text.at(i);
        const QChar next = i + 1 < n ? text.at(i + 1) : QChar();
        if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
            const int eol = text.indexOf(QLatin1Char('\n'), i);
            if (eol < 0)
                return -1;
            i = eol;
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const int close = text.indexOf(QStringLiteral("*/"), i + 2);
            if (close < 0)
                return -1;
            i = close + 1;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            for (++i; i < n && text.at(i) != c && text.at(i) != QLatin1Char('\n'); ++i)
                if (text.at(i) == QLatin1Char('\\'))
                    ++i;
        } else if (c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char('}') && --depth == 0) {
            return i;
        }
    }
    return -1;
}

// A removal pattern names a line when it matches at the start of the trimmed line and the match does
// not run on into a longer name.
bool _PatternNamesLine(const QRegularExpression& re, const QString& trimmed)
{
    const QRegularExpressionMatch m = re.match(trimmed);
    if (!m.hasMatch())
        return false;
    const int end = int(m.capturedEnd());
    return end > 0 && (end >= trimmed.size() || !_IsIdentifierChar(trimmed.at(end)));
}

} // namespace

// ---------------------------------------------------------------- name lists

QString CProject::GetVarPattern(int index)
{
    const SYSVAR_DESC* row = SysVars::GetRow(index);
    if (!row)
        return QString();
    return _Name("Edit.SysVar") + QStringLiteral(".*") + QLatin1String(row->sName);
}

QStringList CProject::GetProbeSettingsNames()
{
    QStringList names;
    for (const char* n : {"Project.SetCorePlugin", "Project.SetDevice", "Project.SetHostIF", "Project.SetTargetIF",
                          "Project.SetTIFSpeed", "Project.SetJTAGConfig", "Target.SetEndianess"})
        _AppendName(names, n);
    return names;
}

QStringList CProject::GetTraceSettingsNames()
{
    QStringList names;
    for (const char* n : {"Project.SetTraceSource", "Project.SetTraceTiming", "Project.SetTracePortWidth",
                          "Project.SetTraceFile", "Project.ConfigSWO"})
        _AppendName(names, n);
    for (int index : {int(VAR_TRACE_MAX_INST_CNT), int(VAR_TRACE_TIMESTAMPS_ENABLED), int(VAR_TRACE_CORE_CLOCK)})
        names.append(GetVarPattern(index));
    return names;
}

QStringList CProject::GetSystemSettingsNames()
{
    QStringList names;
    for (int index : GetSystemSettingIds()) {
        names.append(GetVarPattern(index));
        const int id = _FindCommandOfVar(index);
        if (id >= 0 && !ACTION_GetCommandName(id).isEmpty())
            names.append(ACTION_GetCommandName(id));
    }
    return names;
}

QStringList CProject::GetMemoryMapCommandNames()
{
    QStringList names;
    _AppendName(names, "Target.AddMemorySegment");
    return names;
}

QStringList CProject::GetDialogCommandNames()
{
    QStringList names =
        GetProbeSettingsNames() + GetTraceSettingsNames() + GetSystemSettingsNames() + GetMemoryMapCommandNames();
    _AppendName(names, "Project.AddSvdFile");
    _AppendName(names, "Project.AddPathSubstitute");
    return names;
}

QStringList GetCommandNames(const QStringList& lines)
{
    QStringList names;
    for (const QString& line : lines)
        names.append(ACTION_ParseCommandName(line));
    return names;
}

QStringList CProject::GetSystemSettingLines()
{
    QStringList lines;
    const int sysVarId = _Id("Edit.SysVar");
    for (int index : GetSystemSettingIds()) {
        const SYSVAR_DESC* row = SysVars::GetRow(index);
        if (!SysVars::IsNonDefault(row))
            continue;
        const QString value = SysVars::GetValueText(row);
        const int id = _FindCommandOfVar(index);
        if (id >= 0)
            lines.append(_FormatLine(id, value));
        else if (index == VAR_BREAK_AT_THIS_SYMBOL)
            lines.append(_Name("Edit.SysVar") + QStringLiteral(" (VAR_BREAK_AT_THIS_SYMBOL, ") +
                         TextUtil::Quote(value) + QStringLiteral(");"));
        else
            lines.append(_FormatLine(sysVarId, QString::fromLatin1(row->sName), value));
    }
    return lines;
}

// ---------------------------------------------------------------- locating and editing the body

int CProject::FindLoadFunctionBody(const QString& text, int& start, int& end)
{
    const QString name = VScript::GetEventFunctionPrototype(SCRIPT_EVENT_ON_PROJECT_LOAD);
    if (name.isEmpty())
        return -1;
    const int c = text.indexOf(name, 0, Qt::CaseSensitive);
    const int d = c < 0 ? -1 : text.indexOf(QLatin1Char('{'), c);
    const int e = d < 0 ? -1 : text.indexOf(QLatin1Char('\n'), d);
    const int f = e < 0 ? -1 : _FindClosingBrace(text, e + 1);
    if (f < 0) {
        LOG_WarnMsg(QStringLiteral("Could not determine text bounds of script function ") + name);
        return -1;
    }
    start = e + 1;
    end = f;
    return 0;
}

bool CProject::RemoveSettingLines(QString& text, const QStringList& patterns)
{
    int start = 0;
    int end = 0;
    if (FindLoadFunctionBody(text, start, end) != 0)
        return false;
    QList<QRegularExpression> res;
    for (const QString& p : patterns)
        if (!p.isEmpty())
            res.append(QRegularExpression(QStringLiteral("\\A(?:") + p + QLatin1Char(')')));
    if (res.isEmpty() || end <= start)
        return true;

    // Only command lines at the top level of the body are settings: comments, user code in nested
    // blocks and lines that open or close a block stay.
    const QStringList lines = text.mid(start, end - 1 - start).split(QLatin1Char('\n'));
    QStringList kept;
    bool inBlockComment = false;
    int depth = 0;
    for (const QString& line : lines) {
        const bool topLevel = !inBlockComment && depth == 0;
        bool hasBrace = false;
        _ScanLine(line, inBlockComment, depth, hasBrace);
        bool drop = false;
        if (topLevel && !hasBrace) {
            const QString trimmed = line.trimmed();
            for (const QRegularExpression& re : res)
                if (_PatternNamesLine(re, trimmed)) {
                    drop = true;
                    break;
                }
        }
        if (!drop)
            kept.append(line);
    }
    text.replace(start, end - 1 - start, kept.join(QLatin1Char('\n')));
    return true;
}

void CProject::SplitSettingLines(const QStringList& lines, QStringList& dialogLines, QStringList& userLines)
{
    dialogLines.clear();
    userLines.clear();
    const QStringList names = GetDialogCommandNames();
    for (const QString& line : lines) {
        bool dialog = false;
        for (const QString& name : names)
            if (line.startsWith(name, Qt::CaseSensitive)) {
                dialog = true;
                break;
            }
        (dialog ? dialogLines : userLines).append(line);
    }
}

int CProject::InsertSectionLines(QString& text, bool prepend, bool dialogSection, const QStringList& newLines)
{
    int start = 0;
    int end = 0;
    if (FindLoadFunctionBody(text, start, end) != 0)
        return -1;
    const QString dialogMarker = VScript::GetDialogSectionMarker();
    const QString userMarker = VScript::GetUserSectionMarker();
    int l = -1;
    int h = end;
    if (dialogSection) {
        l = text.indexOf(dialogMarker, start);
        if (l >= 0) {
            l += int(dialogMarker.size());
            const int b = text.indexOf(userMarker, start);
            if (b >= 0 && l < b && b < h)
                h = b;
        }
    } else {
        l = text.indexOf(userMarker, start);
        if (l >= 0)
            l += int(userMarker.size());
    }
    int result = 0;
    if (l < 0 || l > h) {
        LOG_WarnMsg(QStringLiteral("could not find ") +
                    (dialogSection ? QStringLiteral("dialog-generated text") : QStringLiteral("user settings text")) +
                    QStringLiteral(" section in script function 'OnProjectLoad'"));
        l = start;
        h = end;
        result = 1;
    }
    if (newLines.isEmpty())
        return result;

    QStringList added;
    for (const QString& line : newLines)
        added.append(line.trimmed().isEmpty() ? QString() : QStringLiteral("  ") + line.trimmed());
    const QString block = added.join(QLatin1Char('\n'));
    if (h <= l) {
        // An empty section: the lines go in as lines of their own.
        text.insert(l, block + QLatin1Char('\n'));
        return result;
    }
    // The old section lines keep their text; the character before h (the newline ending the last
    // section line) stays in place.
    const QString old = text.mid(l, h - 1 - l);
    const QString section = prepend ? block + QLatin1Char('\n') + old : old + QLatin1Char('\n') + block;
    text.replace(l, h - 1 - l, section);
    return result;
}

// ---------------------------------------------------------------- writing

void CProject::_ReportSaveError(const QString& reason) const
{
    if (IProjectDialogs* dialogs = PROJECT_GetDialogs())
        dialogs->ShowProjectSaveError(reason);
    LOG_ErrorMsg(QStringLiteral("Error writing project settings: ") + reason);
}

bool CProject::WriteSettings(const QString& path, bool prepend, const QStringList& lines, const QStringList& patterns)
{
    QString file = path;
    if (!FileUtil::IsExistingFile(file)) {
        file = SaveAs();
        if (!file.isNull() && !Save(file))
            return false;
    }
    if (!FileUtil::IsExistingFile(file)) {
        _ReportSaveError(QLatin1String(kReasonNoPath));
        return false;
    }
    const QString text = FileUtil::ReadTextFile(file);
    if (text.isEmpty()) {
        _ReportSaveError(QLatin1String(kReasonUnreadable));
        return false;
    }
    QString edited = text;
    RemoveSettingLines(edited, patterns);
    QStringList dialogLines;
    QStringList userLines;
    SplitSettingLines(lines, dialogLines, userLines);
    if (InsertSectionLines(edited, prepend, false, userLines) < 0 ||
        InsertSectionLines(edited, prepend, true, dialogLines) < 0) {
        _ReportSaveError(QLatin1String(kReasonNoBody));
        return false;
    }
    if (edited == text)
        return true;
    QString reason;
    if (!FileUtil::WriteTextFile(file, edited, true, &reason)) {
        _ReportSaveError(QLatin1String(kReasonNotWritten) + QStringLiteral(": ") + file + QStringLiteral(": ") +
                         reason);
        return false;
    }
    return true;
}

bool CProject::WriteSysVar(const QString& path, int index, U64 value)
{
    const SYSVAR_DESC* row = SysVars::GetRow(index);
    if (!row)
        return false;
    const int id = index < SYSVAR_FIRST_PREF ? _Id("Edit.SysVar") : _Id("Edit.Preference");
    const QString name = QString::fromLatin1(row->sName);
    const QString line = _FormatLine(id, name, SysVars::GetValueText(row, value));
    const QString pattern = ACTION_GetCommandName(id) + QStringLiteral(".*") + name;
    if (SysVars::IsNonDefault(row))
        return WriteSettings(path, true, QStringList{line}, QStringList{pattern});
    return WriteSettings(path, true, QStringList(), QStringList{pattern});
}

bool CProject::WriteTraceSettings(const QStringList& lines)
{
    const bool ok = WriteSettings(GetFilePath(), true, lines, GetTraceSettingsNames());
    if (ok)
        LOG_InfoMsg(QStringLiteral("Trace settings were written to the project file"));
    return ok;
}

bool CProject::WriteProbeSettings(const QStringList& lines)
{
    const bool ok = WriteSettings(GetFilePath(), true, lines, GetProbeSettingsNames());
    if (ok)
        LOG_InfoMsg(QStringLiteral("Vantle settings were written to the project file"));
    return ok;
}

bool CProject::WriteSystemSettings()
{
    const bool ok = WriteSettings(GetFilePath(), true, GetSystemSettingLines(), GetSystemSettingsNames());
    if (ok)
        LOG_InfoMsg(QStringLiteral("System settings were written to the project file"));
    return ok;
}

bool CProject::WriteProjectSettings(const QStringList& lines, const QString& path)
{
    const bool ok = WriteSettings(path, true, lines, GetCommandNames(lines));
    if (ok)
        LOG_InfoMsg(QStringLiteral("Project settings were written to the project file"));
    return ok;
}

bool CProject::LoadFunctionContains(const QString& text) const
{
    const QString path = GetFilePath();
    if (!FileUtil::IsExistingFile(path))
        return false;
    // The loaded text is the file as it was just read; reading it again, and searching past the body, took
    // seconds on the GUI thread for a project of tens of megabytes.
    const QString content = VScript::GetText();
    int start = 0;
    int end = 0;
    if (content.isEmpty() || FindLoadFunctionBody(content, start, end) != 0)
        return false;
    return QStringView(content).mid(start, end - start).contains(text, Qt::CaseSensitive);
}
