#include "script/vscript.h"

#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "foundation/longwork.h"
#include "foundation/scriptconst.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "script/actiontable.h"
#include "script/commandline.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace {

constexpr int MAX_CALL_LEVEL = 10; // a call is refused while 11 are in progress
// A call that runs this many statements without ending is taken for an endless loop. Project scripts
// set up the target: even a long one runs a few thousand.
constexpr I64 STEP_LIMIT = 10000000;
// Statements between the host's looks at a running call (the windows paint, the user may cancel). The host
// also looks after every API call, which may take long, so that a script of slow statements stops at the
// statement after Cancel.
constexpr I64 STEP_SLICE = 1000;
constexpr unsigned MAX_CALL_VALUES = 7;
constexpr int EVENT_NAME_LIMIT = 49;

struct RETIRED
{
    std::unique_ptr<U8[]> Arena;
    QByteArray Text;
};

// An outermost call with the calls nested in it: the statements they ran and the long work they make.
struct SCRIPT_RUN
{
    // name: a function's name, or an event function's prototype ("void OnProjectLoad (void);").
    explicit SCRIPT_RUN(const QString& name)
        : Work(QStringLiteral("Running project script function ") +
               name.section(QLatin1Char('('), 0, 0).trimmed().section(QLatin1Char(' '), -1) + QStringLiteral("..."))
    {}
    I64 Used = 0;  // statements of the slices used up
    I64 Given = 0; // statements of the running slice
    CLongWork Work;
};

struct HOST_STATE
{
    std::unique_ptr<U8[]> Arena;
    SCR_CONTEXT* pInterp = nullptr;
    bool Created = false;
    int Closing = 0;
    int ErrorState = 0;
    int CallLevel = 0;
    int CurrentFunctionId = -1;
    int ErrorLine = -1;
    QString ErrorMessage;
    QString Path;
    QString Dir;
    QByteArray Text;
    // Text decoded once: the project check and the settings look-ups ask for it several times per open, which
    // for a project of tens of megabytes took seconds of decoding.
    QString DecodedText;
    bool Decoded = false;
    size_t TextHash = 0;
    QStringList ColorNames;
    QStringList FontNames;
    int CloseWaitMs = 100000;
    bool LoadCancelled = false;
    bool Loading = false; // a Load is reading or parsing the file
    int Reading = 0;      // reads of the file in progress (a load's, a check's)
    // The file as it was when its text was read or written: while size and time stay, it is not read again
    // to look for changes (a project of tens of megabytes takes seconds to read and hash).
    QString StatPath; // the file they belong to
    qint64 FileSize = -1;
    QDateTime FileTime;
    VScript::FILE_READER Reader; // null: FileUtil::ReadTextFile
    SCRIPT_RUN* pRun = nullptr;  // of the outermost call in progress
    // A script replaced while calls were still running on it stays allocated until they end.
    unsigned Generation = 0;
    std::vector<RETIRED> Retired;
    int RetiredCalls = 0;
};

HOST_STATE& _State()
{
    static HOST_STATE state;
    return state;
}

size_t _Hash(const QByteArray& bytes) { return qHash(bytes); }

// Remembers the size and time of the file whose text is now the reference for change checks.
void _NoteFileStat(HOST_STATE& s, const QString& path, const QFileInfo& info)
{
    s.StatPath = path;
    s.FileSize = info.size();
    s.FileTime = info.lastModified();
}

// What a thread of its own reads: the file's text decoded, its UTF-8 bytes and their hash.
struct FILE_READ
{
    QString Decoded;
    QByteArray Text;
    size_t Hash = 0;
};

