/*
 * Produces the script source that a new project starts with, and the names and markers by which
 * the settings write-back later finds its place in that source. A constant table, built on first
 * use, holds the prototype, comment block and default body of the event functions. The id lookups
 * go through FindEventRow, so an id without a row ends in empty text. OnProjectLoad is the
 * exception to the table: its body is assembled from the caller's setting lines at the moment the
 * text is requested.
 */
#include "script/projecttext.h"

#include "script/commandline.h"

#include <array>

namespace {

constexpr int LINE_WIDTH = 70;
// The id whose command name FindUserSettingsLine searches for; it has to stay the id of the
// File.Open row in the command table.
constexpr int ID_FILE_OPEN = 2;

// Lines of generated text are padded with blanks to the full width; a line holding a string literal
// is two characters shorter (the width of the quotes' escapes where the text was first written).
QString _Line(const QString& text)
{
    // Two quote characters stand for one string literal: the 37-character Util.Log line of the
    // reset example gets 31 blanks and ends at 68, not 70.
    const int width = text.count(QLatin1Char('"')) >= 2 ? LINE_WIDTH - 2 : LINE_WIDTH;
    // leftJustified only pads here; a text longer than the width is kept whole, not cut.
    return text.leftJustified(width, QLatin1Char(' ')) + QLatin1Char('\n');
}

QString _Lines(const QStringList& lines)
{
    QString s;
    for (const QString& l : lines)
        s += _Line(l);
    return s;
}

struct EVENT_DESC
{
    // Goes into the prototype, the comment block and the body alike, so the three cannot disagree
    // on the name.
    const char* sName;
    QStringList Description; // lines after "* Function description", "*" and indent included
};

const QString _ListLines[2] = {
    QStringLiteral("*    - Sets the PC register to program reset value."),
    QStringLiteral("*    - Sets the SP register to program reset value on Cortex-M."),
};

QString _Header(int id, const char* name, const QStringList& description)
{
    // These two events are the ones whose body is the vector table example.
    const bool example = id == SCRIPT_EVENT_TARGET_RESET || id == SCRIPT_EVENT_AFTER_TARGET_DOWNLOAD;
    QStringList l;
    // The slash and 69 asterisks fill the 70 columns and open the C comment, which stays open
    // until the last line added below.
    l << QStringLiteral("/") + QString(LINE_WIDTH - 1, QLatin1Char('*'));
    l << QStringLiteral("*");
    l << QStringLiteral("*") + QString(example ? 6 : 7, QLatin1Char(' ')) + QLatin1String(name);
    l << QStringLiteral("*");
    l << QStringLiteral("* Function description");
    l << description;
    l << QStringLiteral("*");
    if (id == SCRIPT_EVENT_TARGET_RESET) {
        l << QStringLiteral("* Notes");
        l << QStringLiteral("*   This example demonstrates the usage when");
        l << QStringLiteral("*   debugging a RAM program on a Cortex-M target device");
        l << QStringLiteral("*");
    }
    l << QString(LINE_WIDTH, QLatin1Char('*'));
    l << QStringLiteral("*/");
    return _Lines(l);
}

// The commented-out example that sets SP and PC from the program's vector table.
QStringList _VectorExample(const char* name, const char* logText, bool withReset)
{
    QStringList l;
    l << QStringLiteral("//void ") + QLatin1String(name) + QStringLiteral(" (void) {");
    l << QStringLiteral("//");
    l << QStringLiteral("//  unsigned int SP;");
    l << QStringLiteral("//  unsigned int PC;");
    l << QStringLiteral("//  unsigned int VectorTableAddr;");
    l << QStringLiteral("//");
    // A TargetReset handler replaces the default reset, so its example has to reset the device
    // itself, and does so before it sets the registers.
    if (withReset) {
        l << QStringLiteral("//  Exec.Reset();");
        l << QStringLiteral("//");
    }
    l << QStringLiteral("//  VectorTableAddr = Elf.GetBaseAddr();");
    l << QStringLiteral("//");
    l << QStringLiteral("//  if (VectorTableAddr != 0xFFFFFFFF) {");
    l << QStringLiteral("//");
    l << QStringLiteral("//    Util.Log(\"") + QLatin1String(logText) + QStringLiteral("\");");
    l << QStringLiteral("//");
    // The first word of a Cortex-M vector table is the initial stack pointer, and the word 4 bytes
    // later is the reset address.
    l << QStringLiteral("//    SP = Target.ReadU32(VectorTableAddr);");
    l << QStringLiteral("//    Target.SetReg(\"SP\", SP);");
    l << QStringLiteral("//");
    l << QStringLiteral("//    PC = Target.ReadU32(VectorTableAddr + 4);");
    l << QStringLiteral("//    Target.SetReg(\"PC\", PC);");
    l << QStringLiteral("//  }");
    l << QStringLiteral("//}");
    return l;
}

std::array<SCRIPT_EVENT, SCRIPT_EVENT_COUNT> _BuildTable()
{
    const QStringList optional = {QStringLiteral("*   Event handler routine. Optional.")};
    const QStringList resetValues = {QStringLiteral("*   Event handler routine."), _ListLines[0], _ListLines[1]};
    auto replaces = [](const char* what) {
        return QStringList{QStringLiteral("*   Replaces the default ") + QLatin1String(what) +
                           QStringLiteral(". Optional.")};
    };
    // The order must be that of SCRIPT_EVENT_ID, because a row's id is its position plus one:
    // TargetConnect at index 5 becomes id 6. A missing entry would still compile, leaving the last
    // name null and shifting the ids after the gap.
    const EVENT_DESC desc[SCRIPT_EVENT_COUNT] = {
        {"OnProjectLoad", {QStringLiteral("*   Project load routine. Required.")}},
        {"TargetReset", replaces("target device reset routine")},
        {"BeforeTargetReset", optional},
        {"AfterTargetReset", resetValues},
        {"DebugStart", replaces("debug session startup routine")},
        {"TargetConnect", replaces("target IF connection routine")},
        {"BeforeTargetConnect", optional},
        {"AfterTargetConnect", optional},
        {"TargetDownload", replaces("program download routine")},
        {"BeforeTargetDownload", optional},
        {"AfterTargetDownload", resetValues},
        {"BeforeTargetDisconnect", optional},
        {"AfterTargetDisconnect", optional},
        {"AfterTargetHalt", optional},
        {"BeforeTargetResume", optional},
    };
    std::array<SCRIPT_EVENT, SCRIPT_EVENT_COUNT> table;
    for (int i = 0; i < SCRIPT_EVENT_COUNT; ++i) {
        const int id = i + 1;
        const char* name = desc[i].sName;
        SCRIPT_EVENT& e = table[size_t(i)];
        e.Id = id;
        e.sPrototype = QStringLiteral("void ") + QLatin1String(name) + QStringLiteral(" (void);");
        e.sHeader = _Header(id, name, desc[i].Description);
        // Only OnProjectLoad gets a live body; the remaining events get commented-out text, either
        // the example or an empty stub.
        if (id == SCRIPT_EVENT_ON_PROJECT_LOAD)
            e.sTemplate = _Lines({QStringLiteral("void OnProjectLoad (void) {"), QStringLiteral("}")});
        else if (id == SCRIPT_EVENT_TARGET_RESET)
            e.sTemplate = _Lines(_VectorExample(name, "Resetting Program.", true));
        else if (id == SCRIPT_EVENT_AFTER_TARGET_DOWNLOAD)
            e.sTemplate = _Lines(_VectorExample(name, "Initializing PC and SP.", false));
        else
            e.sTemplate = _Lines(
                {QStringLiteral("//void ") + QLatin1String(name) + QStringLiteral(" (void) {"), QStringLiteral("//}")});
    }
    return table;
}

const std::array<SCRIPT_EVENT, SCRIPT_EVENT_COUNT>& _Table()
{
    // The table is never changed after this first call, so row pointers handed out by FindEventRow
    // stay valid until the process ends.
    static const std::array<SCRIPT_EVENT, SCRIPT_EVENT_COUNT> table = _BuildTable();
    return table;
}

} // namespace

