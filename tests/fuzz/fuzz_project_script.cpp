// Any text given to the project script interpreter must parse or fail with an error; every function
// it defines must run to its end or to an error, with or without argument values. The step limit
// bounds loops that never end, which a real project may hold as well.
#include "script/vscript_interp.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

U8* g_arena = nullptr;

// Like the script API, a host function only reads a string argument that lies inside the arena.
int HostText(I64 value)
{
    const U64 start = U64(reinterpret_cast<uintptr_t>(g_arena));
    if (U64(value) < start || U64(value) - start >= SCR_ARENA_SIZE)
        return -1;
    const char* p = reinterpret_cast<const char*>(value);
    return int(strnlen(p, size_t(start + SCR_ARENA_SIZE - U64(value))));
}
int HostSum(I64 a, I64 b, I64 c, I64 d, I64 e, I64 f, I64 g) { return int(a + b + c + d + e + f + g); }
int HostNone() { return 1; }

template <class F>
SCR_HOST_FN Host(F f)
{
    return reinterpret_cast<SCR_HOST_FN>(reinterpret_cast<void (*)()>(f));
}

void OnError(SCR_CONTEXT* c)
{
    // The message must be a readable text of at most 199 characters.
    volatile size_t n = std::strlen(c->sError);
    (void)n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    static std::unique_ptr<U8[]> arena(new U8[SCR_ARENA_SIZE]);
    g_arena = arena.get();
    const std::string text(reinterpret_cast<const char*>(data), size);
    SCR_CONTEXT* c = SCR_Create(g_arena, SCR_ARENA_SIZE, text.c_str(), &OnError);
    if (!c)
        return 0;
    SCR_AddConstant(c, "K_ONE", 1);
    SCR_AddConstant(c, "K_ONES", 0xFFFFFFFF);
    SCR_RegisterApi(c, "__api__ int Util.Log (const char* sText);", Host(&HostText));
    SCR_RegisterApi(c,
                    "__api__ int Util.Sum (int a, int b, int c, unsigned int d, __int64 e, const char* f, "
                    "unsigned char g);",
                    Host(&HostSum));
    SCR_RegisterApi(c, "__api__ int Util.None (void);", Host(&HostNone));
    if (SCR_ParseProgram(c) != 0)
        return 0;
    std::vector<std::string> names;
    for (SCR_OBJECT* o = c->pFirstGlobal; o; o = o->pNext)
        if (o->Kind == SCR_KIND_FUNCTION && !(o->Flags & SCR_FLAG_HOST) && names.size() < 16)
            names.emplace_back(o->sName);
    const I64 values[3] = {-1, 0x7FFFFFFF, 3};
    for (const std::string& name : names) {
        SCR_SetStepLimit(c, 5000);
        I64 out = 0;
        SCR_CallWithArgs(c, name.c_str(), 3, values, &out);
        SCR_SetStepLimit(c, 5000);
        SCR_CallByName(c, name.c_str());
        c->ErrorFlag = 0;
        c->FatalError = 0;
        if (c->Nesting != 0 || c->CallDepth != 0 || c->pFirstLocal)
            __builtin_trap(); // a call must give back everything it took
    }
    return 0;
}
