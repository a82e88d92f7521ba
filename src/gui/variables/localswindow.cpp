#include "gui/variables/localswindow.h"

#include "gui/variables/callstack.h"
#include "gui/variables/globalswindow.h"

#include "device/datamanager.h"
#include "device/device.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "gui/framework/popupmenu.h"
#include "symbols/symattr.h"
#include "symbols/symloc.h"
#include "symbols/symsearch.h"
#include "symbols/symstate.h"

#include <QAction>
#include <QSignalBlocker>

#include <utility>

namespace {

constexpr int kTagFormalParameter = 0x05;
constexpr int kTagSubprogram = 0x2E;

// The local scope the expression evaluator uses follows the selected frame again.
void _RestoreScope()
{
    const CFrameRecord f = CCallStack::Instance()->GetSelectedFrame();
    const I64 pc = f.GetLookupPC();
    if (pc >= 0)
        ELFAPI_SetLocalScope(U32(pc), f.hFunc);
}

// Handles of the parameters of the frame's own function (not of the blocks or expansions inside it).
QList<ELF_SYM_HANDLE> _ParamHandles(const CFrameRecord& f, U32 pc)
{
    ELFAPI_SetLocalScope(pc, f.hFunc);
    QList<ELF_SYM_HANDLE> out;
    for (ELF_SYM_HANDLE h : ELFAPI_GetLocalVars(true)) {
        if (!h || ELFAPI_GetSymTag(h) != kTagFormalParameter)
            continue;
        const QList<ELF_SYM_HANDLE> chain = ELFAPI_GetScopeChain(h);
        if (!chain.isEmpty() && chain.first() == f.hFunc)
            out.append(h);
    }
    return out;
}

// The function's debugging entry says it is prototyped (a C function without parameters declared "(void)").
bool _IsPrototyped(ELF_SYM_HANDLE func)
{
    CSymQueryLock lock;
    Dwarf_Die die = lock.Held() ? ELF_GetDie(func) : nullptr;
    int found = 0;
    return die && ELF_GetAttrUnsigned(die, 0x27, &found) != 0 && found;
}

} // namespace

CLocalsWindow::CLocalsWindow(QWidget* parent)
    : CSymbolsWindow(parent, QStringLiteral("Local Data"))
{
    setObjectName(QStringLiteral("Local Data"));
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    SetFlag(WINDOW_FLAG_CLEAR_ON_DISCONNECT, true);
    SetFlag(WINDOW_FLAG_ACTIVATE_ON_HALT, true);
    addAction(actionSymAutoMode);
    connect(actionSymAutoMode, &QAction::triggered, this, &CLocalsWindow::OnActionAutoModeTriggered);
    UpdateTitle();
}

int CLocalsWindow::GetFuncParams(int index, bool readValues, QSymbolList* list)
{
    list->clear();
    CCallStack* stack = CCallStack::Instance();
    const CFrameRecord f = stack->GetFrameRecord(index);
    if (!f.hFunc) {
        LOG_WarnMsg(QStringLiteral("cannot evaluate function parameters: frame with invalid ELF API handle"));
        return -1;
    }
    if (f.GetRegState(FrameRegs::PC()) == CORE_REG_STATE_UNKNOWN) {
        LOG_WarnMsg(QStringLiteral("cannot evaluate function parameters: frame with invalid call site PC"));
        return -1;
    }
    // A caller's parameters are looked up inside its call.
    const U32 pc = f.CallRetAddr ? U32(f.GetLookupPC()) : U32(f.GetRegValue(FrameRegs::PC()));
    const QList<ELF_SYM_HANDLE> handles = _ParamHandles(f, pc);
    const CCallFrame frame = stack->GetFrame(index, 0);
    for (ELF_SYM_HANDLE h : handles) {
        CSymbol s(h, pc, 0);
        const int size = int(s.GetSize());
        if (readValues) {
            const ELF_SYM_LOC loc = frame.EvalSymLoc(ELFAPI_GetSymLoc(h, pc));
            if (!ELF_IsLocAvailable(loc)) {
                LOG_WarnMsg(QStringLiteral("failed to update value of function parameter %1: invalid data location.")
                                .arg(s.GetName()));
            } else if (size < 1) {
                LOG_WarnMsg(QStringLiteral("failed to update value of function parameter %1: invalid data size.")
                                .arg(s.GetName()));
            } else if (size <= 8) {
                U8 bytes[8] = {};
                DATA_SYM_LOC dl;
                static_assert(sizeof dl == sizeof loc, "location records share their layout");
                memcpy(&dl, &loc, sizeof dl);
                if (CDeviceDataManager::Instance()->ReadSymData(&dl, U32(size), nullptr, bytes) == 0)
                    s.SetData(QByteArray(reinterpret_cast<const char*>(bytes), size));
                else
                    LOG_WarnMsg(QStringLiteral("failed to read value data of symbol %1").arg(s.GetName()));
            }
        }
        list->append(s);
    }
    _RestoreScope();
    if (!list->isEmpty())
        return int(list->size());
    // Only a prototyped function is known to take no parameters.
    return ELFAPI_GetSymTag(f.hFunc) == kTagSubprogram && _IsPrototyped(f.hFunc) ? 0 : -1;
}

