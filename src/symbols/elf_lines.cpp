// Line tables of the compilation units. libdwarf allocates for every row it decodes, so the tables are
// decoded on a worker thread with a second libdwarf instance over the same image while the main thread
// walks the DIEs. The walk takes each unit's rows after the unit's DIEs and reports the worker's errors
// there, so rows, paths and reports come as from the decode in the walk itself.
//
// Sharing: the object-access methods only read the context, and the instances share no libdwarf state
// on these paths (the de-allocation flag is set before either is made; errors are returned, or go to each
// instance's own handler). libdwarf composes file paths in static buffers: the workers ask for them one
// at a time, and while they run the main thread must not ask for file names (dwarf_srcfiles,
// dwarf_linesrc). Where there are cores for it, a second worker decodes the units of the second half of
// .debug_info at the same time; its rows are appended to the first's at the end.
#include "symbols/elf_internal.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sched.h>
#include <thread>
#include <utility>
#include <vector>

int ELF_LineWorkerUnits = -1;
int ELF_LineWorkerCount = 0;

namespace {

std::mutex PathMutex;

// A libdwarf error kept for the main thread to report; function is null when it came through the
// instance's handler.
struct PendingError
{
    const char* function;
    Dwarf_Error error;
};

// Where decoded rows and paths go, and what becomes of libdwarf's errors: reported at once (errors
// null) or kept in order.
struct LineSink
{
    Dwarf_Debug dbg;
    ELF_SRC_LINES* rows;
    ARRAY_PTR* paths;
    std::vector<PendingError>* errors;
};

void _Keep(std::vector<PendingError>* errors, const char* function, Dwarf_Error error)
{
    try {
        errors->push_back({function, error});
    } catch (...) {
        dwarf_dealloc_error(nullptr, error);
    }
}

template <class Call>
int _SinkCall(const LineSink& s, const char* function, Call&& call)
{
    Dwarf_Error err = nullptr;
    int res = call(&err);
    if (res != DW_DLV_ERROR)
        return res;
    if (!s.errors)
        return _DwFail(function, err);
    _Keep(s.errors, function, err);
    return DW_DLV_ERROR;
}

#define LINE_DW(sink, fn, ...) _SinkCall(sink, #fn, [&](Dwarf_Error* e_) { return fn(__VA_ARGS__, e_); })

// Decodes one unit's rows and releases libdwarf's line context: only the rows' values and the paths they
// name are read after the load.
int _DecodeLines(const LineSink& s, Dwarf_Die unitDie, U32 unitOffset)
{
    Dwarf_Unsigned version = 0;
    Dwarf_Small tableCount = 0;
    Dwarf_Line_Context lc = nullptr;
    if (LINE_DW(s, dwarf_srclines_b, unitDie, &version, &tableCount, &lc) != DW_DLV_OK)
        return -1;
    struct Release
    {
        Dwarf_Line_Context lc;
        ~Release() { dwarf_srclines_dealloc_b(lc); }
    } release{lc};
    Dwarf_Line* lines = nullptr;
    Dwarf_Signed count = 0;
    if (LINE_DW(s, dwarf_srclines_from_linecontext, lc, &lines, &count) != DW_DLV_OK)
        return -1;
    if (count <= 0)
        return 0;
    ELF_SRC_LINES& all = *s.rows;
    if (all.count + count > all.capacity) {
        // realloc moves a block this large by remapping its pages, so growing does not double the peak.
        I64 capacity = std::max<I64>(all.capacity * 2, 1024);
        while (capacity < all.count + count)
            capacity *= 2;
        auto* grown = static_cast<ELF_SRC_LINE*>(std::realloc(all.items, size_t(capacity) * sizeof(ELF_SRC_LINE)));
        if (!grown)
            return -1;
        all.items = grown;
        all.capacity = capacity;
    }
    // The path of a row depends only on its file number within the unit: compose each once.
    std::vector<std::pair<U64, U32>> pathOfFile;
    for (Dwarf_Signed i = 0; i < count; ++i) {
        Dwarf_Line line = lines[i];
        ELF_SRC_LINE row = {0, unitOffset, 0, 0, 0, ELF_SRC_LINE_NO_PATH, 0};
        Dwarf_Addr addr = 0;
        Dwarf_Unsigned n = 0;
        Dwarf_Bool end = false;
        if (LINE_DW(s, dwarf_lineaddr, line, &addr) == DW_DLV_OK) {
            row.Addr = U32(addr);
            row.Flags |= ELF_SRC_LINE_HAS_ADDR;
        }
        if (LINE_DW(s, dwarf_lineno, line, &n) == DW_DLV_OK) {
            row.Line = U32(n);
            row.Flags |= ELF_SRC_LINE_HAS_LINE;
        }
        if (LINE_DW(s, dwarf_lineoff_b, line, &n) == DW_DLV_OK) {
            row.Column = U32(n);
            row.Flags |= ELF_SRC_LINE_HAS_COLUMN;
        }
        if (LINE_DW(s, dwarf_lineendsequence, line, &end) == DW_DLV_OK && end)
            row.Flags |= ELF_SRC_LINE_END_SEQUENCE;
        Dwarf_Bool stmt = false;
        if (LINE_DW(s, dwarf_linebeginstatement, line, &stmt) == DW_DLV_OK && stmt)
            row.Flags |= ELF_SRC_LINE_IS_STMT;
        const bool hasFileNo = LINE_DW(s, dwarf_line_srcfileno, line, &n) == DW_DLV_OK;
        if (hasFileNo) {
            row.FileNumber = U32(n);
            row.Flags |= ELF_SRC_LINE_HAS_FILE_NUMBER;
        }
        const U64 key = hasFileNo ? U64(n) : ~0ull;
        if (hasFileNo && !pathOfFile.empty() && pathOfFile.back().first == key) {
            row.PathIndex = pathOfFile.back().second;
            all.items[all.count++] = row;
            continue;
        }
        auto known = std::find_if(pathOfFile.begin(), pathOfFile.end(), [&](const auto& p) { return p.first == key; });
        if (known != pathOfFile.end()) {
            row.PathIndex = known->second;
            std::iter_swap(known, pathOfFile.end() - 1); // rows of one file come in runs
        } else {
            char* src = nullptr;
            char* copy = nullptr;
            int res = DW_DLV_NO_ENTRY;
            {
                // libdwarf composes the path in static buffers: one worker at a time.
                std::lock_guard<std::mutex> lock(PathMutex);
                res = LINE_DW(s, dwarf_linesrc, line, &src);
                if (res == DW_DLV_OK && src) {
                    copy = strdup(src);
                    dwarf_dealloc(s.dbg, src, DW_DLA_STRING);
                }
            }
            if (res == DW_DLV_OK && src) {
                if (!copy)
                    return -1;
                row.PathIndex = U32(s.paths->count);
                _ListAdd(s.paths, copy);
                if (s.paths->count == I64(row.PathIndex)) {
                    std::free(copy);
                    return -1;
                }
            }
            // Without a file number the path is composed for each row, as it may differ.
            if (hasFileNo)
                pathOfFile.emplace_back(key, row.PathIndex);
        }
        all.items[all.count++] = row;
    }
    return 0;
}

// What the worker made of one unit of .debug_info.
struct UnitLines
{
    Dwarf_Off offset = 0; // of the unit's first DIE
    bool decoded = false; // the unit names a line table and the worker decoded it (to result)
    bool taken = false;
    int result = 0;
    I64 rowBegin = 0, rowEnd = 0;
    I64 pathBegin = 0, pathEnd = 0; // the paths the unit's rows name, and only they
    std::vector<PendingError> errors;
};

} // namespace

