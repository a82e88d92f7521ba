// Tools, Edit, Find and Elf commands: the settings dialogs, preferences and system variables, colours,
// fonts, display formats, the clipboard, quick find and find in files, the disassembly export and the
// expression report; and the checks of the running-memory zone and the time-stamp format.
#include "app/appenv.h"
#include "app/mainwindow.h"

#include "device/device.h"
#include "expr/expression.h"
#include "foundation/diag.h"
#include "foundation/hostif.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/scriptconst.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/dialogs/preferencesdialog.h"
#include "gui/dialogs/sysvarseditor.h"
#include "gui/dialogs/vantlesettingsdialog.h"
#include "gui/framework/colors.h"
#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/icons.h"
#include "gui/framework/inputdialog.h"
#include "gui/framework/messagebox.h"
#include "gui/framework/palette.h"
#include "gui/framework/windowservices.h"
#include "gui/trace/tracesettingsdialog.h"
#include "script/actionregistry.h"

#include <QApplication>
#include <QClipboard>
#include <QStringList>

#include <cstring>
#include <memory>

namespace {

// The ID_ values name the command in the ACTION_ calls, which read its arguments and set its
// result. The TIMESTAMP_FORMAT_ values are the contents of PREF_TIMESTAMP_FORMAT that
// _CheckTimestampFormat compares and stores.
enum
{
    ID_FILE_EXPORT_DISASSEMBLY = 13,
    ID_EDIT_COPY = 15,
    ID_EDIT_PREFERENCE = 16,
    ID_EDIT_SYSVAR = 17,
    ID_EDIT_COLOR = 18,
    ID_EDIT_FONT = 19,
    ID_EDIT_REFRESH_RATE = 20,
    ID_EDIT_MEM_ZONE = 21,
    ID_EDIT_DISPLAY_FORMAT = 22,
    ID_FIND_TEXT = 23,
    ID_FIND_TEXT_IN_FILES = 24,
    ID_FIND_SOURCE_FILE = 25,
    ID_FIND_FUNCTION = 26,
    ID_TOOLS_SYSVARS = 31,
    ID_FIND_GLOBAL_DATA = 27,
    ID_TOOLS_VANTLE_SETTINGS = 28,
    ID_TOOLS_TRACE_SETTINGS = 29,
    ID_TOOLS_PREFERENCES = 30,
    ID_ELF_GET_EXPR_VALUE = 210,
    TIMESTAMP_FORMAT_INST_CNT = 1,
    TIMESTAMP_FORMAT_CYCLES = 2,
    TIMESTAMP_FORMAT_TIME = 3,
    // Width of the rules of the expression report.
    REPORT_RULE_WIDTH = 112,
};

const QString INVALID_PARAMETER = QStringLiteral("invalid parameter");

// The variable edit of Edit.Preference and Edit.SysVar. The index of the variable set, -1 when refused.
int _EditVariable(int id, bool preference)
{
    // Only Edit.SysVar carries a result value: it starts at 0 and becomes -1 when refuse runs.
    // Edit.Preference reports a refusal by its text alone.
    if (!preference)
        ACTION_SetResultValue(id, 0);
    const QStringList args = ACTION_GetArgs(id);
    // Returns -1 itself, so that a failing step can report and leave in one statement, and the
    // callers see the same -1 for each refusal.
    auto refuse = [id, preference](const QString& text, const QString& detail) {
        ACTION_SetResult(id, text, TextUtil::QuoteIfNeeded(detail));
        if (!preference)
            ACTION_SetResultValue(id, -1);
        return -1;
    };
    if (args.size() < 2) {
        ACTION_SetResult(id, QStringLiteral("wrong parameter count"));
        return -1;
    }
    // The flags follow the value, at different places: a preference takes save as its third
    // argument and record as its fourth, a system variable takes only record, as its third. ok is
    // tested after ParseBool in both expressions because the call fills it in. record becomes
    // false only for a text that parses as false; a text that does not parse keeps it true.
    bool ok = false;
    const bool saveToo = preference && TextUtil::ParseBool(args.value(2), &ok) && ok;
    const QString recordText = args.value(preference ? 3 : 2);
    const bool record = !(TextUtil::ParseBool(recordText, &ok) == false && ok);
    // A preference is looked up by name through its index. A system variable must also have a type
    // with a pfTextToValue converter; one without a type or converter is reported as unknown, just
    // like a name that was not found. pType is tested first because it can be null.
    const SYSVAR_DESC* row = nullptr;
    if (preference)
        row = SysVars::GetRow(SysVars::GetIndexByName(args[0], false));
    else if ((row = SysVars::Find(args[0])) && !(row->pType && row->pType->pfTextToValue))
        row = nullptr;
    if (!row)
        return refuse(preference ? QStringLiteral("unknown preference") : QStringLiteral("unknown system variable"),
                      args[0]);
    const int index = SysVars::GetIndex(row);
    // String variables take the text as it is, in the local 8-bit encoding; everything else must
    // parse to a number first. saveToo can only be true for a preference, so a system variable is
    // never asked to be saved here. A nonzero return of either setter is a refusal.
    if (!preference && SysVars::IsString(row)) {
        if (SysVars::SetValueFromText(row, args[1].toLocal8Bit().constData(), false) != 0)
            return refuse(INVALID_PARAMETER, args[1]);
    } else {
        const I64 v = SysVars::ParseChoice(row, args[1], &ok);
        if (!ok || SysVars::SetValue(row, U64(v), saveToo) != 0)
            return refuse(INVALID_PARAMETER, args[1]);
    }
    // The recorded command holds name and value only, without the save and record flags. A
    // preference is written with its table name and the value text read back after the change, so
    // different spellings of the same edit are recorded alike; a system variable keeps what was
    // typed.
    if (record)
        ACTION_SetArgs(id, {preference ? QString::fromLatin1(row->sName) : args[0],
                            preference ? SysVars::GetValueText(row) : args[1]});
    else
        ACTION_ClearArgs(id);
    return index;
}

QString _ReportRule() { return QString(REPORT_RULE_WIDTH, QLatin1Char('-')); }

} // namespace

