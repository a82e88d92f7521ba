/*
 * Connects a script's calls on Threads, Debug and TargetInterface to the task view, the expression
 * evaluator, the symbol lookup and target memory. Each Install hands a method table to one helper,
 * and the id given there comes back in Call as function->nativeId, which picks the branch. Call
 * takes its arguments from argv, and a method with a result writes it over argv[0]. Threads also
 * keeps, per row added by add, a register list or a reference; setActiveTask uses it later and
 * runs the script's getregs when it has only a reference. Apart from clear, Threads calls do
 * nothing until a task view is set.
 */
#include "rtos/jshost.h"

#include "expr/expression.h"
#include "expr/symbol.h"
#include "rtos/engine/escontext.h"
#include "rtos/jsmanager.h"
#include "rtos/jssymbol.h"
#include "rtos/taskview.h"
#include "script/actionregistry.h"
#include "script/scriptapi.h"
#include "symbols/symattr.h"
#include "symbols/symsearch.h"

#include <vector>

namespace {

enum
{
    ID_CLEAR = 1000,
    ID_NEWQUEUE,
    ID_NEWQUEUE2,
    ID_ADD,
    ID_ADD2,
    ID_SETCOLUMNS,
    ID_SETCOLUMNS2,
    ID_SETSORTBYNUMBER,
    ID_SETCOLOR,
    ID_SHOWN,
    ID_SETACTIVETASK,
    ID_EVALUATE = 2000,
    ID_GETFUNCTION,
    ID_PEEKWORD = 3000,
    ID_PEEKBYTES,
    ID_FINDBYTE,
    ID_FINDNOTBYTE,
    ID_MESSAGE,
    // Not a method id but the command that message passes to ACTION_Perform.
    CMD_UTIL_LOG = 60,
};

// One row of a method table. params only goes to the engine as the declared parameter count; Call
// checks argc itself, which is why add can declare 1 and still take a whole row of cells. A new
// row also needs a case in Call, where an unknown id does nothing.
struct _Method
{
    const char* name;
    int id;
    int params;
};

// Borrowed, not deleted here. Whoever destroys the view has to set another one or null first,
// since Threads calls go straight through this pointer.
IRtosTaskView* s_TaskView = nullptr;

// Only reports. The caller still has to return and, if its method has a result, put a fallback
// into argv[0].
void _Refuse(const QString& text = QStringLiteral("invalid function argument(s)"))
{
    CJavaScriptManager::Instance()->ReportError(text);
}

// Installs the object named like the class with one native per method, in table order.
ESObject* _Install(ESContext* cx, ESClass* cls, const _Method* methods, int count)
{
    ESObject* o = cx->InstallObject(QString::fromLatin1(cls->name));
    for (int i = 0; i < count; ++i) {
        const QString name = QString::fromLatin1(methods[i].name);
        // The second name is the qualified one, such as Threads.prototype.add.
        const ESNativeDescriptor d{
            ESAtom::Intern(name),
            ESAtom::Intern(QString::fromLatin1(cls->name) + QStringLiteral(".prototype.") + name),
            methods[i].params,
            methods[i].id,
            0,
            nullptr};
        cx->DefineNative(o, d, cx->functionPrototype, cls);
    }
    return o;
}

bool _IsNumber(const ESValue& v) { return v.tag == ES_NUMBER; }
bool _IsNonEmptyString(const ESValue& v) { return v.IsString() && !v.ToQString().isEmpty(); }
// Numbers and strings turn into text without running script code, so the ToString calls on checked
// cells cannot enter a script's own toString.
bool _IsCell(const ESValue& v) { return v.tag == ES_NUMBER || v.IsString(); }

QList<U32> _ToRegisterList(ESContext* cx, const ESValue& v)
{
    int count = 0;
    // The array belongs to this function and is freed below. An object that is not an array raises
    // a script error here, before there is anything to free.
    int* values = cx->ArrayToInts(v, count);
    QList<U32> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i)
        list.append(static_cast<U32>(values[i]));
    delete[] values;
    return list;
}

// Reads size bytes for the search methods; refuses sizes of 0 and above the bound.
bool _ReadBlock(ESContext* cx, ESValue* argv, std::vector<U8>& bytes, U32& size, bool failedIsInvalid)
{
    const U32 addr = cx->ToUint32(argv[0]);
    size = cx->ToUint32(argv[1]);
    // The bound also keeps the casts of size to int exact.
    if (size == 0 || size > RTOS_MAX_PEEK_SIZE) {
        _Refuse();
        return false;
    }
    bytes.assign(size, 0);
    // A short read counts as a failure too, so the search does not run over bytes that were not
    // read.
    if (VAPI::_ReadTargetMem(addr, int(size), bytes.data()) != int(size)) {
        // findByte passes true and reports a failed read as a bad argument; findNotByte passes
        // false and names the readout.
        _Refuse(failedIsInvalid ? QStringLiteral("invalid function argument(s)")
                                : QStringLiteral("target memory readout failed"));
        return false;
    }
    return true;
}

} // namespace