// Reads the file on a thread of its own, taking turns meanwhile (the windows paint, Cancel is offered once
// it takes a second). Null when the user cancelled or the application closes: the read is stopped then, and
// this returns once it has ended (a read left to run on would keep the ending process alive).
std::shared_ptr<FILE_READ> _ReadElsewhere(HOST_STATE& s, const QString& path, const QString& text)
{
    auto read = std::make_shared<FILE_READ>();
    const VScript::FILE_READER reader = s.Reader;
    std::atomic<bool> stop{false};
    CLongWork work(text + path + QStringLiteral("..."));
    ++s.Reading;
    const bool done = work.RunElsewhere(
        [&read, &reader, &path, &stop] {
            read->Decoded = reader ? reader(path, stop) : FileUtil::ReadTextFile(path, &stop);
            if (stop)
                return;
            read->Text = read->Decoded.toUtf8();
            if (stop)
                return;
            read->Hash = _Hash(read->Text);
        },
        [&stop] { stop = true; });
    --s.Reading;
    return done ? read : nullptr;
}

// The interpreter gets its names in 8-bit form.
QByteArray _Ascii(const QString& text) { return QByteArray(TextUtil::ToAscii(text)); }

void _ReleaseInterpreter(HOST_STATE& s)
{
    if (s.CallLevel > 0 && s.Arena) {
        if (s.pInterp)
            SCR_SetStop(s.pInterp);
        s.Retired.push_back(RETIRED{std::move(s.Arena), s.Text});
        s.RetiredCalls += s.CallLevel;
    }
    s.Arena.reset();
    s.pInterp = nullptr;
}

// The interpreter's step handler: another slice while the call is within its limit and not cancelled;
// meanwhile the windows paint.
I64 _OnSteps(SCR_CONTEXT* c)
{
    HOST_STATE& s = _State();
    if (c != s.pInterp || !s.pRun)
        return 0; // a replaced script, stopping anyway
    SCRIPT_RUN& run = *s.pRun;
    run.Used += run.Given - std::clamp<I64>(c->StepsLeft, 0, run.Given);
    if (run.Used >= STEP_LIMIT)
        return 0;
    if (!run.Work.KeepGoing())
        return -1;
    run.Given = std::min(STEP_SLICE, STEP_LIMIT - run.Used);
    return run.Given;
}

// Counts a call in or out; a call that outlived its script only counts against the retired ones.
class CallScope
{
public:
    CallScope(HOST_STATE& s, int id)
        : m_s(s)
        , m_generation(s.Generation)
        , m_previousId(s.CurrentFunctionId)
    {
        ++s.CallLevel;
        s.CurrentFunctionId = id;
    }
    ~CallScope()
    {
        if (m_generation == m_s.Generation) {
            --m_s.CallLevel;
            m_s.CurrentFunctionId = m_s.CallLevel > 0 ? m_previousId : -1;
        } else if (--m_s.RetiredCalls <= 0) {
            m_s.RetiredCalls = 0;
            m_s.Retired.clear();
        }
    }
    bool IsCurrent() const { return m_generation == m_s.Generation; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    HOST_STATE& m_s;
    unsigned m_generation;
    int m_previousId;
};

} // namespace

namespace VScript {

// ---------------------------------------------------------------- loading

namespace {
// Replaces the loaded script with the text in UTF-8, whose hash is given.
// decoded: the text as QString when the caller has it (kept for GetText), else null.
int _LoadUtf8(const QByteArray& text, size_t hash, const QString* decoded = nullptr);
} // namespace

int Load(const QString& path)
{
    HOST_STATE& s = _State();
    // Reading takes turns: a focus change or a timer must not start a second load of the file meanwhile.
    if (IsLoading())
        return -1;
    s.Loading = true;
    struct LoadingScope
    {
        bool& flag;
        ~LoadingScope() { flag = false; }
    } loading{s.Loading};
    s.Closing = 0;
    s.LoadCancelled = false;
    s.Path = path;
    s.Dir = FileUtil::GetDirectory(path);
    const int r = LoadFile(path);
    if (r < 0) {
        // Cancelled by the user: not a fault of the file.
        if (!s.LoadCancelled)
            qWarning("VScript::Load: could not load project file");
        return r;
    }
    if (!IsEventFunctionDefined(SCRIPT_EVENT_ON_PROJECT_LOAD)) {
        SetMissingFunctionError(SCRIPT_EVENT_ON_PROJECT_LOAD);
        return -1;
    }
    return 0;
}

int LoadFile(const QString& path)
{
    HOST_STATE& s = _State();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || !info.isFile()) {
        s.ErrorState = 1;
        s.ErrorMessage = QStringLiteral("file not found");
        return -1;
    }
    // Taken before the read: a change written during the read is seen by the next check.
    const QFileInfo before(path);
    const std::shared_ptr<FILE_READ> read = _ReadElsewhere(s, path, QStringLiteral("Reading project file "));
    if (!read) {
        // The user's choice, not a fault: no error is recorded, and the script loaded before, if any, stays
        // as it was and keeps answering calls.
        s.LoadCancelled = true;
        return -1;
    }
    const int r = _LoadUtf8(read->Text, read->Hash, &read->Decoded);
    // Also after a failed parse: the text's hash is the reference until the file changes.
    _NoteFileStat(s, path, before);
    return r;
}