// ---------------------------------------------------------------- settings dialogs

void CMainWindow::OnActionToolsVantleSettingsTriggered()
{
    // The dialog is read after it has closed, so it has to outlive GUI_ExecDialog. The unique_ptr
    // then deletes it here; with only its parent as owner it would stay until the main window
    // goes.
    auto dialog = std::make_unique<CVantleSettingsDialog>(this);
    GUI_ExecDialog(dialog.get());
    // Only a plain Close with settings to show counts as done; the group dialogs applied their changes.
    if (dialog->GetResult() == 0 || dialog->GetSettingsText().isEmpty())
        ACTION_ClearArgs(ID_TOOLS_VANTLE_SETTINGS);
}

void CMainWindow::OnActionToolsTraceSettingsTriggered()
{
    auto dialog = std::make_unique<CTraceSettingsDialog>(this);
    GUI_ExecDialog(dialog.get());
}

void CMainWindow::OnActionToolsPreferencesTriggered()
{
    // PREF_RESET_DIALOG_DNSA works as a one-time request: it is carried out only when the dialog
    // returns 1, but set back to 0 after any outcome. Left set, it would trigger the reset again
    // the next time the dialog returns 1.
    const int result = PREFERENCES_Exec(this);
    if (result == 1 && SysVars::GetValueByIndex(PREF_RESET_DIALOG_DNSA))
        CMessageBox::ResetDoNotShowAgain();
    SysVars::SetValue(SysVars::GetRow(PREF_RESET_DIALOG_DNSA), 0, false);
}

void CMainWindow::OnActionToolsSysVarsTriggered()
{
    if (!ACTION_CheckArgCount(ID_TOOLS_SYSVARS, -1))
        return;
    auto dialog = std::make_unique<CSysVarsDialog>(this);
    GUI_ExecDialog(dialog.get());
}

// ---------------------------------------------------------------- variables, colours, fonts, formats

