#include "rtos/jsmanager.h"

#include "foundation/log.h"
#include "foundation/sysvars.h"
#include "rtos/engine/esnatives.h"
#include "rtos/jshost.h"

#include <QFile>
#include <QTextStream>

namespace {

// Depth of the evaluations in progress; unwinds with the exceptions a stopped run throws.
struct _DepthGuard
{
    int& depth;
    explicit _DepthGuard(int& d)
        : depth(d)
    {
        ++depth;
    }
    ~_DepthGuard() { --depth; }
};

U32 _TimeLimit() { return static_cast<U32>(SysVars::GetValueByIndex(PREF_PLUGIN_FUNC_EXEC_TIME_LIMIT)); }

QString _FileNamePart(const QString& path)
{
    const int cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

// The text of a thrown value: an Error's message, else the value as text. Both conversions may run script
// code that throws again; that ends in a fixed text.
QString _ThrownText(ESContext* cx, const ESValue& value)
{
    try {
        ESObject* error = value.GetObject();
        bool isError = false;
        if (error && cx->errorClass)
            for (ESObject* p = error->prototype; p && !isError; p = p->prototype)
                isError = p == cx->errorClass->errorPrototype;
        if (!isError)
            return cx->ToString(value, 10);
        ESValue m = ESValue::Undefined();
        error->cls->GetProperty(m, cx, error, ES_ATOMS.message);
        return cx->ToString(m, 10);
    } catch (ESException&) {
    } catch (ESFatalError&) {
    } catch (ESStop&) {}
    return QStringLiteral("exception while converting the script's result");
}

} // namespace

// ---- CAbortableJSContext ----

CAbortableJSContext::CAbortableJSContext()
{
    // The clock is read every 1024th instruction (a few microseconds of script): a read costs as much as
    // several instructions. The host objects ask for a read after each of their calls.
    SetCheckInterval(1024);
}

ESCompletion CAbortableJSContext::Evaluate(const QString& fileName, const QString& text)
{
    const bool outermost = m_Depth == 0;
    if (outermost) {
        m_Start.start();
        m_Limit = _TimeLimit();
        m_Cancelled = false;
        m_Work.emplace(QStringLiteral("Running RTOS awareness script ") + fileName + QStringLiteral("..."));
    }
    ESCompletion c;
    {
        _DepthGuard guard(m_Depth);
        c = ESContext::Evaluate(fileName, text);
    }
    if (outermost)
        m_Work.reset();
    return c;
}

bool CAbortableJSContext::KeepRunning()
{
    if (!m_Start.isValid())
        return true;
    if (m_Work && !m_Work->KeepGoing()) {
        m_Cancelled = true;
        return false;
    }
    // Unsigned on both sides: limits of 2^31 ms and more are long limits, not negative ones.
    if (static_cast<U64>(m_Start.elapsed()) <= m_Limit)
        return true;
    m_StoppedLimit = m_Limit;
    m_Cancelled = false;
    return false;
}

QString CAbortableJSContext::StopReason() const
{
    return m_Cancelled ? QStringLiteral("stopped by the user")
                       : QStringLiteral("execution time limit of %1 ms exceeded").arg(m_StoppedLimit);
}

// ---- CJavaScriptManager ----

CJavaScriptManager* CJavaScriptManager::Instance()
{
    static CJavaScriptManager* manager = new CJavaScriptManager;
    return manager;
}

CJavaScriptManager::~CJavaScriptManager() { UnloadAll(); }

QString CJavaScriptManager::GetFunctionName(int id)
{
    static const char* const names[] = {"init",
                                        "update",
                                        "getregs",
                                        "gettls",
                                        "getname",
                                        "getOSName",
                                        "getContextSwitchAddrs",
                                        "Threads.setActiveTask"};
    if (id < 0 || id >= int(sizeof(names) / sizeof(names[0])))
        return QString();
    return QString::fromLatin1(names[id]);
}

int CJavaScriptManager::LoadScript(const QString& path)
{
    if (contexts.contains(SCRIPT_RTOS)) {
        ReportError(QStringLiteral("script already loaded"));
        return -1;
    }
    auto* cx = new CAbortableJSContext;
    if (!ESContext::Initialize(cx)) {
        delete cx;
        ReportError(QStringLiteral("failed to create script context"));
        return -1;
    }
    contexts.insert(SCRIPT_RTOS, cx);
    fileNames.insert(SCRIPT_RTOS, path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ReportError(QStringLiteral("failed to open script file for reading"));
        return -1;
    }
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    QString text = in.readAll();
    file.close();
    if (text.isEmpty()) {
        ReportError(QStringLiteral("script file is empty"));
        return -1;
    }
    text += QLatin1Char('\n');
    InstallObjects(SCRIPT_RTOS);
    const int result = Execute(SCRIPT_RTOS, text);
    if (IsFunctionDefined(SCRIPT_RTOS, FUNC_GETOSNAME)) {
        QVariant name;
        if (CallFunction(SCRIPT_RTOS, FUNC_GETOSNAME, QString(), &name) == 0)
            osNames.insert(SCRIPT_RTOS, name.toString());
    }
    return result;
}

int CJavaScriptManager::UnloadScript(int kind)
{
    fileNames.remove(kind);
    const QList<ESClass*> classes = hostClasses.values(kind);
    hostClasses.remove(kind);
    // The context goes first: its objects refer to the classes until it is freed.
    CAbortableJSContext* cx = contexts.take(kind);
    const int atomBase = cx ? cx->AtomBase() : -1;
    delete cx;
    qDeleteAll(classes);
    // The names the script made live in the process's atom table; with the last context nothing refers to
    // them any more.
    if (atomBase >= 0 && ESContext::LiveContextCount() == 0)
        ESAtom::TrimTo(atomBase);
    return 0;
}

int CJavaScriptManager::UnloadAll()
{
    for (int kind : contexts.keys())
        UnloadScript(kind);
    return 0;
}

int CJavaScriptManager::InstallObjects(int kind)
{
    CAbortableJSContext* cx = contexts.value(kind);
    if (!cx) {
        ReportError(QStringLiteral("script not loaded"));
        return -1;
    }
    ESClass* classes[] = {new CJavaScriptThreadsClass, new CJavaScriptDebugClass, new CJavaScriptTargetInterfaceClass};
    for (ESClass* c : classes) {
        c->Install(cx);
        hostClasses.insert(kind, c);
    }
    return 0;
}

int CJavaScriptManager::Execute(int kind, const QString& text, ESCompletion* completion)
{
    CAbortableJSContext* cx = contexts.value(kind);
    if (!cx)
        return -1;
    // A run lets the windows paint while it takes long; a window that asks for the script meanwhile
    // (a halt, a timer) waits for the next time instead of entering the run.
    if (cx->IsRunning() && CLongWork::IsInTurn()) {
        ReportError(QStringLiteral("script busy"));
        return -1;
    }
    const ESCompletion c = cx->Evaluate(fileNames.value(kind), text);
    if (completion)
        *completion = c;
    if (c.stopped) {
        ReportError(cx->StopReason());
        return -1;
    }
    if (c.type == ES_COMPLETION_THROW) {
        ReportError(_ThrownText(cx, c.value));
        // What the script allocated may be held by its globals: only unloading it gives the memory back.
        if (cx->HeapLimitExceeded() && !cx->IsRunning()) {
            ReportError(QStringLiteral("script unloaded to release its memory"));
            if (completion)
                *completion = ESCompletion{ES_COMPLETION_THROW, ESValue::Undefined(), QString(), false, true};
            UnloadScript(kind);
        }
        return -1;
    }
    if (c.value.tag != ES_UNDEFINED) {
        // The text may run the script's toString, which may throw: then the call fails.
        if (_OutsideEvaluation(cx, [&] { LOG_DebugMsg(cx->ToString(c.value, 10)); }) != 0)
            return -1;
    }
    return 0;
}

int CJavaScriptManager::_OutsideEvaluation(CAbortableJSContext* cx, const std::function<void()>& work)
{
    // No evaluation entry catches what the engine raises here: a script error, an internal failure or a
    // stop must not escape to the caller.
    try {
        work();
        return 0;
    } catch (ESException& e) {
        ReportError(_ThrownText(cx, e.value));
    } catch (ESFatalError& f) {
        ReportError(f.message);
    } catch (ESStop&) {
        ReportError(cx->StopReason());
    }
    return -1;
}

int CJavaScriptManager::ExecuteFunction(int kind, int id, const QString& args, ESCompletion* completion)
{
    return Execute(kind, GetFunctionName(id) + QLatin1Char('(') + args + QStringLiteral(")\n"), completion);
}

int CJavaScriptManager::TryExecuteFunction(int kind, int id, const QString& args, ESCompletion* completion)
{
    if (!contexts.contains(kind)) {
        ReportError(QStringLiteral("failed to execute function ") + GetFunctionName(id) +
                    QStringLiteral(": script not loaded"));
        return -1;
    }
    return ExecuteFunction(kind, id, args, completion);
}

int CJavaScriptManager::CallFunction(int kind, int id, const QString& args, QVariant* result)
{
    if (result)
        *result = QVariant();
    ESCompletion c;
    if (TryExecuteFunction(kind, id, args, &c) != 0)
        return -1;
    if (!result)
        return 0;
    CAbortableJSContext* cx = contexts.value(kind);
    if (c.value.IsObject()) {
        // ArrayToInts raises a script error for an object that is not an array.
        const int r = _OutsideEvaluation(cx, [&] {
            int count = 0;
            int* values = cx->ArrayToInts(c.value, count);
            QVariantList list;
            for (int i = 0; i < count; ++i)
                list.append(static_cast<U32>(values[i]));
            delete[] values;
            *result = list;
        });
        if (r != 0)
            return -1;
    } else if (c.value.IsString()) {
        *result = c.value.ToQString();
    }
    return 0;
}

bool CJavaScriptManager::IsFunctionDefined(int kind, int id)
{
    CAbortableJSContext* cx = contexts.value(kind);
    if (!cx)
        return false;
    const ESCompletion c = cx->Evaluate(QString(), GetFunctionName(id) + QLatin1Char('\n'));
    return c.type != ES_COMPLETION_THROW && !c.stopped && c.value.tag != ES_UNDEFINED;
}

QString CJavaScriptManager::GetOSName() const
{
    const QString name = osNames.value(SCRIPT_RTOS);
    return name.isEmpty() ? QStringLiteral("OS") : name;
}

QString CJavaScriptManager::GetScriptFileName() const { return fileNames.value(SCRIPT_RTOS); }

void CJavaScriptManager::ReportError(const QString& text)
{
    QString line;
    if (CAbortableJSContext* cx = contexts.value(SCRIPT_RTOS))
        line = _FileNamePart(fileNames.value(SCRIPT_RTOS)) + QLatin1Char(':') + QString::number(cx->ReportLine()) +
               QStringLiteral(": ") + text;
    else
        line = QStringLiteral("script error: ") + text;
    LOG_ErrorMsg(line);
}