struct ELF_LINE_WORKER
{
    Dwarf_Debug dbg = nullptr;
    Dwarf_Obj_Access_Interface* iface = nullptr;
    // Worker thread until joined.
    ELF_SRC_LINES rows{};
    ARRAY_PTR paths{};
    std::vector<PendingError>* current = nullptr; // errors of the unit being decoded
    std::vector<PendingError> stray;              // raised through the handler outside a decode
    // Shared, under mutex.
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<UnitLines> units;
    bool done = false;
    bool stop = false; // the walk needs no more units
    // Main thread.
    size_t next = 0; // the first unit not yet matched with one of the walk
    std::thread thread;
    // The units this worker decodes: those whose first DIE lies in [from, to). A second worker takes the
    // rest of the section, so that the two halves decode at the same time.
    Dwarf_Off from = 0, to = ~Dwarf_Off(0);
    ELF_LINE_WORKER* second = nullptr;
};

namespace {

// The handler of the worker's instance: libdwarf raises through it only where no error can be returned.
// Kept with the unit being decoded, as the main instance's hook would have reported it in the decode.
void _WorkerErrorHandler(Dwarf_Error error, Dwarf_Ptr arg)
{
    auto* w = static_cast<ELF_LINE_WORKER*>(arg);
    _Keep(w->current ? w->current : &w->stray, nullptr, error);
}

void _DropError(Dwarf_Error error)
{
    if (error)
        dwarf_dealloc_error(nullptr, error);
}

void _RunWorker(ELF_LINE_WORKER* w, int limit)
{
    try {
        for (int n = 0; limit < 0 || n < limit; ++n) {
            // The walk reports the failures of the units' headers and first DIEs itself.
            Dwarf_Unsigned length = 0, typeOffset = 0, next = 0;
            Dwarf_Half version = 0, addrSize = 0, lenSize = 0, extSize = 0, unitType = 0;
            Dwarf_Off abbrev = 0;
            Dwarf_Sig8 signature{};
            Dwarf_Error err = nullptr;
            if (dwarf_next_cu_header_d(w->dbg, true, &length, &version, &abbrev, &addrSize, &lenSize, &extSize,
                                       &signature, &typeOffset, &next, &unitType, &err) != DW_DLV_OK) {
                _DropError(err);
                break;
            }
            Dwarf_Die die = nullptr;
            if (dwarf_siblingof_b(w->dbg, nullptr, true, &die, &err) != DW_DLV_OK) {
                _DropError(err);
                continue;
            }
            UnitLines u;
            Dwarf_Bool has = 0;
            if (dwarf_dieoffset(die, &u.offset, &err) != DW_DLV_OK) {
                _DropError(err);
                dwarf_dealloc_die(die);
                continue;
            }
            if (u.offset < w->from || u.offset >= w->to) {
                dwarf_dealloc_die(die);
                if (u.offset >= w->to)
                    break;
                --n; // another worker's unit does not count
                continue;
            }
            if (dwarf_hasattr(die, DW_AT_stmt_list, &has, &err) != DW_DLV_OK) {
                _DropError(err);
                has = 0;
            }
            if (has) {
                u.rowBegin = w->rows.count;
                u.pathBegin = w->paths.count;
                w->current = &u.errors;
                u.result = _DecodeLines({w->dbg, &w->rows, &w->paths, &u.errors}, die, U32(u.offset));
                w->current = nullptr;
                u.rowEnd = w->rows.count;
                u.pathEnd = w->paths.count;
                u.decoded = true;
            }
            dwarf_dealloc_die(die);
            bool stop = false;
            {
                std::lock_guard<std::mutex> lock(w->mutex);
                w->units.push_back(std::move(u));
                stop = w->stop;
            }
            w->ready.notify_one();
            if (stop)
                break;
        }
    } catch (...) {
        // Out of memory: the walk decodes the units the worker has not given.
        w->current = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->done = true;
    }
    w->ready.notify_one();
}

void _ReleaseWorker(ELF_LINE_WORKER* w)
{
    if (w->second)
        _ReleaseWorker(w->second);
    for (UnitLines& u : w->units)
        for (const PendingError& e : u.errors)
            _DropError(e.error);
    for (const PendingError& e : w->stray)
        _DropError(e.error);
    for (I64 i = 0; i < w->paths.count; ++i)
        std::free(w->paths.items[i]);
    _ListFree(&w->paths);
    std::free(w->rows.items);
    if (w->dbg) {
        Dwarf_Error err = nullptr;
        if (dwarf_object_finish(w->dbg, &err) == DW_DLV_ERROR)
            _DropError(err);
    }
    std::free(w->iface);
    delete w;
}

} // namespace