void CMainWindow::OnActionEditSysVarTriggered()
{
    const int index = _EditVariable(ID_EDIT_SYSVAR, false);
    // The value is read back from the variable after the edit, not taken from the argument. A
    // string variable has no number to send, so its signal carries 0 and a receiver has to fetch
    // the text by index.
    if (index >= 0)
        emit SysVarEdited(index, SysVars::IsString(SysVars::GetRow(index)) ? 0 : I64(SysVars::GetValueByIndex(index)));
}

void CMainWindow::OnActionEditPreferenceTriggered()
{
    const int index = _EditVariable(ID_EDIT_PREFERENCE, true);
    if (index >= 0)
        emit UserPreferenceEdited(index, I64(SysVars::GetValueByIndex(index)));
}

void CMainWindow::OnActionEditColorTriggered()
{
    if (!ACTION_CheckArgCount(ID_EDIT_COLOR, -1))
        return;
    const QStringList args = ACTION_GetArgs(ID_EDIT_COLOR);
    const int colorId = GUI_ColorIdFromText(args.value(0));
    if (colorId < 0) {
        ACTION_SetResult(ID_EDIT_COLOR, QStringLiteral("unknown color"), args.value(0));
        return;
    }
    // A text that is not a known colour form gets a second chance as a number. Base 0 follows the
    // C prefixes, so 0xFF8000 and 16744448 are the same value: red 255, green 128, blue 0.
    QColor color = GUI_ParseColorText(args.value(1));
    if (!color.isValid()) {
        bool ok = false;
        const U32 argb = args.value(1).toUInt(&ok, 0);
        if (ok)
            color = QColor::fromRgb(QRgb(argb));
    }
    if (!color.isValid()) {
        ACTION_SetResult(ID_EDIT_COLOR, INVALID_PARAMETER, args.value(1));
        return;
    }
    // Colours are kept opaque: an alpha part given in the text is dropped before the colour is
    // stored, handed to the windows and recorded.
    color.setAlpha(255);
    GUI_SetColor(colorId, color, false);
    // Changing the global colour is not enough: each open window is given the colour through
    // SetColor and then repainted. Empty entries of the list are skipped.
    for (CWindow* w : std::as_const(m_Windows))
        if (w) {
            w->SetColor(colorId, color);
            w->Repaint();
        }
    // The colour is recorded by its table name and as a hex number, whatever form the arguments
    // had.
    ACTION_SetArgs(ID_EDIT_COLOR,
                   {QString::fromLatin1(GUI_GetColorRow(colorId).sName), TextUtil::FormatHex(color.rgba(), 0, true)});
}

void CMainWindow::OnActionEditFontTriggered()
{
    if (!ACTION_CheckArgCount(ID_EDIT_FONT, -1))
        return;
    const QStringList args = ACTION_GetArgs(ID_EDIT_FONT);
    const int fontId = GUI_FontIdFromText(args.value(0));
    if (fontId < 0) {
        ACTION_SetResult(ID_EDIT_FONT, QStringLiteral("unknown font"), TextUtil::QuoteIfNeeded(args.value(0)));
        return;
    }
    bool valid = false;
    const QFont font = GUI_ParseFontText(args.value(1), &valid);
    if (!valid) {
        ACTION_SetResult(ID_EDIT_FONT, INVALID_PARAMETER, TextUtil::Quote(args.value(1)));
        return;
    }
    // The global font is set first, and ApplyGUIFontsToDebugWindows then brings it to the windows.
    // The recorded command uses the font's table name but keeps the font text as typed.
    GUI_SetFont(fontId, font, false);
    ApplyGUIFontsToDebugWindows();
    ACTION_SetArgs(ID_EDIT_FONT, {QString::fromLatin1(GUI_GetFontRow(fontId).sName), args.value(1)});
}

