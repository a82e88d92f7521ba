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
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

int ELF_LineWorkerUnits = -1;
int ELF_LineWorkerCount = 0;
bool ELF_LineDecodeInPlace = true;
std::atomic<int> ELF_LineUnitsInPlace{0};

namespace {

std::mutex PathMutex;

// A libdwarf error kept for the main thread to report; function is null when it came through the
// instance's handler.
struct PendingError
{
    const char* function;
    Dwarf_Error error;
};

// .debug_line as it lies in the image, for the in-place decoder; data null when it cannot be read so
// (absent, compressed, more than one): libdwarf decodes every table then.
struct LineSection
{
    const U8* data = nullptr;
    U64 size = 0;
    bool big = false;
};

LineSection _LineSectionOf(ELF_CTX* ctx)
{
    LineSection s;
    int found = -1;
    for (int i = 0, n = ELF_GetNumSections(ctx); i < n; ++i) {
        const char* name = ELF_GetSectionName(ctx, i);
        if (!name || std::strcmp(name, ".debug_line") != 0)
            continue;
        if (found >= 0)
            return {};
        found = i;
    }
    constexpr U32 kShfCompressed = 0x800;
    if (found < 0 || (ctx->Sections[found].sh_flags & kShfCompressed))
        return {};
    s.data = ELF_GetSectionData(ctx, found);
    s.size = s.data ? _GetSectionSize(ctx, found) : 0;
    s.big = _IsBigEndian(ctx);
    return s;
}

// Where decoded rows and paths go, and what becomes of libdwarf's errors: reported at once (errors
// null) or kept in order.
struct LineSink
{
    Dwarf_Debug dbg;
    ELF_SRC_LINES* rows;
    ARRAY_PTR* paths;
    std::vector<PendingError>* errors;
    LineSection section;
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

// Room for more rows; false when memory runs out.
bool _Reserve(ELF_SRC_LINES& all, I64 more)
{
    if (all.count + more <= all.capacity)
        return true;
    // realloc moves a block this large by remapping its pages, so growing does not double the peak.
    I64 capacity = std::max<I64>(all.capacity * 2, 1024);
    while (capacity < all.count + more)
        capacity *= 2;
    auto* grown = static_cast<ELF_SRC_LINE*>(std::realloc(all.items, size_t(capacity) * sizeof(ELF_SRC_LINE)));
    if (!grown)
        return false;
    all.items = grown;
    all.capacity = capacity;
    return true;
}

// Adds the shared part of rows to paths; its index, or -1 when memory runs out.
I64 _AddLineFile(ARRAY_PTR* paths, U32 unitOffset, U64 fileNumber, const char* path)
{
    const size_t length = path ? std::strlen(path) : 0;
    auto* f = static_cast<ELF_SRC_LINE_FILE*>(std::malloc(sizeof(ELF_SRC_LINE_FILE) + length));
    if (!f)
        return -1;
    f->UnitOffset = unitOffset;
    f->FileNumber = U32(fileNumber);
    f->HasPath = path != nullptr;
    std::memcpy(f->Path, path ? path : "", length + 1);
    const I64 index = paths->count;
    _ListAdd(paths, f);
    if (paths->count == index) {
        std::free(f);
        return -1;
    }
    return index;
}

using LineCursor = ELF_DWARF_CURSOR;

// The unit's DW_AT_stmt_list as a section offset; false when it has none or another form.
bool _StmtListOffset(Dwarf_Die unitDie, U64* offset)
{
    Dwarf_Attribute attr = nullptr;
    Dwarf_Error err = nullptr;
    if (dwarf_attr(unitDie, DW_AT_stmt_list, &attr, &err) != DW_DLV_OK) {
        if (err)
            dwarf_dealloc_error(nullptr, err);
        return false;
    }
    Dwarf_Half form = 0;
    bool ok = false;
    if (dwarf_whatform(attr, &form, &err) == DW_DLV_OK) {
        Dwarf_Unsigned value = 0;
        Dwarf_Off ref = 0;
        if (form == DW_FORM_sec_offset) {
            ok = dwarf_global_formref(attr, &ref, &err) == DW_DLV_OK;
            value = ref;
        } else if (form == DW_FORM_data4 || form == DW_FORM_data8) {
            ok = dwarf_formudata(attr, &value, &err) == DW_DLV_OK;
        }
        *offset = value;
    }
    if (err)
        dwarf_dealloc_error(nullptr, err);
    dwarf_dealloc_attribute(attr);
    return ok;
}

// Decodes one unit's line program from the section itself, row by row into the block, with the values
// libdwarf gives (it allocates a record for every row, which made the line tables as long to decode as
// the whole walk). The paths come from libdwarf's file list, composed once per file. 1 when done, 0 when
// the table holds anything this reader is not sure of (nothing is kept: libdwarf decodes it then, with
// its reports), -1 when memory runs out.
int _DecodeLinesInPlace(const LineSink& s, Dwarf_Die unitDie, U32 unitOffset)
{
    U64 offset = 0;
    if (!s.section.data || !_StmtListOffset(unitDie, &offset) || offset >= s.section.size)
        return 0;
    LineCursor c{s.section.data + offset, s.section.data + s.section.size, s.section.big};
    int offsetSize = 4;
    U64 length = c.Fixed(4);
    if (length == 0xFFFFFFFFull) {
        offsetSize = 8;
        length = c.Fixed(8);
    } else if (length >= 0xFFFFFFF0ull) {
        return 0;
    }
    if (!c.ok || length > U64(c.end - c.p))
        return 0;
    c.end = c.p + length;
    const U64 version = c.Fixed(2);
    if (version < 2 || version > 5)
        return 0;
    if (version >= 5) {
        const U64 addrSize = c.Fixed(1);
        if (c.Fixed(1) != 0 || (addrSize != 4 && addrSize != 8))
            return 0; // segment selectors
    }
    const U64 headerLength = c.Fixed(offsetSize);
    if (!c.ok || headerLength > U64(c.end - c.p))
        return 0;
    const U8* program = c.p + headerLength;
    const U64 minInst = c.Fixed(1);
    const U64 maxOps = version >= 4 ? c.Fixed(1) : 1;
    const bool defaultStmt = c.Fixed(1) != 0;
    const I64 lineBase = I8(U8(c.Fixed(1)));
    const U64 lineRange = c.Fixed(1);
    const U64 opcodeBase = c.Fixed(1);
    if (!c.ok || maxOps != 1 || lineRange == 0 || opcodeBase == 0 || opcodeBase - 1 > U64(program - c.p))
        return 0;
    // Standard opcodes whose operand counts differ from the standard's are left to libdwarf.
    static const U8 standard[] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
    const U8* lengths = c.p;
    for (U64 op = 1; op < opcodeBase && op <= sizeof standard; ++op)
        if (lengths[op - 1] != standard[op - 1])
            return 0;
    c.p = program;

    ELF_SRC_LINES& all = *s.rows;
    const I64 firstRow = all.count;
    const I64 firstPath = s.paths->count;
    auto undo = [&] {
        all.count = firstRow;
        for (I64 p = firstPath; p < s.paths->count; ++p)
            std::free(s.paths->items[p]);
        s.paths->count = firstPath;
    };
    // libdwarf starts the file register of a version 5 table at 0, not 1 (the producers name the primary
    // file both ways): numbered as libdwarf numbers it, the rows keep the same file numbers.
    const U64 firstFile = version >= 5 ? 0 : 1;
    U64 addr = 0, file = firstFile, line = 1, column = 0;
    bool stmt = defaultStmt;
    bool prologueEnd = false;   // holds for the next row only
    bool discriminator = false; // as prologueEnd
    bool open = false;          // rows since the last end of a sequence
    bool outOfMemory = false;
    auto emit = [&](bool end) {
        if (column > 0xFFFF || file > 0xFFFFFFFFull)
            return false; // libdwarf's column width is not ours to guess
        if (all.count == all.capacity && !_Reserve(all, 1)) {
            outOfMemory = true;
            return false;
        }
        U8 flags =
            ELF_SRC_LINE_HAS_ADDR | ELF_SRC_LINE_HAS_LINE | ELF_SRC_LINE_HAS_COLUMN | ELF_SRC_LINE_HAS_FILE_NUMBER;
        if (end)
            flags |= ELF_SRC_LINE_END_SEQUENCE;
        if (stmt)
            flags |= ELF_SRC_LINE_IS_STMT;
        if (prologueEnd)
            flags |= ELF_SRC_LINE_PROLOGUE_END;
        if (discriminator)
            flags |= ELF_SRC_LINE_DISCRIMINATOR;
        prologueEnd = discriminator = false;
        // The file number waits in the path index until the rows' files are known.
        all.items[all.count++] = {U32(addr), U32(line), U32(file), U32(column), flags};
        open = !end;
        return true;
    };
    bool sure = true;
    while (sure && c.ok && c.p < c.end) {
        const U8 op = *c.p++;
        if (op >= opcodeBase) {
            const U64 adjusted = op - opcodeBase;
            addr += (adjusted / lineRange) * minInst;
            line += U64(lineBase + I64(adjusted % lineRange));
            sure = emit(false);
            continue;
        }
        switch (op) {
        case 0: {
            const U64 len = c.Uleb();
            if (!c.ok || len == 0 || len > U64(c.end - c.p)) {
                sure = false;
                break;
            }
            const U8* next = c.p + len;
            const U8 sub = *c.p++;
            if (sub == 1) { // DW_LNE_end_sequence
                sure = emit(true);
                addr = 0, file = firstFile, line = 1, column = 0;
                stmt = defaultStmt;
            } else if (sub == 2 && (len - 1 == 4 || len - 1 == 8)) { // DW_LNE_set_address
                addr = c.Fixed(int(len - 1));
            } else if (sub == 4) { // DW_LNE_set_discriminator
                discriminator = c.Uleb() != 0;
            } else {
                sure = false; // file definitions and vendor operations
            }
            sure = sure && c.p == next;
            break;
        }
        case 1: // DW_LNS_copy
            sure = emit(false);
            break;
        case 2: addr += c.Uleb() * minInst; break;
        case 3: line += U64(c.Sleb()); break;
        case 4: file = c.Uleb(); break;
        case 5: column = c.Uleb(); break;
        case 6: stmt = !stmt; break;
        case 8: addr += ((255 - opcodeBase) / lineRange) * minInst; break;
        case 9: addr += c.Fixed(2); break;
        case 10: prologueEnd = true; break;
        case 7:  // basic block
        case 11: // epilogue begin
            break;
        default:
            for (U8 k = 0; k < lengths[op - 1] && c.ok; ++k)
                c.Uleb();
            break;
        }
    }
    if (!sure || !c.ok || open) {
        undo();
        return outOfMemory ? -1 : 0;
    }

    // Paths: each file number's once, in the order the rows first name them, as the row-by-row decode
    // composes them.
    std::vector<std::string> files;
    bool haveFiles = false;
    std::vector<std::pair<U32, U32>> pathOfFile;
    for (I64 i = firstRow; i < all.count; ++i) {
        ELF_SRC_LINE& row = all.items[i];
        const U32 fileNumber = row.PathIndex;
        if (!pathOfFile.empty() && pathOfFile.back().first == fileNumber) {
            row.PathIndex = pathOfFile.back().second;
            continue;
        }
        auto known =
            std::find_if(pathOfFile.begin(), pathOfFile.end(), [&](const auto& p) { return p.first == fileNumber; });
        if (known != pathOfFile.end()) {
            row.PathIndex = known->second;
            std::iter_swap(known, pathOfFile.end() - 1); // rows of one file come in runs
            continue;
        }
        if (!haveFiles) {
            haveFiles = true;
            char** names = nullptr;
            Dwarf_Signed count = 0;
            Dwarf_Error err = nullptr;
            // libdwarf composes the paths in static buffers: one worker at a time.
            std::lock_guard<std::mutex> lock(PathMutex);
            const int res = dwarf_srcfiles(unitDie, &names, &count, &err);
            if (res == DW_DLV_ERROR && err)
                dwarf_dealloc_error(nullptr, err);
            if (res != DW_DLV_OK) {
                undo();
                return 0;
            }
            bool copied = true;
            try {
                files.reserve(size_t(count));
                for (Dwarf_Signed k = 0; k < count; ++k)
                    files.emplace_back(names[k] ? names[k] : "");
            } catch (...) {
                copied = false;
            }
            for (Dwarf_Signed k = 0; k < count; ++k)
                dwarf_dealloc(s.dbg, names[k], DW_DLA_STRING);
            dwarf_dealloc(s.dbg, names, DW_DLA_LIST);
            if (!copied) {
                undo();
                return -1;
            }
        }
        // Version 5 numbers files from 0, older versions from 1; a number outside the list is left to
        // libdwarf, which reports it.
        const U64 index = version >= 5 ? U64(fileNumber) : U64(fileNumber) - 1;
        if (index >= files.size()) {
            undo();
            return 0;
        }
        const I64 added = _AddLineFile(s.paths, unitOffset, fileNumber, files[index].c_str());
        if (added < 0) {
            undo();
            return -1;
        }
        row.PathIndex = U32(added);
        pathOfFile.emplace_back(fileNumber, row.PathIndex);
    }
    ELF_LineUnitsInPlace.fetch_add(1, std::memory_order_relaxed);
    return 1;
}

// Decodes one unit's rows and releases libdwarf's line context: only the rows' values and the paths they
// name are read after the load.
int _DecodeLines(const LineSink& s, Dwarf_Die unitDie, U32 unitOffset)
{
    if (ELF_LineDecodeInPlace) {
        const int res = _DecodeLinesInPlace(s, unitDie, unitOffset);
        if (res != 0)
            return res > 0 ? 0 : -1;
    }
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
    if (!_Reserve(all, count))
        return -1;
    // The path of a row depends only on its file number within the unit: compose each once.
    std::vector<std::pair<U64, U32>> pathOfFile;
    for (Dwarf_Signed i = 0; i < count; ++i) {
        Dwarf_Line line = lines[i];
        ELF_SRC_LINE row = {0, 0, 0, 0, 0};
        Dwarf_Addr addr = 0;
        Dwarf_Unsigned n = 0;
        Dwarf_Bool end = false;
        U8 flags = 0;
        if (LINE_DW(s, dwarf_lineaddr, line, &addr) == DW_DLV_OK) {
            row.Addr = U32(addr);
            flags |= ELF_SRC_LINE_HAS_ADDR;
        }
        if (LINE_DW(s, dwarf_lineno, line, &n) == DW_DLV_OK) {
            row.Line = U32(n);
            flags |= ELF_SRC_LINE_HAS_LINE;
        }
        if (LINE_DW(s, dwarf_lineoff_b, line, &n) == DW_DLV_OK) {
            row.Column = U32(std::min<Dwarf_Unsigned>(n, ELF_SRC_LINE_MAX_COLUMN));
            flags |= ELF_SRC_LINE_HAS_COLUMN;
        }
        if (LINE_DW(s, dwarf_lineendsequence, line, &end) == DW_DLV_OK && end)
            flags |= ELF_SRC_LINE_END_SEQUENCE;
        Dwarf_Bool stmt = false;
        if (LINE_DW(s, dwarf_linebeginstatement, line, &stmt) == DW_DLV_OK && stmt)
            flags |= ELF_SRC_LINE_IS_STMT;
        Dwarf_Bool prologueEnd = false, epilogueBegin = false;
        Dwarf_Unsigned isa = 0, discriminator = 0;
        if (LINE_DW(s, dwarf_prologue_end_etc, line, &prologueEnd, &epilogueBegin, &isa, &discriminator) == DW_DLV_OK) {
            if (prologueEnd)
                flags |= ELF_SRC_LINE_PROLOGUE_END;
            if (discriminator != 0)
                flags |= ELF_SRC_LINE_DISCRIMINATOR;
        }
        const bool hasFileNo = LINE_DW(s, dwarf_line_srcfileno, line, &n) == DW_DLV_OK;
        if (hasFileNo)
            flags |= ELF_SRC_LINE_HAS_FILE_NUMBER;
        row.Flags = flags;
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
            I64 added = -1;
            {
                // libdwarf composes the path in static buffers: one worker at a time.
                std::lock_guard<std::mutex> lock(PathMutex);
                const int res = LINE_DW(s, dwarf_linesrc, line, &src);
                const bool composed = res == DW_DLV_OK && src;
                added = _AddLineFile(s.paths, unitOffset, hasFileNo ? n : 0, composed ? src : nullptr);
                if (composed)
                    dwarf_dealloc(s.dbg, src, DW_DLA_STRING);
            }
            if (added < 0)
                return -1;
            row.PathIndex = U32(added);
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
    LineSection section;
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
                u.result = _DecodeLines({w->dbg, &w->rows, &w->paths, &u.errors, w->section}, die, U32(u.offset));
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

ELF_SRC_LINES ELF_DetachSrcLines(ELF_CTX* ctx)
{
    if (!_IsSlotCtx(ctx))
        return {};
    const ELF_SRC_LINES rows = ctx->SrcLines;
    ctx->SrcLines = {};
    return rows;
}

int _LoadLineTable(ELF_CTX* ctx, Dwarf_Die unitDie)
{
    if (!_HasAttr(unitDie, DW_AT_stmt_list))
        return 0;
    // The program's instance frees only the strings it recorded (see _dwarf_elf_init).
    CDwarfAllocRecord record(true);
    return _DecodeLines({ctx->Dwarf, &ctx->SrcLines, &ctx->SrcLinePaths, nullptr, _LineSectionOf(ctx)}, unitDie,
                        U32(_DieOffset(unitDie)));
}

namespace {

// The rows are written once, front to back, tens of megabytes: huge pages where the system gives them on
// request, rather than a page fault every 4 KB. A block this large is a mapping of its own, which the advice
// covers whole (the pages around the block), so that realloc can still move it as one.
void _AdviseHugePages(void* block, size_t bytes)
{
    const uintptr_t Page = uintptr_t(sysconf(_SC_PAGESIZE));
    if (!block || bytes < (size_t(2) << 20))
        return;
    const uintptr_t from = reinterpret_cast<uintptr_t>(block) & ~(Page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + bytes + Page - 1) & ~(Page - 1);
    madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

// A worker for the units in [from, to), not started yet; null when it cannot be made. Instances are
// made before any worker runs: making one writes libdwarf's section-group tables.
ELF_LINE_WORKER* _NewWorker(ELF_CTX* ctx, Dwarf_Off from, Dwarf_Off to)
{
    auto* w = new (std::nothrow) ELF_LINE_WORKER;
    if (!w)
        return nullptr;
    w->from = from;
    w->to = to;
    w->section = _LineSectionOf(ctx);
    _ListInit(&w->paths, 4, nullptr);
    // Every row takes at least one byte of a line program: room for that many is taken at once, so the
    // rows are never copied as they grow (only the pages written are backed; the rest is given back at
    // the end).
    const int section = _FindSection(ctx, ".debug_line");
    if (section >= 0 && _SectionInFile(ctx, section)) {
        const I64 capacity = std::max<I64>(_GetSectionSize(ctx, section), 1024);
        w->rows.items = static_cast<ELF_SRC_LINE*>(std::malloc(size_t(capacity) * sizeof(ELF_SRC_LINE)));
        w->rows.capacity = w->rows.items ? capacity : 0;
        _AdviseHugePages(w->rows.items, size_t(w->rows.capacity) * sizeof(ELF_SRC_LINE));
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
