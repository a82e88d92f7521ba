// Shared pieces of the core plugin tests: a console sink that keeps what the log shows, steering of the
// stand-in plugins, and a program double for the core module.
#pragma once

#include <gtest/gtest.h>

#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "foundation/hostif.h"

#include <QStringList>

#include <cstring>
#include <dlfcn.h>
#include <map>
#include <string>
#include <vector>

namespace coretest {

// Both entry points append to the same list in call order and drop the colour and the number. Has
// compares whole lines, case included, so a part of a line is not found.
class CConsole : public IConsoleSink
{
public:
    QStringList lines;
    void Post(const QString& text, const QColor&, int) override { lines << text; }
    void Print(const QString& text, const QColor&, int) override { lines << text; }
    bool Has(const QString& text) const { return lines.contains(text); }
};

// The log shows a message with its first letter raised.
inline QString Shown(const char* text)
{
    QString s = QString::fromLatin1(text);
    // Guards the access to the first character, which an empty text does not have.
    if (!s.isEmpty())
        s[0] = s[0].toUpper();
    return s;
}

// Holds a stand-in plugin open so that its steering functions reach the instance the loader binds.
class CPluginHandle
{
public:
    explicit CPluginHandle(const char* path)
        : m_Path(path)
    {
        // Loading a library that is already loaded yields the same instance with a raised
        // reference count, which is why steering here affects the loader's copy. RTLD_LOCAL keeps
        // equal TESTPLUGIN names of several plugins apart.
        m_Handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    }
    ~CPluginHandle()
    {
        if (m_Handle)
            dlclose(m_Handle);
    }
    bool ok() const { return m_Handle != nullptr; }
    const char* path() const { return m_Path; }
    template <class F>
    F fn(const char* name)
    {
        // F must be the exact function pointer type of the export, since the cast checks nothing.
        // The steering methods call the result directly, so test ok() first.
        return reinterpret_cast<F>(dlsym(m_Handle, name));
    }
    void Reset() { fn<void (*)()>("TESTPLUGIN_Reset")(); }
    void SetResults(int getApi, int setApi, int init, int reconfig)
    {
        fn<void (*)(int, int, int, int)>("TESTPLUGIN_SetResults")(getApi, setApi, init, reconfig);
    }
    CORE_STATIC_INFO DefaultInfo()
    {
        CORE_STATIC_INFO i;
        fn<void (*)(CORE_STATIC_INFO*)>("TESTPLUGIN_GetStaticInfoDefault")(&i);
        return i;
    }
    void SetInfo(const CORE_STATIC_INFO& i) { fn<void (*)(const CORE_STATIC_INFO*)>("TESTPLUGIN_SetStaticInfo")(&i); }
    void SetBigEndian(bool on) { fn<void (*)(int)>("TESTPLUGIN_SetBigEndian")(on ? 1 : 0); }
    int NumInits() { return fn<int (*)()>("TESTPLUGIN_NumInits")(); }
    int NumReconfigs() { return fn<int (*)()>("TESTPLUGIN_NumReconfigs")(); }
    // Returns a copy, so a later init of the plugin does not alter what the test holds.
    CORE_PLUGIN_INIT LastInit() { return *fn<const CORE_PLUGIN_INIT* (*)()>("TESTPLUGIN_LastInit")(); }

private:
    // Only the pointer is kept; the caller's string must outlive this object.
    const char* m_Path;
    void* m_Handle = nullptr;
};

inline CORE_PLUGIN_INIT MakeInit(const char* path, U32 coreId = 0x0E0000FF)
{
    CORE_PLUGIN_INIT init;
    // The zero fill also terminates the path: strncpy copies at most one byte less than the array
    // holds, and a longer path is cut.
    memset(&init, 0, sizeof(init));
    init.CoreId = coreId;
    strncpy(init.sPluginPath, path, sizeof(init.sPluginPath) - 1);
    return init;
}

// A program double: symbols, sections and segments as a test lays them out.
class CFakeProgram : public ICoreProgram
{
public:
    std::vector<CORE_PROG_SYM> syms;
    std::vector<std::string> names; // storage of the symbol names
    std::vector<CORE_PROG_SECTION> sections;
    struct SEG
    {
        U64 addr;
        std::vector<U8> bytes;
    };
    std::vector<SEG> segments;
    U64 symEnd = 0;
    U8 header[52] = {};
    std::map<U64, I64> relocs;

    // Symbols point into these strings, and growing the vector would move them and leave the
    // pointers dangling. Keep to 256 symbols per program.
    CFakeProgram() { names.reserve(256); }
    U32 AddSym(const char* name, U64 value, U64 size, U8 type, U8 bind, U16 shndx)
    {
        names.emplace_back(name);
        CORE_PROG_SYM s;
        s.Name = names.back().c_str();
        s.Value = value;
        s.Size = size;
        s.Type = type;
        s.Bind = bind;
        s.Shndx = shndx;
        syms.push_back(s);
        // The index is the one GetSym takes and the Find functions return.
        return static_cast<U32>(syms.size() - 1);
    }
    U32 NumSyms() override { return static_cast<U32>(syms.size()); }
    bool GetSym(U32 i, CORE_PROG_SYM* s) override
    {
        if (i >= syms.size())
            return false;
        *s = syms[i];
        return true;
    }
    U32 NumSections() override { return static_cast<U32>(sections.size()); }
    bool GetSection(U32 i, CORE_PROG_SECTION* s) override
    {
        if (i >= sections.size())
            return false;
        *s = sections[i];
        return true;
    }
    U32 NumSegments() override { return static_cast<U32>(segments.size()); }
    bool GetSegment(U32 i, CORE_PROG_SEGMENT* s) override
    {
        if (i >= segments.size())
            return false;
        s->VAddr = segments[i].addr;
        s->FileSize = static_cast<U32>(segments[i].bytes.size());
        // Points into the segment's own vector, so it is valid only until the segments or their
        // bytes are changed.
        s->FileData = segments[i].bytes.data();
        return true;
    }
    U64 SymExtentEnd() override { return symEnd; }
    const U8* Header() override { return header; }
    const U8* GetImageDataRelocated(U64 addr, U32 size) override
    {
        for (auto& s : segments)
            if (addr >= s.addr && addr + size <= s.addr + s.bytes.size())
                return s.bytes.data() + (addr - s.addr);
        return nullptr;
    }
    I64 FindFuncSymIndexByAddr(U64 addr) override
    {
        for (size_t i = 0; i < syms.size(); i++)
            if (syms[i].Type == 2 && addr >= syms[i].Value && addr < syms[i].Value + syms[i].Size)
                return static_cast<I64>(i);
        return -1;
    }
    I64 FindSymAtAddr(U64 addr, bool same, int type) override
    {
        I64 best = -1;
        for (size_t i = 0; i < syms.size(); i++) {
            // Symbol sizes are ignored here. With symbols at 0x100 and 0x120, address 0x130 finds
            // the second, or -1 when same is set.
            if (syms[i].Type != type || syms[i].Value > addr || (same && syms[i].Value != addr))
                continue;
            // The strict comparison keeps the first added among symbols of equal value.
            if (best < 0 || syms[i].Value > syms[best].Value)
                best = static_cast<I64>(i);
        }
        return best;
    }
    I64 GetRelocSymAtAddr(U64 addr) override
    {
        auto it = relocs.find(addr);
        // -1 tells a missing relocation from symbol index 0.
        return it == relocs.end() ? -1 : it->second;
    }
};

} // namespace coretest