void CMainWindow::OnActionEditDisplayFormatTriggered()
{
    if (!ACTION_CheckArgCount(ID_EDIT_DISPLAY_FORMAT, 0))
        return;
    const QStringList args = ACTION_GetArgs(ID_EDIT_DISPLAY_FORMAT);
    const QString symbol = TextUtil::Unquote(args.value(0));
    // The format may be a script constant or its number. Only the five values below pass, and the
    // check comes before the first window is touched, so a refused format changes nothing.
    const I64 format = ScriptConst::GetValue(args.value(1));
    if (format != 0 && format != 2 && format != 8 && format != 10 && format != 16) {
        ACTION_SetResult(ID_EDIT_DISPLAY_FORMAT, INVALID_PARAMETER, TextUtil::QuoteIfNeeded(args.value(1)));
        return;
    }
    // The symbol is tried from the narrowest meaning to the widest: a window of that name, an item
    // of the first register window, an item of the focused window, then all windows. Each of the
    // first three ends the command when it succeeds. ApplyItemDisplayFormat returns 0 when it has
    // applied the format.
    if (CWindow* window = symbol.isEmpty() ? nullptr : FindWindow(symbol, false)) {
        window->SetDisplayFormat(int(format));
        return;
    }
    // Without a register window this step has nothing to look in.
    if (!m_RegisterWindows.isEmpty() && ApplyItemDisplayFormat(m_RegisterWindows.first(), symbol, int(format)) == 0)
        return;
    // The focus is usually on a child widget, so the loop climbs the parents up to the nearest
    // CWindow. It ends with null when nothing has the focus or no CWindow encloses the focused
    // widget.
    CWindow* focus = nullptr;
    for (QWidget* w = QApplication::focusWidget(); w && !focus; w = w->parentWidget())
        focus = qobject_cast<CWindow*>(w);
    if (focus && ApplyItemDisplayFormat(focus, symbol, int(format)) == 0)
        return;
    // This pass does not stop at the first hit: every window that accepts the symbol gets the
    // format. The symbol is unknown only if none did.
    bool applied = false;
    for (CWindow* w : std::as_const(m_Windows))
        if (w && ApplyItemDisplayFormat(w, symbol, int(format)) == 0)
            applied = true;
    if (!applied)
        ACTION_SetResult(ID_EDIT_DISPLAY_FORMAT, QStringLiteral("unknown symbol"), args.value(0));
}

// Edit.RefreshRate (symbol, Hz) on the watched data window: "off" is 0; an empty rate is asked for.
void CMainWindow::OnActionEditRefreshRateTriggered()
{
    if (!ACTION_CheckArgCount(ID_EDIT_REFRESH_RATE, 1)) {
        ACTION_SetResultValue(ID_EDIT_REFRESH_RATE, -1);
        return;
    }
    const QStringList args = ACTION_GetArgs(ID_EDIT_REFRESH_RATE);
    const QString symbol = TextUtil::Unquote(args.value(0));
    // The rate belongs to an existing watch: a symbol that is not watched is refused before the
    // input dialog can open.
    IWatchService* watches = WINSVC_GetWatches();
    if (!watches || symbol.isEmpty() || !watches->HasWatch(symbol)) {
        ACTION_SetResult(ID_EDIT_REFRESH_RATE, INVALID_PARAMETER, symbol);
        return;
    }
    QString text = TextUtil::Unquote(args.value(1)).trimmed();
    if (text.isEmpty()) {
        auto* dialog = new CInputDialog(this);
        dialog->SetTitle(QStringLiteral("Re&fresh Rate"));
        dialog->SetLabel(QStringLiteral("Refresh Rate"));
        dialog->setWindowIcon(GUI_GetIcon(QStringLiteral("eye--plus.png")));
        // GetText runs the dialog; a null text is its Cancel, which keeps the row's rate.
        const QString answer = dialog->GetText();
        // The answer is a QString of its own and stays valid after the dialog is deleted. Deleting
        // before the null test covers the cancelled case as well.
        delete dialog;
        if (answer.isNull())
            return;
        text = answer.trimmed();
    }
    // "off" is matched in any case and skips the speed parser, for which a negative return means
    // an unreadable text.
    int hz = text.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0
                 ? 0
                 : ScriptConst::ParseSpeed(text.toUtf8().constData());
    // An unreadable rate is reported and the watch is still updated, with 0, the same rate as
    // "off".
    if (hz < 0) {
        ACTION_SetResult(ID_EDIT_REFRESH_RATE, INVALID_PARAMETER, text);
        hz = 0;
    }
    watches->SetRefreshRate(symbol, hz);
}