int _LoadLineTable(ELF_CTX* ctx, Dwarf_Die unitDie)
{
    if (!_HasAttr(unitDie, DW_AT_stmt_list))
        return 0;
    // The program's instance frees only the strings it recorded (see _dwarf_elf_init).
    CDwarfAllocRecord record(true);
    return _DecodeLines({ctx->Dwarf, &ctx->SrcLines, &ctx->SrcLinePaths, nullptr}, unitDie, U32(_DieOffset(unitDie)));
}

namespace {

// A worker for the units in [from, to), not started yet; null when it cannot be made. Instances are
// made before any worker runs: making one writes libdwarf's section-group tables.
ELF_LINE_WORKER* _NewWorker(ELF_CTX* ctx, Dwarf_Off from, Dwarf_Off to)
{
    auto* w = new (std::nothrow) ELF_LINE_WORKER;
    if (!w)
        return nullptr;
    w->from = from;
    w->to = to;
    _ListInit(&w->paths, 4, nullptr);
    // Every row takes at least one byte of a line program: room for that many is taken at once, so the
    // rows are never copied as they grow (only the pages written are backed; the rest is given back at
    // the end).
    const int section = _FindSection(ctx, ".debug_line");
    if (section >= 0 && _SectionInFile(ctx, section)) {
        const I64 capacity = std::max<I64>(_GetSectionSize(ctx, section), 1024);
        w->rows.items = static_cast<ELF_SRC_LINE*>(std::malloc(size_t(capacity) * sizeof(ELF_SRC_LINE)));
        w->rows.capacity = w->rows.items ? capacity : 0;
    }
    if (_dwarf_elf_init_second(&w->dbg, ctx, _WorkerErrorHandler, w, &w->iface) != 0) {
        _ReleaseWorker(w);
        return nullptr;
    }
    return w;
}

// Starts the worker's thread; false (the worker released) when it cannot.
bool _Launch(ELF_LINE_WORKER* w)
{
    try {
        w->thread = std::thread(_RunWorker, w, ELF_LineWorkerUnits);
    } catch (...) {
        _ReleaseWorker(w);
        return false;
    }
    return true;
}

// Stops a worker's thread (it finishes the unit it is in) and waits for it.
void _StopWorker(ELF_LINE_WORKER* w)
{
    {
        std::lock_guard<std::mutex> lock(w->mutex);
        w->stop = true;
    }
    if (w->thread.joinable())
        w->thread.join();
}

// Appends the rows and paths of the units the walk took from w (a stopped worker) to rows and paths, in
// order, and frees the paths of the rest.
void _AppendTaken(ELF_LINE_WORKER* w, ELF_SRC_LINES* rows, ARRAY_PTR* paths)
{
    I64 pathsGiven = 0;
    bool ok = true;
    for (const UnitLines& u : w->units) {
        pathsGiven = std::max(pathsGiven, u.pathEnd);
        const I64 need = rows->count + (u.rowEnd - u.rowBegin);
        if (ok && u.taken && need > rows->capacity) {
            auto* grown = static_cast<ELF_SRC_LINE*>(std::realloc(rows->items, size_t(need) * sizeof(ELF_SRC_LINE)));
            if (grown) {
                rows->items = grown;
                rows->capacity = need;
            } else {
                ok = false;
            }
        }
        const I64 firstPath = paths->count;
        for (I64 p = u.pathBegin; p < u.pathEnd; ++p) {
            const I64 before = paths->count;
            if (ok && u.taken)
                _ListAdd(paths, w->paths.items[p]);
            if (paths->count == before) {
                std::free(w->paths.items[p]);
                ok = ok && !u.taken;
            }
        }
        if (!ok || !u.taken)
            continue;
        for (I64 r = u.rowBegin; r < u.rowEnd; ++r) {
            ELF_SRC_LINE row = w->rows.items[r];
            if (row.PathIndex != ELF_SRC_LINE_NO_PATH)
                row.PathIndex = U32(firstPath + (I64(row.PathIndex) - u.pathBegin));
            rows->items[rows->count++] = row;
        }
    }
    for (I64 p = pathsGiven; p < w->paths.count; ++p)
        std::free(w->paths.items[p]); // of a unit the worker did not get to give (out of memory)
    w->paths.count = 0;
}

} // namespace

