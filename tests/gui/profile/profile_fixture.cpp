/*
 * Loads a firmware ELF into the symbol model with the core plugin, and runs the ARM binutils on an
 * ELF to get a second view of its code. OpenProgram and CloseProgram bracket the global state of
 * device, plugin, symbols and profile. The tool functions keep no state: they build a command
 * line, pass it to RunTool and parse the captured text.
 */
#include "profile_fixture.h"

#include "device/coremodule.h"
#include "device/coreplugin.h"
#include "device/disasm.h"
#include "device/plugincore.h"
#include "device/symmodel_core.h"
#include "gui/profile/cpstats.h"
#include "symbols/symmodel.h"

#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>

namespace proftest {

namespace {
constexpr U32 kCortexM3 = 0x030000FF;
}

std::string FirmwarePath(const char* name) { return std::string(TAVRIN_FIRMWARE_DIR) + "/" + name; }

std::string RunTool(const std::string& command)
{
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    char buf[4096];
    // A failed popen leaves p null and the result empty; fread may return short blocks, so n
    // counts what is appended.
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p.get())) > 0;)
        out.append(buf, n);
    return out;
}

bool OpenProgram(const std::string& elf, std::string* error)
{
    DeviceCore_Install(nullptr);
    CORE_SetAskForPlugin(false);
    if (CORE_InitForCore(kCortexM3) < 0) {
        *error = "the ARM plugin did not initialise";
        return false;
    }
    if (ELFAPI_Init(QString::fromStdString(elf)) != 0) {
        *error = "cannot open " + elf;
        return false;
    }
    Core::AnalyzeProgram();
    Disasm::ClearCaches();
    CPStats::Init();
    return true;
}

void CloseProgram()
{
    // Undoes OpenProgram: profile data and caches go before the symbols, and the device core goes
    // last.
    CPStats::Reset();
    Disasm::ClearCaches();
    ELFAPI_Deinit();
    Core::Deinit();
    DeviceCore_Uninstall();
}

std::map<std::string, NM_SYM> NmFunctions(const std::string& elf)
{
    std::map<std::string, NM_SYM> out;
    std::istringstream in(RunTool(std::string(TAVRIN_ARM_NM) + " -S " + elf));
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string addr, size, type, name;
        // A symbol without a size has one field fewer, so reading the name fails and it is
        // skipped.
        if (!(ls >> addr >> size >> type >> name) || (type != "T" && type != "t"))
            continue;
        // Clearing bit 0 turns a Thumb address such as 0x101 into 0x100.
        out[name] = {U32(std::stoul(addr, nullptr, 16)) & ~1u, U32(std::stoul(size, nullptr, 16))};
    }
    return out;
}

std::vector<OBJDUMP_INST> ObjdumpInsts(const std::string& elf)
{
    std::vector<OBJDUMP_INST> out;
    std::istringstream in(RunTool(std::string(TAVRIN_ARM_OBJDUMP) + " -d --no-show-raw-insn " + elf));
    // Label lines lack the colon right after the address, and directives such as .word start with
    // a dot; neither matches.
    static const std::regex re(R"(^\s*([0-9a-f]+):\s+([a-z][a-z0-9.]*)\s*(.*)$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, re))
            continue;
        OBJDUMP_INST i;
        i.Addr = U32(std::stoul(m[1].str(), nullptr, 16));
        i.Mnemonic = m[2].str();
        // "ldr.w" becomes "ldr".
        const size_t dot = i.Mnemonic.find('.');
        if (dot != std::string::npos)
            i.Mnemonic.resize(dot);
        i.Text = m[3].str();
        out.push_back(i);
    }
    return out;
}

std::map<U32, U32> Addr2Line(const std::string& elf, const std::vector<U32>& addrs)
{
    std::map<U32, U32> out;
    // Given no addresses, addr2line would read them from standard input.
    if (addrs.empty())
        return out;
    std::string cmd = std::string(TAVRIN_ARM_ADDR2LINE) + " -e " + elf;
    for (U32 a : addrs) {
        char buf[16];
        std::snprintf(buf, sizeof buf, " 0x%x", a);
        cmd += buf;
    }
    std::istringstream in(RunTool(cmd));
    size_t i = 0;
    for (std::string line; i < addrs.size() && std::getline(in, line); ++i) {
        const size_t colon = line.rfind(':');
        out[addrs[i]] = colon == std::string::npos ? 0 : U32(std::strtoul(line.c_str() + colon + 1, nullptr, 10));
    }
    return out;
}

} // namespace proftest