void CLocalsWindow::Clear()
{
    // What the user expanded is expanded again in the next list (after a program change or a new session)
    // as in the next frame's.
    if (m_Model->NumSymbols() > 0)
        BackupState(0);
    m_ShownFrame = 0;
    m_ShownFunc = 0;
    CSymbolsWindow::Clear();
    UpdateTitle();
}

QString CLocalsWindow::GetEmptyWindowText(DEBUG_STATES state)
{
    return state == DEBUG_STATE_HALTED ? QStringLiteral("No local data") : CSymbolsWindow::GetEmptyWindowText(state);
}

void CLocalsWindow::ShowFrame(int index)
{
    if (!IsEnabled() || index < 0)
        return;
    const CFrameRecord f = CCallStack::Instance()->GetFrameRecord(index);
    if (f.hFunc && f.hFunc == m_ShownFunc && m_Model->NumSymbols() > 0) {
        // Another frame of the same function shows no values of the frame before while its own are read.
        if (index != m_ShownFrame) {
            m_Model->InvalidateValues();
            m_Model->NotifyAllChanged();
        }
        m_ShownFrame = index;
        _AskRows();
        UpdateTitle();
        return;
    }
    BackupState(0);
    BuildLocals(index, m_AutoMode);
    // The columns were fitted to the new rows: the widths of the list before come back only where the user set
    // them. (Restored, they were fitted again after the first paint.)
    RestoreState(0, FitsColumns() ? U32(TREE_RESTORE_KEEP_WIDTHS) : 0u);
}

// A row keeps the update state of an earlier row of its name (another frame's, the list before's): answered for that
// one, it would not be asked at all (auto mode switched, a step into a function with a parameter of that name).
void CLocalsWindow::_AskRows()
{
    m_Model->ClearCache(CACHE_UPDATE_STATE);
    UpdateItems();
    // Asked for this halt: the halt's own update does not read them a second time.
    if (!AreRowsStale())
        NoteRowsAskedForStep();
}