int LoadText(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return _LoadUtf8(utf8, _Hash(utf8), &text);
}

namespace {
int _LoadUtf8(const QByteArray& text, size_t hash, const QString* decoded)
{
    HOST_STATE& s = _State();
    const QString path = s.Path;
    qDebug("Script waiting to close.");
    s.Closing = 1;
    if (s.pInterp)
        SCR_SetStop(s.pInterp);
    if (s.CallLevel > 0 && QCoreApplication::instance()) {
        QElapsedTimer timer;
        timer.start();
        while (s.CallLevel > 0 && timer.elapsed() < s.CloseWaitMs)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 1);
    }
    // The same text parsed again (a close called off) still matches its file.
    const bool sameText = s.TextHash == hash && !s.StatPath.isEmpty();
    const QString statPath = s.StatPath;
    const qint64 fileSize = s.FileSize;
    const QDateTime fileTime = s.FileTime;
    Reset();
    qDebug("Script closed.");
    s.Path = path;
    if (sameText) {
        s.StatPath = statPath;
        s.FileSize = fileSize;
        s.FileTime = fileTime;
    }

    if (text.isEmpty()) {
        s.ErrorState = 1;
        s.ErrorMessage = QStringLiteral("empty file");
        qDebug("Script file not parsed. Empty script text");
        return -1;
    }
    s.Arena.reset(new (std::nothrow) U8[SCR_ARENA_SIZE]);
    s.Text = text;
    s.Decoded = decoded != nullptr;
    s.DecodedText = decoded ? *decoded : QString();
    s.TextHash = hash;
    s.pInterp = s.Arena ? SCR_Create(s.Arena.get(), SCR_ARENA_SIZE, s.Text.constData(), &OnScriptError) : nullptr;
    if (!s.pInterp) {
        qWarning("Script file not parsed. could not allocate script heap");
    } else {
        s.Created = true;
        RegisterConstants();
        RegisterApiFunctions();
        if (SCR_ParseProgram(s.pInterp) == 0) {
            s.Closing = 0;
            s.ErrorState = 0;
            return 0;
        }
        qWarning("Script file not parsed. could not create globals");
    }
    s.Arena.reset();
    s.pInterp = nullptr;
    s.Text.clear();
    s.Decoded = false;
    s.DecodedText.clear();
    s.ErrorState = 1;
    return -1;
}

} // namespace

void Reset()
{
    HOST_STATE& s = _State();
    _ReleaseInterpreter(s);
    ++s.Generation;
    s.Created = false;
    s.Path.clear();
    s.ErrorMessage.clear();
    s.Text.clear();
    s.Decoded = false;
    s.DecodedText.clear();
    s.TextHash = 0;
    s.StatPath.clear();
    s.FileSize = -1;
    s.FileTime = QDateTime();
    s.LoadCancelled = false;
    s.ErrorLine = -1;
    s.CallLevel = 0;
    s.CurrentFunctionId = -1;
    s.ErrorState = 0;
}

