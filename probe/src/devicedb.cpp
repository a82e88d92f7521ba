// Device table. One row per device:
//   name, manufacturer, core id, flash start, flash size, RAM start, RAM size, QEMU machine (or nullptr).
// Simulated devices come first; add real microcontrollers below them, grouped by manufacturer.
#include "devicedb.h"

#include <strings.h>

#include "vantle.h"

namespace vantle {

namespace {

// Unsigned 32-bit like the size fields they fill, so a product such as 8 * MB (8388608) fits. 4096
// * MB would wrap to 0.
constexpr uint32_t KB = 1024, MB = 1024 * 1024;

// A row's position is the index that DeviceAt takes and DeviceIndex returns, so a row inserted in
// the middle shifts the index of every row after it. Name and manufacturer must not be null:
// DeviceIndex compares the name of each row it visits and reads the manufacturer's first character
// wherever a QEMU machine is given. If two rows share a name, lookup by name finds just the
// earlier one. The strings are literals, so pointers into this table stay valid for the whole run.
const DeviceEntry kDevices[] = {
    // --- simulated devices (QEMU Cortex-M machines) ---
    {"QEMU-MPS2-AN385", "QEMU", VANTLE_CORE_CORTEX_M3, 0x00000000, 4 * MB, 0x20000000, 4 * MB, "mps2-an385"},
    {"QEMU-MPS2-AN386", "QEMU", VANTLE_CORE_CORTEX_M4, 0x00000000, 4 * MB, 0x20000000, 4 * MB, "mps2-an386"},
    {"QEMU-MPS2-AN500", "QEMU", VANTLE_CORE_CORTEX_M7, 0x00000000, 4 * MB, 0x20000000, 4 * MB, "mps2-an500"},
    {"QEMU-MPS2-AN505", "QEMU", VANTLE_CORE_CORTEX_M33, 0x10000000, 4 * MB, 0x38000000, 4 * MB, "mps2-an505"},
    {"QEMU-MPS2-AN511", "QEMU", VANTLE_CORE_CORTEX_M3, 0x00000000, 256 * KB, 0x20000000, 64 * KB, "mps2-an511"},
    {"QEMU-LM3S6965EVB", "QEMU", VANTLE_CORE_CORTEX_M3, 0x00000000, 256 * KB, 0x20000000, 64 * KB, "lm3s6965evb"},
    {"QEMU-LM3S811EVB", "QEMU", VANTLE_CORE_CORTEX_M3, 0x00000000, 64 * KB, 0x20000000, 8 * KB, "lm3s811evb"},
    {"QEMU-NETDUINO2", "QEMU", VANTLE_CORE_CORTEX_M3, 0x08000000, 1 * MB, 0x20000000, 128 * KB, "netduino2"},
    {"QEMU-NETDUINOPLUS2", "QEMU", VANTLE_CORE_CORTEX_M4, 0x08000000, 1 * MB, 0x20000000, 128 * KB, "netduinoplus2"},
    {"QEMU-STM32VLDISCOVERY", "QEMU", VANTLE_CORE_CORTEX_M3, 0x08000000, 128 * KB, 0x20000000, 8 * KB,
     "stm32vldiscovery"},
    {"QEMU-MICROBIT", "QEMU", VANTLE_CORE_CORTEX_M0, 0x00000000, 256 * KB, 0x20000000, 16 * KB, "microbit"},

    // --- microcontrollers for use with a GDB server ---
    // NXP
    {"MK66FN2M0XXX18", "NXP", VANTLE_CORE_CORTEX_M4, 0x00000000, 2 * MB, 0x1FFF0000, 256 * KB, nullptr},
    {"MK64FN1M0XXX12", "NXP", VANTLE_CORE_CORTEX_M4, 0x00000000, 1 * MB, 0x1FFF0000, 256 * KB, nullptr},
    {"MKL25Z128XXX4", "NXP", VANTLE_CORE_CORTEX_M0PLUS, 0x00000000, 128 * KB, 0x1FFFF000, 16 * KB, nullptr},
    {"LPC1768", "NXP", VANTLE_CORE_CORTEX_M3, 0x00000000, 512 * KB, 0x10000000, 32 * KB, nullptr},
    {"LPC55S69", "NXP", VANTLE_CORE_CORTEX_M33, 0x00000000, 640 * KB, 0x20000000, 320 * KB, nullptr},
    {"MIMXRT1062XXX6A", "NXP", VANTLE_CORE_CORTEX_M7, 0x60000000, 8 * MB, 0x20000000, 512 * KB, nullptr},
    // ST
    {"STM32F030R8", "ST", VANTLE_CORE_CORTEX_M0, 0x08000000, 64 * KB, 0x20000000, 8 * KB, nullptr},
    {"STM32F103C8", "ST", VANTLE_CORE_CORTEX_M3, 0x08000000, 64 * KB, 0x20000000, 20 * KB, nullptr},
    {"STM32F100RB", "ST", VANTLE_CORE_CORTEX_M3, 0x08000000, 128 * KB, 0x20000000, 8 * KB, nullptr},
    {"STM32F205RF", "ST", VANTLE_CORE_CORTEX_M3, 0x08000000, 768 * KB, 0x20000000, 128 * KB, nullptr},
    {"STM32F405RG", "ST", VANTLE_CORE_CORTEX_M4, 0x08000000, 1 * MB, 0x20000000, 128 * KB, nullptr},
    {"STM32F407VG", "ST", VANTLE_CORE_CORTEX_M4, 0x08000000, 1 * MB, 0x20000000, 128 * KB, nullptr},
    {"STM32F411RE", "ST", VANTLE_CORE_CORTEX_M4, 0x08000000, 512 * KB, 0x20000000, 128 * KB, nullptr},
    {"STM32F429ZI", "ST", VANTLE_CORE_CORTEX_M4, 0x08000000, 2 * MB, 0x20000000, 192 * KB, nullptr},
    {"STM32G071RB", "ST", VANTLE_CORE_CORTEX_M0PLUS, 0x08000000, 128 * KB, 0x20000000, 36 * KB, nullptr},
    {"STM32L476RG", "ST", VANTLE_CORE_CORTEX_M4, 0x08000000, 1 * MB, 0x20000000, 96 * KB, nullptr},
    {"STM32H743ZI", "ST", VANTLE_CORE_CORTEX_M7, 0x08000000, 2 * MB, 0x24000000, 512 * KB, nullptr},
    {"STM32L552ZE", "ST", VANTLE_CORE_CORTEX_M33, 0x08000000, 512 * KB, 0x20000000, 256 * KB, nullptr},
    // Nordic
    {"NRF51822_XXAA", "Nordic Semi", VANTLE_CORE_CORTEX_M0, 0x00000000, 256 * KB, 0x20000000, 16 * KB, nullptr},
    {"NRF52832_XXAA", "Nordic Semi", VANTLE_CORE_CORTEX_M4, 0x00000000, 512 * KB, 0x20000000, 64 * KB, nullptr},
    {"NRF52840_XXAA", "Nordic Semi", VANTLE_CORE_CORTEX_M4, 0x00000000, 1 * MB, 0x20000000, 256 * KB, nullptr},
    // Microchip
    {"ATSAMD21G18A", "Microchip", VANTLE_CORE_CORTEX_M0PLUS, 0x00000000, 256 * KB, 0x20000000, 32 * KB, nullptr},
    {"ATSAME54P20A", "Microchip", VANTLE_CORE_CORTEX_M4, 0x00000000, 1 * MB, 0x20000000, 256 * KB, nullptr},
    // Raspberry Pi
    {"RP2040", "Raspberry Pi", VANTLE_CORE_CORTEX_M0PLUS, 0x10000000, 2 * MB, 0x20000000, 264 * KB, nullptr},
    // Texas Instruments
    {"LM3S6965", "Texas Instruments", VANTLE_CORE_CORTEX_M3, 0x00000000, 256 * KB, 0x20000000, 64 * KB, nullptr},
    {"TM4C123GH6PM", "Texas Instruments", VANTLE_CORE_CORTEX_M4, 0x00000000, 256 * KB, 0x20000000, 32 * KB, nullptr},
    // Silicon Labs
    {"EFM32GG990F1024", "Silicon Labs", VANTLE_CORE_CORTEX_M3, 0x00000000, 1 * MB, 0x20000000, 128 * KB, nullptr},
};

// Pairs a core id with its display text, kept apart from the device rows because many devices
// share one core.
struct CoreNameEntry
{
    // Compared as a whole value, so two cores of one family need a row each.
    uint32_t core;
    const char* name;
};

// Each core id used in kDevices has a row here; a device with a new core needs one too, or
// CoreName returns null for it. Cortex-M23 and Cortex-M55 are named although no device row uses
// them.
const CoreNameEntry kCoreNames[] = {
    {VANTLE_CORE_CORTEX_M0, "Cortex-M0"},   {VANTLE_CORE_CORTEX_M0PLUS, "Cortex-M0+"},
    {VANTLE_CORE_CORTEX_M23, "Cortex-M23"}, {VANTLE_CORE_CORTEX_M3, "Cortex-M3"},
    {VANTLE_CORE_CORTEX_M4, "Cortex-M4"},   {VANTLE_CORE_CORTEX_M7, "Cortex-M7"},
    {VANTLE_CORE_CORTEX_M33, "Cortex-M33"}, {VANTLE_CORE_CORTEX_M55, "Cortex-M55"},
};

} // namespace

// Worked out from the array itself, so adding a row needs no count to be updated.
size_t DeviceCount() { return sizeof kDevices / sizeof kDevices[0]; }

// The index is unsigned, so the -1 that DeviceIndex gives for an unknown name turns into a huge
// value here and yields null instead of reading before the table.
const DeviceEntry* DeviceAt(size_t index) { return index < DeviceCount() ? &kDevices[index] : nullptr; }

// Searches in two passes, so a device name anywhere in the table wins over a QEMU machine name.
// For example "stm32f103c8" is found by the first pass, while "MICROBIT" matches no device name
// and is found by the second as QEMU-MICROBIT, index 10.
int DeviceIndex(const char* name)
{
    // Must come first, as strcasecmp may not be given a null pointer; an empty name counts as
    // unknown.
    if (!name || !*name)
        return -1;
    // Whole names are compared, so a prefix such as "STM32F4" finds nothing.
    for (size_t i = 0; i < DeviceCount(); ++i)
        if (::strcasecmp(kDevices[i].name, name) == 0)
            return static_cast<int>(i);
    // The null test has to precede strcasecmp, since rows for real microcontrollers carry no
    // machine. The manufacturer must also begin with 'Q', so a row from another manufacturer is
    // not found by machine name even if it is given one.
    for (size_t i = 0; i < DeviceCount(); ++i)
        if (kDevices[i].qemuMachine && kDevices[i].manufacturer[0] == 'Q' &&
            ::strcasecmp(kDevices[i].qemuMachine, name) == 0)
            return static_cast<int>(i);
    return -1;
}

// Looks for the exact id in kCoreNames. The result is a literal that the caller must not free, and
// it may be null, so test it before printing.
const char* CoreName(uint32_t core)
{
    for (auto& c : kCoreNames)
        if (c.core == core)
            return c.name;
    return nullptr;
}

} // namespace vantle