void CLocalsWindow::BuildLocals(int index, bool autoMode)
{
    const CFrameRecord f = CCallStack::Instance()->GetFrameRecord(index);
    m_ShownFrame = index;
    m_ShownFunc = f.hFunc;
    const I64 pc = f.GetLookupPC();
    m_Model->Clear();
    {
        // Filled again below: emptied on its own, the window would hide its view and show it again, and the
        // main window around it would be laid out again.
        const QSignalBlocker quiet(this);
        CModelViewWindow::Clear();
    }
    QSymbolList symbols;
    if (pc >= 0) {
        // The frame's own function: the callers of an inline frame run at its PC.
        ELFAPI_SetLocalScope(U32(pc), f.hFunc);
        const QList<ELF_SYM_HANDLE> handles = ELFAPI_GetLocalVars(true);
        CSymbol thisSym;
        for (int i = 0; i < handles.size(); ++i) {
            if (!handles[i])
                continue;
            CSymbol s(handles[i], U64(pc), i);
            if (s.GetName() == QLatin1String("this"))
                thisSym = s;
            else
                symbols.append(s);
        }
        // "this" last, where the member functions' users look for it.
        if (thisSym.Exists() && thisSym.GetLoc().NumPieces > 0)
            symbols.append(thisSym);
        if (autoMode) {
            const QList<ELF_SYM_HANDLE> globals = CGlobalsWindow::GetGlobalVars(f.hFunc);
            for (int j = 0; j < globals.size(); ++j)
                if (globals[j])
                    symbols.append(CSymbol(globals[j], U64(pc), j));
        }
        _RestoreScope();
    }
    m_Model->SetSymbols(symbols);
    NotifyContentChanged();
    // The rows ask for their values before the columns are fitted: the cache answers at once what the unwinder
    // read, so the first paint shows the values in columns fitted to them. Asked after that paint, the answers
    // would widen the columns and paint the rows and the header a second time.
    if (!AreRowsStale())
        _AskRows();
    ResizeColumns(true);
    UpdateTitle();
    HideEmptyPanel();
}

void CLocalsWindow::UpdateTitle()
{
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected() || !device->IsHalted()) {
        SetWindowTitle(QStringLiteral("Local Data"));
        return;
    }
    QString suffix;
    CCallStack* stack = CCallStack::Instance();
    if (stack->GetSelectedFrameIndex() > 0) {
        const CFrameRecord f = stack->GetSelectedFrame();
        const I64 pc = f.GetPC();
        if (f.hFunc)
            suffix = ELFAPI_GetSymName(f.hFunc);
        else if (pc >= 0)
            suffix = TextUtil::FormatHex(U64(pc), 8, false, true);
    }
    SetWindowTitle(suffix.isEmpty() ? QStringLiteral("Local Data") : QStringLiteral("Local Data @ ") + suffix);
}

bool CLocalsWindow::AreRowsStale() const { return CCallStack::Instance()->IsUnwinding(); }

void CLocalsWindow::UpdateItems()
{
    // Read now, the rows would take the values at the earlier frame's locations for the new halt's.
    if (AreRowsStale()) {
        m_ReadWhenUnwound = true;
        return;
    }
    CSymbolsWindow::UpdateItems();
}

void CLocalsWindow::OnCallStackUnwinded()
{
    const int selected = CCallStack::Instance()->GetSelectedFrameIndex();
    ShowFrame(std::max(selected, 0));
    // The halt's own update came while the stack was unwound: the new frame's rows read before the repaint.
    if (std::exchange(m_ReadWhenUnwound, false))
        UpdateItems();
}

void CLocalsWindow::OnCallFrameEvaluated(int frame)
{
    InvalidateValues();
    ShowFrame(frame);
}

void CLocalsWindow::OnActionAutoModeTriggered()
{
    const bool on = actionSymAutoMode->isChecked();
    if (on == m_AutoMode)
        return;
    m_AutoMode = on;
    BuildLocals(m_ShownFrame, m_AutoMode);
}

void CLocalsWindow::OnContextMenuRequested(QPoint pos)
{
    CPopupMenu menu(this);
    const bool row = MapToSource(GetCurrentIndex()).isValid();
    if (row) {
        AddDataBreakpointEntries(&menu);
        AddCommandEntries(&menu,
                          {"actionWatchAdd", "actionDataGraphAdd", nullptr, "actionShowSource", "actionShowData"});
    }
    if (!menu.isEmpty())
        menu.addSeparator();
    AddFormatMenu(pos, &menu, row);
    if (!menu.isEmpty())
        menu.addSeparator();
    AddExpandCollapseActions(&menu);
    if (!menu.isEmpty())
        menu.addSeparator();
    menu.addAction(actionSymAutoMode);
    if (!SysVars::GetValueByIndex(PREF_FILTER_BARS_DISABLED))
        menu.addAction(actionToggleFilterBar);
    ExecContextMenu(&menu, pos);
}