bool IsFileChanged()
{
    HOST_STATE& s = _State();
    const QString path = s.Path;
    const QFileInfo info(path);
    // Without a reference (no text read from or written to the path: a cancelled open, a new project not
    // saved yet) there is nothing to compare.
    if (path.isEmpty() || s.StatPath != path || s.FileSize < 0 || !info.exists() || !info.isFile())
        return false;
    if (info.size() == s.FileSize && info.lastModified() == s.FileTime)
        return false;
    const std::shared_ptr<FILE_READ> read =
        _ReadElsewhere(s, path, QStringLiteral("Checking project file for changes "));
    // Cancelled, or another project came meanwhile: looked at again at the next check.
    if (!read || s.StatPath != path)
        return false;
    if (read->Hash != s.TextHash)
        return true;
    // Touched but not changed (saved unchanged, copied back): no need to read it again.
    _NoteFileStat(s, path, info);
    return false;
}

bool WasLoadCancelled() { return _State().LoadCancelled; }

bool IsLoading()
{
    const HOST_STATE& s = _State();
    return s.Loading || s.Reading > 0;
}

int ReloadIfChanged()
{
    // Loading stops the interpreter: never under a running function (a script waiting in Util.Sleep), nor
    // during a load or another check, whose reads take turns; the next check finds the change still there.
    static bool checking = false;
    HOST_STATE& s = _State();
    if (checking || IsLoading() || s.CallLevel > 0 || s.CurrentFunctionId != -1)
        return 0;
    checking = true;
    const QString path = s.Path;
    const bool changed = IsFileChanged();
    // The check's turns may have let a project be opened or closed, or a function start, meanwhile.
    const bool reload = changed && s.Path == path && !IsLoading() && s.CallLevel == 0 && s.CurrentFunctionId == -1;
    const int r = reload ? Load(s.Path) : 0;
    checking = false;
    if (r < 0 && s.LoadCancelled) {
        // The script stays as it was; the cancel ends here and is not the open's.
        s.LoadCancelled = false;
        return 0;
    }
    return reload ? 1 : 0;
}

int SaveText(const QString& path, const QString& text, QString* error)
{
    HOST_STATE& s = _State();
    // The file is read back with LF line ends, so the hash is taken of that form.
    const QString written = TextUtil::ConvertLineEndings(text.isEmpty() ? QString::fromUtf8(s.Text) : text, 1);
    if (!FileUtil::WriteTextFile(path, written, true, error))
        return -1;
    s.TextHash = _Hash(written.toUtf8());
    _NoteFileStat(s, path, QFileInfo(path));
    s.Path = path;
    s.Dir = FileUtil::GetDirectory(path);
    return 0;
}

QString GetFilePath() { return _State().Path; }

QString GetDirPath() { return _State().Dir; }

void SetFilePath(const QString& path)
{
    HOST_STATE& s = _State();
    s.Path = path;
    s.Dir = FileUtil::GetDirectory(path);
}

QString GetText()
{
    HOST_STATE& s = _State();
    if (!s.Decoded) {
        s.DecodedText = QString::fromUtf8(s.Text);
        s.Decoded = true;
    }
    return s.DecodedText;
}

// ---------------------------------------------------------------- calls

int CallFunction(const QString& name, int id, unsigned count, const I64* pValues, I64* pResult)
{
    HOST_STATE& s = _State();
    if (pResult)
        *pResult = 0;
    if (!s.Created) {
        s.ErrorMessage = QStringLiteral("script interpreter not allocated");
        return -1;
    }
    if (s.Closing) {
        s.ErrorMessage = QStringLiteral("script is closing");
        return 0;
    }
    if (s.ErrorState) {
        s.ErrorMessage = QStringLiteral("syntax error");
        return -4;
    }
    if (name.isEmpty()) {
        s.ErrorMessage = QStringLiteral("empty function name");
        return -2;
    }
    if (s.CallLevel > MAX_CALL_LEVEL) {
        s.ErrorMessage = QStringLiteral("maximum call level reached");
        return -5;
    }
    if (count > MAX_CALL_VALUES) {
        s.ErrorMessage = QStringLiteral("maximum amount of function parameters ") +
                         TextUtil::Parenthesize(QString::number(MAX_CALL_VALUES)) + QStringLiteral(" exceeded");
        return -6;
    }
    if (!s.pInterp) {
        s.ErrorMessage = QStringLiteral("script interpreter not allocated");
        return -1;
    }
    SCR_CONTEXT* interp = s.pInterp;
    // An outermost call gets the statement limit, shared with the calls nested in it.
    std::optional<SCRIPT_RUN> run;
    SCRIPT_RUN* const outerRun = s.pRun;
    if (s.CallLevel == 0) {
        run.emplace(name);
        run->Given = std::min(STEP_SLICE, STEP_LIMIT);
        s.pRun = &*run;
        SCR_SetStepHandler(interp, &_OnSteps);
        SCR_SetStepLimit(interp, run->Given);
    }
    struct RunRestore
    {
        HOST_STATE& s;
        SCRIPT_RUN* previous;
        ~RunRestore() { s.pRun = previous; }
    } restore{s, outerRun};
    CallScope scope(s, id);
    const QByteArray ascii = _Ascii(name);
    int r = -1;
    try {
        if (pValues) {
            r = SCR_CallWithArgs(interp, ascii.constData(), int(count), pValues, pResult);
            if (scope.IsCurrent())
                s.ErrorState = 0;
        } else {
            r = SCR_CallByName(interp, ascii.constData());
        }
    } catch (...) {
        if (scope.IsCurrent())
            SetExceptionError(id);
        r = -1;
    }
    return r;
}