void RTOS_SetTaskView(IRtosTaskView* view) { s_TaskView = view; }
IRtosTaskView* RTOS_GetTaskView() { return s_TaskView; }

// ---- Threads ----

ESObject* CJavaScriptThreadsClass::Install(ESContext* cx)
{
    static const _Method methods[] = {
        {"clear", ID_CLEAR, 0},
        {"newqueue", ID_NEWQUEUE, 1},
        {"newqueue2", ID_NEWQUEUE2, 1},
        {"add", ID_ADD, 1},
        {"add2", ID_ADD2, 1},
        {"setColumns", ID_SETCOLUMNS, 1},
        {"setColumns2", ID_SETCOLUMNS2, 1},
        {"setSortByNumber", ID_SETSORTBYNUMBER, 1},
        {"setColor", ID_SETCOLOR, 1},
        {"shown", ID_SHOWN, 1},
        {"setActiveTask", ID_SETACTIVETASK, 1},
    };
    return _Install(cx, this, methods, int(std::size(methods)));
}

void CJavaScriptThreadsClass::Call(ESContext* cx, ESObject* function, ESObject*, int argc, ESValue* argv)
{
    cx->AskKeepRunningNext(); // host calls may read the target: the time limit looks right after
    const int id = function->nativeId;
    IRtosTaskView* view = s_TaskView;
    // Handled before the check for a view, so the remembered rows go even when no window is
    // attached. They are keyed by row number and would otherwise be taken for the rows added next.
    if (id == ID_CLEAR) {
        rowRegisters.clear();
        rowRegRefs.clear();
        if (view)
            view->Clear();
        return;
    }
    if (!view)
        return;
    switch (id) {
    case ID_NEWQUEUE:
    case ID_NEWQUEUE2:
        if (argc != 1 || !_IsNonEmptyString(argv[0]))
            return _Refuse();
        view->CreateListView(argv[0].ToQString(), true);
        view->ShowListView(argv[0].ToQString(), true);
        return;
    case ID_ADD: return _Add(cx, argc, argv);
    case ID_ADD2: return _Add2(cx, argc, argv);
    case ID_SETCOLUMNS: return _SetColumns(cx, argc, argv);
    case ID_SETCOLUMNS2:
        if (argc < 1 || !_IsNonEmptyString(argv[0]))
            return _Refuse();
        view->CreateListView(argv[0].ToQString(), false);
        // Skips the list name: setColumns2("Queues", "Id", "Name") arrives as two columns, "Id"
        // and "Name". With the name alone argc becomes 0 and the call is refused.
        return _SetColumns(cx, argc - 1, argv + 1);
    case ID_SETSORTBYNUMBER:
        if (argc < 1 || !argv[0].IsString())
            return _Refuse();
        view->SetSortByNumber(argv[0].ToQString(), true);
        return;
    case ID_SETCOLOR: {
        if (argc < 2)
            return _Refuse();
        // The view gets the patterns only after all arguments are converted, so a toString that
        // throws leaves the earlier patterns in place.
        QList<QRegularExpression> patterns;
        for (int i = 0; i < argc; ++i)
            patterns.append(QRegularExpression(cx->ToString(argv[i], 10)));
        view->SetStatePatterns(patterns);
        return;
    }
    case ID_SHOWN:
        if (argc != 1 || !_IsNonEmptyString(argv[0]))
            return _Refuse();
        argv[0] = ESValue::Boolean(view->IsListViewVisible(argv[0].ToQString()));
        return;
    case ID_SETACTIVETASK:
        if (argc != 1 || !_IsNumber(argv[0]))
            return _Refuse();
        return _SetActiveTask(cx, cx->ToInt32(argv[0]));
    default: return;
    }
}

// The last argument tells where the task's registers come from, the ones before it are the cells.
// add("1", "main", 8192) fills columns 0 and 1 and stores 8192 as the reference. An array is
// stored as the registers themselves, undefined as the reference -1, and null stores nothing.
void CJavaScriptThreadsClass::_Add(ESContext* cx, int argc, ESValue* argv)
{
    IRtosTaskView* view = s_TaskView;
    if (argc < 1)
        return _Refuse();
    // add2 may have made another list current. The row numbers stored below have to count rows of
    // the first list.
    const QString first = view->GetFirstListViewName();
    if (!first.isEmpty())
        view->SetCurrentListView(first);
    // Taken before AddRow, so it is the index the new row will get: with three rows present, 3.
    const int row = view->GetRowCount();
    const ESValue& ref = argv[argc - 1];
    switch (ref.tag) {
    case ES_UNDEFINED:
        rowRegRefs[row] = U32(-1);
        view->SetTaskRegRef(row, U32(-1));
        break;
    case ES_NULL: break;
    case ES_NUMBER: {
        const U32 r = cx->ToUint32(ref);
        rowRegRefs[row] = r;
        view->SetTaskRegRef(row, r);
        break;
    }
    case ES_OBJECT: rowRegisters[row] = _ToRegisterList(cx, ref); break;
    default: return _Refuse();
    }
    // Cells are checked before AddRow, so a bad one leaves no partly filled row in the view.
    for (int j = 0; j < argc - 1; ++j)
        if (!_IsCell(argv[j]))
            return _Refuse();
    view->AddRow();
    for (int j = 0; j < argc - 1; ++j)
        view->SetValue(row, j, cx->ToString(argv[j], 10));
}