namespace VScript {

const SCRIPT_EVENT* FindEventRow(unsigned id)
{
    // Zero has to be refused before the subtraction below, which would wrap around for an unsigned
    // id.
    if (id == 0 || id > SCRIPT_EVENT_COUNT)
        return nullptr;
    return &_Table()[id - 1];
}

QString GetEventFunctionPrototype(unsigned id)
{
    // The stored prototype is reduced to the bare function name, which the write-back searches for
    // in the project text.
    const SCRIPT_EVENT* row = FindEventRow(id);
    return row ? ACTION_ParseCommandName(row->sPrototype) : QString();
}

QString GetDefaultEventBody(unsigned id)
{
    const SCRIPT_EVENT* row = FindEventRow(id);
    return row ? row->sTemplate : QString();
}

// InsertSectionLines looks for this exact text, blanks and newlines included. If it changes,
// project files written earlier no longer match and new lines go into the body without regard to
// sections.
QString GetDialogSectionMarker() { return QStringLiteral("  //\n  // Dialog-generated settings\n  //\n"); }

// Also marks the end of the dialog section when lines are inserted there, so it has to follow the
// dialog marker in the file.
QString GetUserSectionMarker() { return QStringLiteral("  //\n  // User settings\n  //\n"); }

int FindUserSettingsLine(const QStringList& lines)
{
    const QString name = ACTION_GetCommandName(ID_FILE_OPEN);
    if (name.isEmpty())
        return -1;
    for (int i = 0; i < lines.size(); ++i)
        if (lines.at(i).contains(name, Qt::CaseSensitive))
            return i;
    return -1;
}

QString BuildOnProjectLoad(const QStringList& lines)
{
    const int user = FindUserSettingsLine(lines);
    QString s = QStringLiteral("void OnProjectLoad (void) {\n") + GetDialogSectionMarker();
    // With user at -1 no index is skipped and all lines land here. Only the first File.Open line
    // is moved: for A, File.Open, B the dialog section gets A and B, while a second File.Open line
    // would stay in it.
    for (int i = 0; i < lines.size(); ++i)
        if (i != user)
            s += QStringLiteral("  ") + lines.at(i) + QLatin1Char('\n');
    s += GetUserSectionMarker();
    if (user >= 0)
        s += QStringLiteral("  ") + lines.at(user) + QLatin1Char('\n');
    // The brace stands on its own line because the write-back keeps the character before it as the
    // newline that ends the last setting line.
    s += QStringLiteral("}\n");
    return s;
}

QString GetEventFunctionText(unsigned id, const QStringList& lines)
{
    const SCRIPT_EVENT* row = FindEventRow(id);
    if (!row)
        return QString();
    // The table's own OnProjectLoad body is not used here; only GetDefaultEventBody returns it.
    return row->sHeader + (id == SCRIPT_EVENT_ON_PROJECT_LOAD ? BuildOnProjectLoad(lines) : row->sTemplate);
}

QString BuildProjectText(const QStringList& lines)
{
    QString s;
    for (unsigned id = 1; id <= SCRIPT_EVENT_COUNT; ++id) {
        // The separator goes in front of every function but the first, so the text does not end in
        // an empty line.
        if (id > 1)
            s += QLatin1Char('\n');
        s += GetEventFunctionText(id, lines);
    }
    return s;
}

} // namespace VScript