// CPUs this process may run on: its affinity set, not every CPU of the machine (a process limited to
// two CPUs gains nothing from a third thread).
static int _UsableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return CPU_COUNT(&set);
    return int(std::thread::hardware_concurrency());
}

ELF_LINE_WORKER* _StartLineWorker(ELF_CTX* ctx)
{
    if (ELF_LineWorkerUnits == 0)
        return nullptr;
    // The units of the second half of .debug_info go to a second worker where there are cores for both.
    const int info = _FindSection(ctx, ".debug_info");
    const int workers = ELF_LineWorkerCount > 0 ? ELF_LineWorkerCount : _UsableCpus() >= 3 ? 2 : 1;
    const Dwarf_Off split = info >= 0 && workers >= 2 ? _GetSectionSize(ctx, info) / 2 : 0;
    ELF_LINE_WORKER* second = split ? _NewWorker(ctx, split, ~Dwarf_Off(0)) : nullptr;
    ELF_LINE_WORKER* w = _NewWorker(ctx, 0, second ? split : ~Dwarf_Off(0));
    if (!w) {
        if (second)
            _ReleaseWorker(second);
        return nullptr;
    }
    if (second && !_Launch(second)) {
        // The first worker takes every unit then.
        second = nullptr;
        w->to = ~Dwarf_Off(0);
    }
    if (!_Launch(w)) {
        if (second) {
            _StopWorker(second);
            _ReleaseWorker(second);
        }
        return nullptr;
    }
    w->second = second;
    return w;
}

