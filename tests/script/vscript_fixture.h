#pragma once
// An interpreter over its own arena with a few host functions and constants, for the language and
// interpreter tests. Errors reported through the callback are recorded with their line.
#include "script/vscript_interp.h"

#include <QByteArray>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace scrtest {

struct Recorded
{
    std::string LastError;
    int LastLine = 0;
    int Errors = 0;
    int Counter = 0;
    std::vector<std::string> Logged;
    std::vector<I64> Slots;
};

inline Recorded& Rec()
{
    static Recorded r;
    return r;
}

inline void OnError(SCR_CONTEXT* c)
{
    Rec().LastError = c->sError ? c->sError : "";
    Rec().LastLine = c->Line;
    ++Rec().Errors;
}

inline int HostAdd(I64 a, I64 b) { return int(a + b); }
inline int HostCount() { return ++Rec().Counter; }
inline int HostMinusOne() { return -1; }
inline int HostLog(I64 s)
{
    Rec().Logged.emplace_back(reinterpret_cast<const char*>(s));
    return 0;
}
inline int HostSeven(I64 a, I64 b, I64 c, I64 d, I64 e, I64 f, I64 g)
{
    Rec().Slots = {a, b, c, d, e, f, g};
    return 7;
}
inline int HostThrow() { throw std::runtime_error("host failure"); }

template <class F>
SCR_HOST_FN Host(F f)
{
    return reinterpret_cast<SCR_HOST_FN>(reinterpret_cast<void (*)()>(f));
}

class Interp
{
public:
    explicit Interp(size_t arenaSize = SCR_ARENA_SIZE)
        : m_size(arenaSize)
        , m_arena(new U8[arenaSize])
    {}

    // Creates the interpreter over the program and parses it; false when the parse failed.
    bool Load(const char* program)
    {
        Rec() = Recorded();
        m_text = QByteArray(program);
        c = SCR_Create(m_arena.get(), m_size, m_text.constData(), &OnError);
        if (!c)
            return false;
        SCR_AddConstant(c, "K_FIVE", 5);
        SCR_AddConstant(c, "K_ONES", 0xFFFFFFFF);
        SCR_RegisterApi(c, "__api__ int Test.Add (int a, int b);", Host(&HostAdd));
        SCR_RegisterApi(c, "__api__ int Test.Count (void);", Host(&HostCount));
        SCR_RegisterApi(c, "__api__ int Test.MinusOne ();", Host(&HostMinusOne));
        SCR_RegisterApi(c, "__api__ int Test.Log (const char* sText);", Host(&HostLog));
        SCR_RegisterApi(c,
                        "__api__ int Test.Seven (int a, unsigned int b, __int64 c, const char* d, int e, int f, "
                        "int g);",
                        Host(&HostSeven));
        SCR_RegisterApi(c, "__api__ int Test.Throw (void);", Host(&HostThrow));
        return SCR_ParseProgram(c) == 0;
    }

    // Calls a function with values; the result, or the text of the error that ended the call.
    I64 Call(const char* name, std::vector<I64> values = {}, int* pRc = nullptr)
    {
        I64 out = 0;
        const int rc = SCR_CallWithArgs(c, name, int(values.size()), values.data(), &out);
        if (pRc)
            *pRc = rc;
        return out;
    }

    SCR_CONTEXT* c = nullptr;

private:
    size_t m_size;
    std::unique_ptr<U8[]> m_arena;
    QByteArray m_text;
};

} // namespace scrtest
