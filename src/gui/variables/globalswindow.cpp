/*
 * Fills a symbol window with the program's global variables and finds the globals that a
 * function's source text names. Reload takes the raw handle list, has SelectGlobals drop the
 * repeats, and hands the remainder to the base window as symbols in one call. GetGlobalVars is
 * static and works from the raw list and the source text alone, so it needs no open or filled
 * window.
 */
#include "gui/variables/globalswindow.h"

#include "foundation/fileutil.h"
#include "foundation/textutil.h"
#include "gui/framework/input.h"
#include "gui/framework/popupmenu.h"
#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"
#include "symbols/symsrclines.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>

CGlobalsWindow::CGlobalsWindow(QWidget* parent)
    : CSymbolsWindow(parent, QStringLiteral("Global Data"))
{
    setObjectName(QStringLiteral("Global Data"));
    // The list is built from the program's symbols, not from the target, so neither hiding nor a
    // disconnect has to empty it.
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_DISCONNECT, false);
    SetFlag(WINDOW_FLAG_ACTIVATE_ON_HALT, true);
    SetFlag(WINDOW_FLAG_FILTER_BAR_SHOWN, true);
}

// Keeps the first handle of each address and the input order. With A and B both at 0x20000000 and
// a constant C without address, the result is A, C.
QList<ELF_SYM_HANDLE> CGlobalsWindow::SelectGlobals(const QList<ELF_SYM_HANDLE>& handles)
{
    // Addresses and name hashes in sets of their own: a global whose address equals another constant's
    // name hash is still listed.
    QSet<U32> addrs;
    QSet<U32> constNames;
    QList<ELF_SYM_HANDLE> out;
    for (int i = 0; i < handles.size(); ++i) {
        const ELF_SYM_HANDLE h = handles[i];
        const I64 addr = ELFAPI_GetSymAddr(h, 1);
        const U32 key = U32(addr);
        if (addr > 0 && addrs.contains(key))
            continue;
        // Made only after the address check, so a repeated address costs no symbol.
        CSymbol s(h, ~0ull, i);
        if (s.IsConstValue() && addr < 1) {
            const U32 hash = TextUtil::HashText(s.GetName());
            if (constNames.contains(hash))
                continue;
            constNames.insert(hash);
        } else if (addr < 1) {
            // Neither an address nor a constant value: there is nothing to show.
            continue;
        } else {
            // A constant that has an address lands here too and is told apart by address, not by
            // name.
            addrs.insert(key);
        }
        out.append(h);
    }
    return out;
}

void CGlobalsWindow::Reload()
{
    // A closed window reads nothing: it is filled when it is opened (the model-view window reloads an empty
    // window that becomes visible).
    if (!IsOpen())
        return;
    QElapsedTimer timer;
    timer.start();
    Clear();
    const QList<ELF_SYM_HANDLE> handles = ELFAPI_GetGlobalVars();
    const QList<ELF_SYM_HANDLE> chosen = SelectGlobals(handles);
    QSymbolList symbols;
    symbols.reserve(chosen.size());
    // The index counts the chosen handles, so it runs without gaps whatever was dropped.
    for (int i = 0; i < chosen.size(); ++i)
        symbols.append(CSymbol(chosen[i], ~0ull, i));
    AddSymbols(symbols);
    const qint64 ns = timer.nsecsElapsed();
    qDebug().noquote() << QStringLiteral("Globals window initialized in %1:%2 ms")
                              .arg(ns / 1000000)
                              .arg(ns % 1000, 3, 10, QLatin1Char('0'));
}

bool CGlobalsWindow::IsAcceptingUpdates()
{
    return CSymbolsWindow::IsAcceptingUpdates() && !CInput::Instance()->KeyAutoRepeat;
}

void CGlobalsWindow::OnContextMenuRequested(QPoint pos)
{
    CPopupMenu menu(this);
    // The current row decides which entries appear, not the position clicked.
    const bool row = MapToSource(GetCurrentIndex()).isValid();
    if (row) {
        AddDataBreakpointEntries(&menu);
        AddCommandEntries(&menu, {"actionWatchAdd", "actionDataGraphAdd", nullptr, "actionShowSource", "actionShowData",
                                  "actionShowMemoryMap"});
    }
    menu.addSeparator();
    AddFormatMenu(pos, &menu, row);
    if (!menu.isEmpty())
        menu.addSeparator();
    AddExpandCollapseActions(&menu);
    AddFilterBarEntry(&menu);
    ExecContextMenu(&menu, pos);
}

ELF_SYM_LIST CGlobalsWindow::GetGlobalVars(ELF_SYM_HANDLE func)
{
    ELF_SYM_LIST out;
    if (!func)
        return out;
    QElapsedTimer timer;
    timer.start();
    // The function's text: from its declaration line to the line after its last instruction's.
    const CSrcLoc from = ELFAPI_GetDeclSrcLoc(func);
    const CAddrRange range = ELFAPI_GetAddrRange(func);
    // The range's end is exclusive: for 0x100 to 0x120 the line is looked up at 0x11F, still
    // inside the function.
    const CSrcLoc last = range.IsEmpty() ? CSrcLoc() : ELFAPI_GetLastSrcLocByAddr(U32(range.GetEnd() - 1));
    // A span of lines needs both ends in one file and in order; otherwise the result is empty.
    if (!from.IsValid() || !last.IsValid() || last.FileIndex != from.FileIndex || last.Line < from.Line)
        return out;
    const CSrcLoc to(last.FileIndex, last.Line + 1);
    const QString text = TextUtil::GetSourceText(from, to);
    if (text.isEmpty())
        return out;
    const QString file = FileUtil::GetFileName(ELFAPI_GetDeclSrcLoc(func).GetFilePath());
    for (ELF_SYM_HANDLE h : ELFAPI_GetGlobalVars()) {
        const QString declFile = FileUtil::GetFileName(ELFAPI_GetDeclSrcLoc(h).GetFilePath());
        if (declFile.compare(file, Qt::CaseInsensitive) != 0)
            continue;
        const QString name = ELFAPI_GetSymName(h);
        // An empty name would make the pattern two bare word boundaries, which match in any text
        // containing a word.
        if (name.isEmpty())
            continue;
        // With the boundaries, "rate" is found in "rate = 1" but not in "bitrate".
        const QRegularExpression word(QStringLiteral("\\b") + QRegularExpression::escape(name) + QStringLiteral("\\b"));
        if (word.match(text).hasMatch())
            out.append(h);
    }
    qDebug().noquote() << QStringLiteral("Searched globals in function with %1 Lines: %2")
                              .arg(int(to.Line) - int(from.Line))
                              .arg(timer.elapsed());
    return out;
}