// Fills a row of a named list. The name takes argv[0], so argv[1] goes to column 0. Unlike _Add it
// stores no registers, so these rows play no part in setActiveTask.
void CJavaScriptThreadsClass::_Add2(ESContext* cx, int argc, ESValue* argv)
{
    IRtosTaskView* view = s_TaskView;
    if (argc < 1 || !argv[0].IsString())
        return _Refuse();
    const QString list = argv[0].ToQString();
    // Anything but 0 means the list could not be made current; the name goes into the message.
    if (view->SetCurrentListView(list) != 0)
        return _Refuse(QStringLiteral("invalid function argument ") + list);
    for (int j = 1; j < argc; ++j)
        if (!_IsCell(argv[j]))
            return _Refuse();
    const int row = view->GetRowCount();
    view->AddRow();
    for (int j = 1; j < argc; ++j)
        view->SetValue(row, j - 1, cx->ToString(argv[j], 10));
}

void CJavaScriptThreadsClass::_SetColumns(ESContext* cx, int argc, ESValue* argv)
{
    IRtosTaskView* view = s_TaskView;
    view->RemoveAllColumns();
    if (argc < 1)
        return _Refuse();
    // Checked in a pass of its own, so one bad name keeps all the new columns out.
    for (int i = 0; i < argc; ++i)
        if (!argv[i].IsString())
            return _Refuse();
    for (int i = 0; i < argc; ++i)
        view->AddColumn(cx->ToString(argv[i], 10));
}

void CJavaScriptThreadsClass::_SetActiveTask(ESContext* cx, int row)
{
    IRtosTaskView* view = s_TaskView;
    // Emptied first, so that no early return below leaves the registers of the previously active
    // task on show.
    view->SetTaskRegisters(QList<U32>());
    if (rowRegisters.contains(row)) {
        view->SetTaskRegisters(rowRegisters.value(row));
        return;
    }
    if (!rowRegRefs.contains(row))
        return _Refuse(QStringLiteral("cannot activate task with undefined handle"));
    const U32 ref = rowRegRefs.value(row);
    // 0 and -1, which add stores for undefined, name no task to ask about; the view keeps its
    // empty list and nothing is reported.
    if (ref == 0 || ref == U32(-1))
        return;
    ESCompletion c;
    // Runs the script again from within its own call. The reference goes in as decimal text:
    // 0x20000100 becomes getregs(536871168). A failure has already been reported by the manager,
    // hence the plain return.
    if (CJavaScriptManager::Instance()->TryExecuteFunction(
            CJavaScriptManager::SCRIPT_RTOS, CJavaScriptManager::FUNC_GETREGS, QString::number(ref), &c) != 0)
        return;
    if (!c.value.IsObject())
        return _Refuse(QStringLiteral("function return value must be a register list"));
    view->SetTaskRegisters(_ToRegisterList(cx, c.value));
}

// ---- Debug ----

ESObject* CJavaScriptDebugClass::Install(ESContext* cx)
{
    static const _Method methods[] = {{"evaluate", ID_EVALUATE, 1}, {"getfunction", ID_GETFUNCTION, 1}};
    return _Install(cx, this, methods, int(std::size(methods)));
}

void CJavaScriptDebugClass::Call(ESContext* cx, ESObject* function, ESObject*, int argc, ESValue* argv)
{
    cx->AskKeepRunningNext(); // host calls may read the target: the time limit looks right after
    if (function->nativeId == ID_EVALUATE) {
        if (argc != 1) {
            _Refuse();
            argv[0] = ESValue::Undefined();
            return;
        }
        CSymbol symbol = EvaluateExpression(cx->ToString(argv[0], 10), EVAL_SCOPE());
        // An expression that gives no existing symbol yields undefined without an error report, so
        // a script can test for it.
        ESValue out = ESValue::Undefined();
        if (symbol.Exists())
            BuildJavaScriptObjectRec(out, cx, nullptr, symbol, 0, 0);
        argv[0] = out;
        return;
    }
    if (function->nativeId == ID_GETFUNCTION) {
        if (argc != 1 || !_IsNumber(argv[0])) {
            _Refuse();
            argv[0] = ESValue::Atom(ESAtom::Intern(QStringLiteral("?")));
            return;
        }
        // An address without a function gives "?", the same text as a refused call.
        const ELF_SYM_HANDLE h = ELFAPI_GetFuncByAddr(cx->ToUint32(argv[0]), false);
        argv[0] = cx->NewString(h ? ELFAPI_GetSymName(h, 0) : QStringLiteral("?"));
    }
}

