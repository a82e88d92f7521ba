// Loads CorePluginARM.so by path as the debugger does and serves its host table from an ELF image. The
// probe library's register functions are stood in for by a register file the test sets (FakeProbe).
#pragma once

#include "core_plugin_api.h"
#include "elf_image.h"

#include <cstdint>
#include <map>
#include <string>

namespace cptest {

// Registers by probe index; `connected` decides whether the plugin may ask for names.
struct FakeProbe
{
    std::map<uint32_t, uint64_t> regs;
    std::map<std::string, int> names; // lower-case name -> index
    bool connected = false;
    static FakeProbe& Instance();
};

// Memory of the test target: the ELF image, overlaid by RAM contents the test sets.
struct TestMemory
{
    const ElfImage* image = nullptr;
    std::map<uint64_t, uint8_t> ram;
    static TestMemory& Instance();
};

class PluginHost
{
public:
    ~PluginHost();
    // Loads the plugin, exchanges the tables and runs Init with the core id.
    bool Load(uint32_t coreId, std::string& error, uint32_t fpu = 0);
    void Unload();
    const CORE_PLUGIN_API& Api() const { return api_; }
    void* Symbol(const char* name) const;

private:
    void* lib_ = nullptr;
    CORE_PLUGIN_API api_{};
};

const CORE_DEBUGGER_API& TestHostTable();

} // namespace cptest