int _LoadUnitLines(ELF_CTX* ctx, ELF_LINE_WORKER** worker, Dwarf_Die unitDie, Dwarf_Off unitOffset)
{
    if (!*worker)
        return _LoadLineTable(ctx, unitDie);
    if (!_HasAttr(unitDie, DW_AT_stmt_list))
        return 0;
    ELF_LINE_WORKER* w = (*worker)->second && unitOffset >= (*worker)->second->from ? (*worker)->second : *worker;
    bool taken = false;
    int result = 0;
    std::vector<PendingError> errors;
    {
        std::unique_lock<std::mutex> lock(w->mutex);
        for (;;) {
            // Units the walk did not get to (no first DIE) are passed over.
            while (w->next < w->units.size() && w->units[w->next].offset < unitOffset)
                ++w->next;
            if (w->next < w->units.size()) {
                UnitLines& u = w->units[w->next];
                if (u.offset == unitOffset && u.decoded) {
                    u.taken = taken = true;
                    result = u.result;
                    errors.swap(u.errors);
                    ++w->next;
                }
                break;
            }
            if (w->done)
                break;
            w->ready.wait(lock);
        }
    }
    if (!taken) {
        // The worker has not got this unit: the rows it gave stay, this and later units are decoded here.
        _FinishLineWorker(ctx, worker);
        return _LoadLineTable(ctx, unitDie);
    }
    for (const PendingError& e : errors) {
        if (e.function) {
            _DwFail(e.function, e.error);
        } else {
            _DwarfErrorHook(e.error, &ELF_ERR_DETAILS);
            _DropError(e.error);
        }
    }
    return result;
}

void _FinishLineWorker(ELF_CTX* ctx, ELF_LINE_WORKER** worker)
{
    ELF_LINE_WORKER* w = *worker;
    if (!w)
        return;
    *worker = nullptr;
    _StopWorker(w);
    if (w->second)
        _StopWorker(w->second);
    // Keep the rows and paths of the units taken, in order (all of them, unless the walk skipped one).
    ELF_SRC_LINE* rows = w->rows.items;
    void** paths = w->paths.items;
    I64 rowOut = 0, pathOut = 0, pathsGiven = 0;
    for (const UnitLines& u : w->units) {
        pathsGiven = std::max(pathsGiven, u.pathEnd);
        if (!u.taken) {
            for (I64 p = u.pathBegin; p < u.pathEnd; ++p)
                std::free(paths[p]);
            continue;
        }
        const U32 shift = U32(u.pathBegin - pathOut);
        if (rowOut == u.rowBegin && shift == 0) {
            // In place already (the usual case): the rows are not touched again.
            rowOut = u.rowEnd;
            pathOut = u.pathEnd;
            continue;
        }
        for (I64 r = u.rowBegin; r < u.rowEnd; ++r, ++rowOut) {
            rows[rowOut] = rows[r];
            if (shift && rows[rowOut].PathIndex != ELF_SRC_LINE_NO_PATH)
                rows[rowOut].PathIndex -= shift;
        }
        for (I64 p = u.pathBegin; p < u.pathEnd; ++p)
            paths[pathOut++] = paths[p];
    }
    for (I64 p = pathsGiven; p < w->paths.count; ++p)
        std::free(paths[p]); // of a unit the worker did not get to give (out of memory)
    w->rows.count = rowOut;
    w->paths.count = pathOut;
    if (w->second) {
        _AppendTaken(w->second, &w->rows, &w->paths);
        rowOut = w->rows.count;
        rows = w->rows.items;
    }
    if (rowOut == 0) {
        std::free(w->rows.items);
        w->rows = {};
    } else if (rowOut < w->rows.capacity) {
        if (auto* fitted = static_cast<ELF_SRC_LINE*>(std::realloc(rows, size_t(rowOut) * sizeof(ELF_SRC_LINE)))) {
            w->rows.items = fitted;
            w->rows.capacity = rowOut;
        }
    }
    // Until now every unit's rows went to the worker: the context's tables are still empty.
    std::free(ctx->SrcLines.items);
    ctx->SrcLines = w->rows;
    w->rows = {};
    _ListFree(&ctx->SrcLinePaths);
    ctx->SrcLinePaths = w->paths;
    w->paths = {};
    _ReleaseWorker(w);
}