int CallEventFunction(unsigned id)
{
    const SCRIPT_EVENT* row = FindEventRow(id);
    if (!row) {
        _State().ErrorMessage = QStringLiteral("invalid function ID: ") + QString::number(id);
        return -2;
    }
    return CallFunction(GetEventFunctionPrototype(id), int(id), 0, nullptr, nullptr);
}

bool IsEventFunctionDefined(unsigned id)
{
    HOST_STATE& s = _State();
    if (!s.Created || !s.pInterp || s.ErrorState || s.Closing)
        return false;
    const SCRIPT_EVENT* row = FindEventRow(id);
    if (!row || s.pInterp->ErrorFlag || s.pInterp->StopFlag)
        return false;
    s.pInterp->sError = "";
    const QByteArray name = _Ascii(GetEventFunctionPrototype(id)).left(EVENT_NAME_LIMIT);
    return SCR_FindScriptFunction(s.pInterp, name.constData()) != nullptr;
}

// ---------------------------------------------------------------- errors

QString GetErrorText()
{
    const HOST_STATE& s = _State();
    QString text = s.ErrorMessage.simplified().remove(QLatin1Char('.'));
    if (s.ErrorLine >= 0)
        text += QStringLiteral(" at line ") + QString::number(s.ErrorLine);
    return text;
}

QString GetErrorMessage() { return _State().ErrorMessage; }

int GetErrorLine() { return _State().ErrorLine; }

bool IsErrorState() { return _State().ErrorState != 0; }

void ClearError()
{
    HOST_STATE& s = _State();
    s.ErrorMessage.clear();
    s.ErrorLine = -1;
    s.ErrorState = 0;
}

void OnScriptError(SCR_CONTEXT* pContext)
{
    HOST_STATE& s = _State();
    if (!pContext || pContext != s.pInterp)
        return; // a replaced script unwinding
    s.ErrorMessage = QString::fromLatin1(pContext->sError ? pContext->sError : "");
    s.ErrorLine = pContext->Line;
    s.ErrorState = 1;
}

// An error about an event function as a whole: no line to point at.
static void _SetEventError(int id, const QString& text)
{
    const SCRIPT_EVENT* row = FindEventRow(unsigned(id));
    if (!row)
        return;
    HOST_STATE& s = _State();
    s.ErrorMessage = text + row->sPrototype;
    s.ErrorLine = -1;
    s.ErrorState = 1;
}

void SetExceptionError(int id) { _SetEventError(id, QStringLiteral("Error in script function ")); }

void SetMissingFunctionError(int id) { _SetEventError(id, QStringLiteral("Required user function missing: ")); }

// ---------------------------------------------------------------- state

int GetCallLevel() { return _State().CallLevel; }

int GetCurrentFunctionId() { return _State().CurrentFunctionId; }

bool IsClosing() { return _State().Closing != 0; }

void SetClosing()
{
    HOST_STATE& s = _State();
    s.Closing = 1;
    if (s.pInterp)
        SCR_SetStop(s.pInterp);
}