// ---- TargetInterface ----

ESObject* CJavaScriptTargetInterfaceClass::Install(ESContext* cx)
{
    static const _Method methods[] = {{"peekWord", ID_PEEKWORD, 0},
                                      {"peekBytes", ID_PEEKBYTES, 0},
                                      {"findByte", ID_FINDBYTE, 0},
                                      {"findNotByte", ID_FINDNOTBYTE, 0},
                                      {"message", ID_MESSAGE, 0}};
    return _Install(cx, this, methods, int(std::size(methods)));
}

void CJavaScriptTargetInterfaceClass::Call(ESContext* cx, ESObject* function, ESObject*, int argc, ESValue* argv)
{
    cx->AskKeepRunningNext(); // host calls may read the target: the time limit looks right after
    // Needs exactly n arguments, all of them numbers; a numeric string such as "4" is refused.
    const auto allNumbers = [&](int n) {
        if (argc != n)
            return false;
        for (int i = 0; i < n; ++i)
            if (!_IsNumber(argv[i]))
                return false;
        return true;
    };
    switch (function->nativeId) {
    case ID_PEEKWORD: {
        if (!allNumbers(1)) {
            _Refuse();
            argv[0] = ESValue::Number(0);
            return;
        }
        // Zeroed, so a byte the read does not fill counts as 0 in the result.
        U8 b[4] = {};
        VAPI::_ReadTargetMem(cx->ToUint32(argv[0]), 4, b);
        // Joins the bytes lowest address first, whatever the host's byte order: 78 56 34 12 gives
        // 0x12345678. The unsigned casts keep a top byte of 0x80 or more from making the number
        // negative.
        argv[0] = ESValue::Number(double(U32(b[0]) | U32(b[1]) << 8 | U32(b[2]) << 16 | U32(b[3]) << 24));
        return;
    }
    case ID_PEEKBYTES: {
        if (!allNumbers(2)) {
            _Refuse();
            argv[0] = cx->NewByteArray(nullptr, 0);
            return;
        }
        const U32 addr = cx->ToUint32(argv[0]);
        const U32 size = cx->ToUint32(argv[1]);
        // A negative size is caught here as well, since -1 converts to 4294967295. Size 0 passes,
        // unlike in the find methods, and gives an empty array without touching the target.
        if (size > RTOS_MAX_PEEK_SIZE) {
            _Refuse();
            argv[0] = cx->NewByteArray(nullptr, 0);
            return;
        }
        std::vector<U8> bytes(size);
        // A failed read gives no bytes: its error code is no count.
        if (size > 0 && VAPI::_ReadTargetMem(addr, int(size), bytes.data()) != int(size)) {
            _Refuse(QStringLiteral("target memory readout failed"));
            argv[0] = cx->NewByteArray(nullptr, 0);
            return;
        }
        argv[0] = cx->NewByteArray(bytes.data(), int(size));
        return;
    }
    case ID_FINDBYTE:
    case ID_FINDNOTBYTE: {
        if (!allNumbers(3)) {
            _Refuse();
            argv[0] = ESValue::Number(0);
            return;
        }
        // Lets one loop serve both methods: it stops where the comparison comes out as wanted. For
        // the bytes 00 00 05 and the value 0, findByte stops at 0 and findNotByte at 2.
        const bool equal = function->nativeId == ID_FINDBYTE;
        // Only the low eight bits count: 0x1FF searches for 0xFF, and so does -1.
        const U8 byte = U8(cx->ToUint32(argv[2]));
        std::vector<U8> bytes;
        U32 size = 0;
        double found = 0;
        if (_ReadBlock(cx, argv, bytes, size, equal))
            for (U32 i = 0; i < size; ++i)
                if ((bytes[i] == byte) == equal) {
                    // An offset from the start address, not an address.
                    found = i;
                    break;
                }
        argv[0] = ESValue::Number(found);
        return;
    }
    case ID_MESSAGE:
        // Numbers are not converted: message(5) is refused, so the script has to build the text
        // itself.
        if (argc != 1 || !argv[0].IsString()) {
            _Refuse();
            argv[0] = ESValue::Number(0);
            return;
        }
        ACTION_Perform(CMD_UTIL_LOG, argv[0].ToQString());
        return;
    default: return;
    }
}