// Edit.MemZone (symbol, zone) on the watched data window: an empty zone or "Default" is the default zone.
void CMainWindow::OnActionEditMemZoneTriggered()
{
    if (!ACTION_CheckArgCount(ID_EDIT_MEM_ZONE, 1)) {
        ACTION_SetResultValue(ID_EDIT_MEM_ZONE, -1);
        return;
    }
    const QStringList args = ACTION_GetArgs(ID_EDIT_MEM_ZONE);
    const QString symbol = TextUtil::Unquote(args.value(0));
    const QString zone = TextUtil::Unquote(args.value(1)).trimmed();
    // The list is empty when no zones are known; the name is then passed on unchecked. Otherwise
    // it must match in any case: with zones A and B, "b" passes and "C" is refused.
    const QStringList zones = CDevice::Instance()->GetMemZones();
    // A connected probe names its zones; a zone it does not know would only give failed reads.
    if (!zone.isEmpty() && zone.compare(QLatin1String("Default"), Qt::CaseInsensitive) != 0 && !zones.isEmpty() &&
        !zones.contains(zone, Qt::CaseInsensitive)) {
        ACTION_SetResult(ID_EDIT_MEM_ZONE, INVALID_PARAMETER, zone);
        return;
    }
    IWatchService* watches = WINSVC_GetWatches();
    if (!watches || symbol.isEmpty() || !watches->SetMemZone(symbol, zone))
        ACTION_SetResult(ID_EDIT_MEM_ZONE, INVALID_PARAMETER, symbol);
}

void CMainWindow::OnActionEditCopyTriggered()
{
    // With no argument, value(0) is an empty string, so the clipboard text is replaced by an empty
    // one.
    QApplication::clipboard()->setText(ACTION_GetArgs(ID_EDIT_COPY).value(0));
}

// ---------------------------------------------------------------- find

namespace {

// The handlers below choose mode: 0 for functions, 1 for global data, 2 for source files and 3 for
// text. Without the window service the command does nothing.
void _ShowQuickFind(int mode, const QString& text)
{
    if (IWindowActions* windows = WINSVC_GetWindowActions())
        windows->ShowQuickFind(mode, text);
}

// Gives an empty text when there is no source service, so callers need no check of their own.
QString _SourceSelection()
{
    ISourceService* source = WINSVC_GetSource();
    return source ? source->GetSelectedTextOrWordUnderCursor() : QString();
}

} // namespace

void CMainWindow::OnActionFindTextTriggered() { _ShowQuickFind(3, _SourceSelection()); }

void CMainWindow::OnActionFindSrcFileTriggered()
{
    if (ACTION_CheckArgCount(ID_FIND_SOURCE_FILE, 0))
        _ShowQuickFind(2, TextUtil::Unquote(ACTION_GetArgs(ID_FIND_SOURCE_FILE).value(0)));
}

void CMainWindow::OnActionFindFuncTriggered()
{
    if (ACTION_CheckArgCount(ID_FIND_FUNCTION, 0))
        _ShowQuickFind(0, TextUtil::Unquote(ACTION_GetArgs(ID_FIND_FUNCTION).value(0)));
}

void CMainWindow::OnActionFindGlobalDataTriggered()
{
    if (ACTION_CheckArgCount(ID_FIND_GLOBAL_DATA, 0))
        _ShowQuickFind(1, QString());
}

void CMainWindow::OnActionFindTextInFilesTriggered()
{
    // A text given as argument wins. The source selection is used only while the focus lies inside
    // the source window, so that a search started elsewhere does not pick up an unrelated word.
    QString text = ACTION_GetArgs(ID_FIND_TEXT_IN_FILES).value(0);
    if (text.isEmpty() && m_Fixed[WIN_SOURCE] && m_Fixed[WIN_SOURCE]->isAncestorOf(QApplication::focusWidget()))
        text = _SourceSelection();
    // The text is recorded before the window is shown, so the command carries the word taken from
    // the source and can be repeated without that selection.
    ACTION_SetArgs(ID_FIND_TEXT_IN_FILES, {text});
    if (IWindowActions* windows = WINSVC_GetWindowActions())
        windows->ShowFindInFiles(text);
}

