#pragma once
// A program of the test firmware (the demo unless named) opened as the main window opens it: the ARM core
// support plugin loaded, the program in the symbol model and analysed; everything released when the object
// goes.
#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/disasm.h"
#include "device/plugincore.h"
#include "symbols/symattr.h"
#include "symbols/symfuncs.h"
#include "symbols/symmodel.h"
#include "symbols/symsearch.h"

#include <gtest/gtest.h>

namespace disasmtest {

class CDemoProgram
{
public:
    // Fails the test when the plugin or the program does not load.
    void Open(const char* program = "demo.elf")
    {
        DeviceCore_Install(nullptr);
        CORE_SetAskForPlugin(false);
        ASSERT_GE(CORE_InitForCore(0x030000FF), 0) << "the ARM core support plugin did not load";
        ASSERT_EQ(ELFAPI_Init(QStringLiteral(TAVRIN_FIRMWARE_DIR "/") + QLatin1String(program)), 0) << program;
        Core::AnalyzeProgram();
        Disasm::ClearCaches();
    }
    ~CDemoProgram()
    {
        Disasm::ClearCaches();
        ELFAPI_Deinit();
        Core::Deinit();
        DeviceCore_Uninstall();
    }
    // The first instruction of a function; 0 when the program has none of the name.
    static U32 FuncAddr(const char* name)
    {
        for (ELF_SYM_HANDLE h : ELFAPI_GetFuncs())
            if (ELFAPI_GetSymName(h) == QLatin1String(name))
                return U32(ELFAPI_GetAddrRange(h).Addr) & ~1u;
        return 0;
    }
};

} // namespace disasmtest