// ---------------------------------------------------------------- registration

void RegisterConstants()
{
    HOST_STATE& s = _State();
    SCR_CONTEXT* c = s.pInterp;
    if (!c)
        return;
    ScriptConst::BuildList();
    for (int i = 0; i < ScriptConst::GetCount(); ++i) {
        const SCRIPT_CONST* row = ScriptConst::GetAt(i);
        if (!row || !row->sName)
            continue;
        SCR_AddConstant(c, row->sName, row->Value);
        if (const char* alias = ScriptConst::GetAlias(row->sName))
            SCR_AddConstant(c, alias, row->Value);
    }
    for (int i = 0; i < SYSVAR_COUNT; ++i)
        if (const SYSVAR_DESC* row = SysVars::GetRow(i))
            SCR_AddConstant(c, row->sName, i);
    for (int i = 0; i < s.ColorNames.size(); ++i)
        SCR_AddConstant(c, _Ascii(s.ColorNames.at(i)).constData(), i);
    for (int i = 0; i < s.FontNames.size(); ++i)
        SCR_AddConstant(c, _Ascii(s.FontNames.at(i)).constData(), i);
}

bool DefineConstant(const QString& name, I64 value)
{
    SCR_CONTEXT* c = _State().pInterp;
    const QByteArray n = _Ascii(name);
    if (!c || n.isEmpty())
        return false;
    if (SCR_OBJECT* o = SCR_Lookup(c, n.constData(), int(n.size()))) {
        if (o->Kind != SCR_KIND_CONSTANT)
            return false;
        o->Value = I32(value);
        return true;
    }
    SCR_AddConstant(c, n.constData(), value);
    return SCR_Lookup(c, n.constData(), int(n.size())) != nullptr;
}

void RegisterApiFunctions()
{
    for (int id = 0; id < ACTION_COUNT; ++id) {
        const ACTION_ROW* row = ACTION_FindRow(id);
        if (!row->pfnScript)
            continue;
        RegisterApiFunction(row->pfnScript, row->sPrototype);
        const QString alias = ACTION_GetAliasPrototype(id);
        if (!alias.isEmpty())
            RegisterApiFunction(row->pfnScript, alias);
    }
}

int RegisterApiFunction(SCR_HOST_FN pfnEntry, const QString& prototype)
{
    const QByteArray text = _Ascii(prototype);
    const int r = SCR_RegisterApi(_State().pInterp, text.constData(), pfnEntry);
    if (r != 0)
        LOG_ErrorMsg(QStringLiteral("Error registering API function ") + prototype);
    return r;
}

void SetGuiConstantNames(const QStringList& colorNames, const QStringList& fontNames)
{
    HOST_STATE& s = _State();
    s.ColorNames = colorNames;
    s.FontNames = fontNames;
}

QStringList GetGuiConstantNames(bool fonts)
{
    HOST_STATE& s = _State();
    return fonts ? s.FontNames : s.ColorNames;
}

// ---------------------------------------------------------------- arena

const U8* GetArenaStart() { return _State().Arena.get(); }

bool IsScriptString(U64 value)
{
    const U8* start = GetArenaStart();
    if (!start)
        return false;
    return value >= U64(reinterpret_cast<uintptr_t>(start)) &&
           value - U64(reinterpret_cast<uintptr_t>(start)) < SCR_ARENA_SIZE;
}

QString GetScriptString(U64 value)
{
    if (!IsScriptString(value))
        return QString();
    const U8* start = GetArenaStart();
    const char* p = reinterpret_cast<const char*>(start) + (value - U64(reinterpret_cast<uintptr_t>(start)));
    const size_t limit = SCR_ARENA_SIZE - size_t(p - reinterpret_cast<const char*>(start));
    const void* end = std::memchr(p, 0, limit);
    const size_t length = end ? size_t(static_cast<const char*>(end) - p) : limit;
    return QString::fromUtf8(p, qsizetype(length));
}

void SetCloseWaitLimit(int milliseconds) { _State().CloseWaitMs = milliseconds; }

void SetFileReader(FILE_READER reader) { _State().Reader = std::move(reader); }

} // namespace VScript