// ---------------------------------------------------------------- export and expression report

void CMainWindow::OnActionFileExportDisassemblyTriggered()
{
    IDisassemblyService* disasm = WINSVC_GetDisassembly();
    const QString path = ACTION_GetArgs(ID_FILE_EXPORT_DISASSEMBLY).value(0);
    // A failure is the command's result: the console shows it once, after the command's echo.
    QString error;
    // A given path is exported without asking, and the arguments stay as they are. Without one,
    // AskExportFile supplies both the path and any error.
    if (!path.isEmpty()) {
        if (disasm && !disasm->ExportToFile(path, &error))
            ACTION_SetResult(ID_FILE_EXPORT_DISASSEMBLY, error);
        return;
    }
    const QString chosen = disasm ? disasm->AskExportFile(&error) : QString();
    // An empty path means that nothing was chosen or that there is no disassembly service; the
    // command is cleared instead of recorded. A chosen path is recorded even when the export
    // failed, with the error as its result.
    if (chosen.isEmpty()) {
        ACTION_ClearArgs(ID_FILE_EXPORT_DISASSEMBLY);
        return;
    }
    ACTION_SetArgs(ID_FILE_EXPORT_DISASSEMBLY, {chosen});
    if (!error.isEmpty())
        ACTION_SetResult(ID_FILE_EXPORT_DISASSEMBLY, error);
}

void CMainWindow::OnActionElfGetExprValueTriggered()
{
    const QString text = ACTION_GetArg(ID_ELF_GET_EXPR_VALUE);
    CExpression expr(text);
    // A positive code is the size of the result in bytes; zero or less is an error code. An error
    // can still leave a symbol, and the report is then printed with the error lines added. Only a
    // result without a symbol ends the command with no report.
    const int code = expr.Evaluate(EVAL_SCOPE());
    const CSymbol& sym = expr.GetResult();
    if (!sym.Exists()) {
        ACTION_SetResult(ID_ELF_GET_EXPR_VALUE, QStringLiteral("Error parsing expression"));
        return;
    }
    const QByteArray bytes = sym.GetData();
    const int size = code > 0 ? code : 0;
    double asDouble = 0;
    // The double is a second view of the raw bytes, not a conversion of the integer. Arrays and
    // symbols with members show their address, 8 bytes or more are read as a double, 4 to 7 as a
    // float, and anything smaller stays 0. On a little-endian host the bytes 00 00 80 3F give 1.
    // The data length is checked beside the size because memcpy would otherwise read past a
    // shorter array.
    if (sym.IsArray() || sym.GetNumMembers() > 0) {
        asDouble = double(sym.GetAddr());
    } else if (size >= 8 && bytes.size() >= 8) {
        std::memcpy(&asDouble, bytes.constData(), 8);
    } else if (size >= 4 && bytes.size() >= 4) {
        float f = 0;
        std::memcpy(&f, bytes.constData(), 4);
        asDouble = f;
    }
    const I64 value = sym.GetValueI64(nullptr);
    QStringList byteTexts;
    // The cast to U8 keeps bytes from 0x80 up from being sign-extended where char is signed. Each
    // byte is padded to two digits, so 10 is shown as 0A.
    for (char b : bytes)
        byteTexts.append(QStringLiteral("%1").arg(U8(b), 2, 16, QLatin1Char('0')).toUpper());
    // 17 significant digits are enough to tell any two doubles apart. The hex line goes through
    // U64, so -1 is shown as 0xFFFFFFFFFFFFFFFF and not with a minus sign.
    QStringList lines{_ReportRule(),
                      text,
                      _ReportRule(),
                      QStringLiteral("value as double: ") + QString::number(asDouble, 'g', 17),
                      QStringLiteral("value as dec int: ") + QString::number(value),
                      QStringLiteral("value as hex int: 0x") + QString::number(U64(value), 16).toUpper(),
                      QStringLiteral("value bytes: ") + byteTexts.join(QLatin1Char(' ')),
                      QStringLiteral("data location: ") + sym.GetLocationText(false),
                      QStringLiteral("data type: ") + expr.GetResultTypeText()};
    if (code <= 0)
        lines << QStringLiteral("error code: ") + QString::number(code)
              << QStringLiteral("error: ") + expr.GetErrorText();
    else
        lines << QStringLiteral("byte size: ") + QString::number(code);
    lines << _ReportRule();
    if (IConsoleSink* console = HOST_GetConsoleSink())
        console->Post(lines.join(QLatin1Char('\n')), GUI_GetTextColor(true), 1);
    // Only a negative code makes the command fail. With code 0 the report above has the error
    // lines, but the command still returns the value.
    if (code < 0)
        ACTION_SetResult(ID_ELF_GET_EXPR_VALUE, QStringLiteral("Error evaluating expression. ") + expr.GetErrorText());
    else
        ACTION_SetResultValue(ID_ELF_GET_EXPR_VALUE, value);
}

// ---------------------------------------------------------------- checks for the reactions

void CMainWindow::_GetMemZoneErrorText(QString& text, bool plain)
{
    // The zone name is read from the variable here, so callers must build the text before they
    // change or clear it.
    const QByteArray zone = SysVars::GetTextValue(SysVars::GetRow(VAR_MEM_ZONE_RUNNING));
    char buffer[512];
    text = QString::fromLatin1(plain ? DIAG_GetMessage(67, buffer, sizeof buffer, zone.constData())
                                     : DIAG_GetTextWithHint(67, buffer, sizeof buffer, zone.constData()));
    // The zone list goes between the message and the closing full stop; with zones A and B the
    // text ends in ". Available memory zones: A, B."
    const QStringList zones = CDevice::Instance()->GetMemZones();
    if (!zones.isEmpty())
        text += QStringLiteral(". Available memory zones: ") + zones.join(QStringLiteral(", "));
    text += QLatin1Char('.');
}

void CMainWindow::_ApplyMemZoneRunning(bool asResult)
{
    const SYSVAR_DESC* row = SysVars::GetRow(VAR_MEM_ZONE_RUNNING);
    const QString zone = QString::fromLatin1(SysVars::GetTextValue(row));
    // An empty name and "Default" need no lookup. Any other name must be in the device's list
    // exactly as written, including its case.
    if (zone.isEmpty() || zone == QLatin1String("Default") || CDevice::Instance()->GetMemZones().contains(zone))
        return;
    QString text;
    // The text has to be built before StoreText empties the variable below, or the message would
    // name an empty zone. asResult selects both the wording and the place: the plain message
    // becomes the result of Edit.SysVar, the one with a hint goes to the log.
    _GetMemZoneErrorText(text, asResult);
    if (asResult)
        ACTION_SetResult(ID_EDIT_SYSVAR, text);
    else
        LOG_ErrorMsg(text);
    SysVars::StoreText(row, "", false);
}

void CMainWindow::_CheckTimestampFormat()
{
    const I64 format = I64(SysVars::GetValueByIndex(PREF_TIMESTAMP_FORMAT));
    // The cycle and time formats are not kept while the trace source is TRACE_SOURCE_BUFFER; with
    // another source, or with another format, nothing changes.
    if (SysVars::GetValueByIndex(VAR_TRACE_SOURCE) != TRACE_SOURCE_BUFFER ||
        (format != TIMESTAMP_FORMAT_CYCLES && format != TIMESTAMP_FORMAT_TIME))
        return;
    // The label is taken before the preference is changed, so that the message names the format
    // being given up. It is held in a variable because the message call gets a pointer into it.
    const QByteArray label = SysVars::GetValueTextByIndex(PREF_TIMESTAMP_FORMAT).toLatin1();
    char buffer[512];
    LOG_InfoMsg(QString::fromLatin1(DIAG_GetMessage(77, buffer, sizeof buffer, label.constData(), "TRACE_SOURCE_ETB")));
    APP_EditPreference(PREF_TIMESTAMP_FORMAT, TIMESTAMP_FORMAT_INST_CNT, false, false);
}
