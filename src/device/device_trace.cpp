// Streaming instruction trace (addresses, time stamps, execution statistics) and SWO capture.
#include "device/device.h"

#include "device/deviceevents.h"
#include "device/vantleapi.h"
#include "foundation/printf.h"
#include "foundation/sysvars.h"

#include <cstdlib>
#include <cstring>

using VantleApi::VL;

namespace {

// Whether the last sample adjustment sent had the default timings (none sent yet counts as default).
bool g_LastAdjustDefault = true;

// The statistics read buffer: grows to the largest request, never shrinks (device thread only).
U64* g_StatsBuffer = nullptr;
// Capacity of g_StatsBuffer in U64 items, not bytes. It changes only after a successful realloc,
// so it always matches the block held.
U64 g_StatsItems = 0;

U32 SysVarU32(int index) { return static_cast<U32>(SysVars::GetValueByIndex(index)); }

} // namespace

// ---- trace source ----

int CDevice::_GetTraceSource() const { return static_cast<int>(SysVars::GetValueByIndex(VAR_TRACE_SOURCE)); }

// Every source other than pins and buffer maps to the SWO capability, so the result can index
// m_Caps without a range check.
int CDevice::_GetTraceSourceCapIndex(int source)
{
    switch (source) {
    case TRACE_SOURCE_PINS: return HWCAP_TRACE_PINS;
    case TRACE_SOURCE_BUFFER: return HWCAP_TRACE_BUFFER;
    default: return HWCAP_TRACE_SWO;
    }
}

// Unlike the capability index, an unknown source is not treated as SWO here: it yields an empty
// text, never a null pointer.
const char* CDevice::_GetTraceSourceErrorText(int source)
{
    switch (source) {
    case TRACE_SOURCE_PINS: return "hardware does not support tracing via trace pins";
    case TRACE_SOURCE_BUFFER: return "hardware does not support tracing via trace buffer";
    case TRACE_SOURCE_SWO: return "hardware does not support tracing via SWO";
    default: return "";
    }
}

// Compares only the delays of the data lines in use: width 1 looks at delay 0, width 2 at delays 0
// and 1, and any other width at all four. A changed delay on an unused line therefore does not
// count.
bool CDevice::_AreTraceTimingsDefault() const
{
    const U32 width = SysVarU32(VAR_TRACE_PORT_WIDTH);
    if (SysVarU32(VAR_TRACE_PORT_DELAY_0) != 2000)
        return false;
    if (width == 2)
        return SysVarU32(VAR_TRACE_PORT_DELAY_1) == 2000;
    if (width != 1)
        return SysVarU32(VAR_TRACE_PORT_DELAY_1) == 2000 && SysVarU32(VAR_TRACE_PORT_DELAY_2) == 2000 &&
               SysVarU32(VAR_TRACE_PORT_DELAY_3) == 2000;
    return true;
}

// Returns a per-thread buffer that the next call on the same thread overwrites, so the text must
// be used or copied before then. With width 4, delays of 2000 on all lines give "TD = 2000", while
// 0, 100, 0, 100 give "TD0 = 0 TD1 = 100 TD2 = 0 TD3 = 100" after the command name.
const char* CDevice::BuildTraceSampleAdjustCmd(const U32 delays[4])
{
    thread_local char text[256];
    const int width = static_cast<int>(SysVars::GetValueByIndex(VAR_TRACE_PORT_WIDTH));
    // The delays array has four entries, so a wider port must not raise the loop bound. With a
    // width of 1 or less there is nothing to compare, "equal" stays true and the single-value form
    // is used.
    const int pins = std::min(width, 4);
    bool equal = true;
    for (int i = 1; i < pins; ++i)
        equal = equal && delays[i] == delays[0];
    // Delays are signed picoseconds.
    PRINTF_SNPrintf(text, sizeof text, "%s ", GetVantleCmdName(3));
    if (width <= 0 || equal) {
        const size_t n = std::strlen(text);
        PRINTF_SNPrintf(text + n, static_cast<I32>(sizeof text - n), "TD = %d", static_cast<I32>(delays[0]));
        return text;
    }
    for (int i = 0; i < pins; ++i) {
        // Each pass appends at the current end of the text and hands over only the space left,
        // which keeps the writes inside the buffer.
        const size_t n = std::strlen(text);
        PRINTF_SNPrintf(text + n, static_cast<I32>(sizeof text - n), "TD%d = %d%s", i, static_cast<I32>(delays[i]),
                        i < 3 ? " " : "");
    }
    return text;
}

// ---- instruction trace ----

int CDevice::EnableSimpleInstTrace()
{
    // Set before the job is scheduled, because StartSimpleInstTrace refuses to run while the flag
    // is clear. Without a connection only the wish is recorded and 0 is still returned.
    m_TraceEnabled.store(true);
    if (m_Connected.load() && !m_TraceStarted.load()) {
        DEVICE_JOB job = {};
        job.Type = JT_START_SIMPLE_TRACE;
        ScheduleJob(&job);
    }
    return 0;
}

int CDevice::DisableSimpleInstTrace()
{
    if (!m_TraceEnabled.load()) {
        LogDebugMsg("DisableSimpleInstTrace: simple instruction trace already disabled");
        return -1;
    }
    // Cleared before the stop is requested, so that a start attempted from now on is refused.
    // StopSimpleInstTrace does not look at this flag, so clearing it does not block the stop.
    m_TraceEnabled.store(false);
    if (m_Connected.load())
        StopSimpleInstTraceAsync();
    return 0;
}

// Sends port width, sample delays, source and time stamp setting, in that order, before the trace
// starts. Results of the commands do not reach the caller: the return value is 0 even if one of
// them fails.
int CDevice::ApplySimpleInstTraceConfig()
{
    char text[128];
    PRINTF_SNPrintf(text, sizeof text, "%s=%d", GetVantleCmdName(4),
                    static_cast<int>(SysVars::GetValueByIndex(VAR_TRACE_PORT_WIDTH)));
    VL.VANTLE_STRACE_Config(text);
    char answer[128];
    const bool timingsDefault = _AreTraceTimingsDefault();
    // Default delays are sent only to undo others sent earlier. Going from 2000 to 2500 sends the
    // command and clears the flag; going back to 2000 sends it once more and sets the flag;
    // further starts with 2000 send nothing.
    if (!g_LastAdjustDefault || !timingsDefault) {
        const U32 delays[4] = {SysVarU32(VAR_TRACE_PORT_DELAY_0), SysVarU32(VAR_TRACE_PORT_DELAY_1),
                               SysVarU32(VAR_TRACE_PORT_DELAY_2), SysVarU32(VAR_TRACE_PORT_DELAY_3)};
        ExecVantleCmd(BuildTraceSampleAdjustCmd(delays), sizeof answer, answer, 1);
        g_LastAdjustDefault = timingsDefault;
    }
    const bool pins = _GetTraceSource() == TRACE_SOURCE_PINS;
    // m_TraceSourceSent remembers the setting last accepted: 1 for pins, 0 for any other source. A
    // failed command stores -1, which matches neither, so the next call sends it again.
    if (m_TraceSourceSent.load() != (pins ? 1 : 0)) {
        PRINTF_SNPrintf(text, sizeof text, "%s=%d", GetVantleCmdName(6), pins ? 1 : 0);
        m_TraceSourceSent.store(ExecVantleCmd(text, sizeof answer, answer, 1) == 0 ? (pins ? 1 : 0) : -1);
    }
    // Time stamps are requested only for tracing via pins; with another source the setting is sent
    // as 0 whatever the user variable says.
    const bool stamps = SysVars::GetValueByIndex(VAR_TRACE_TIMESTAMPS_ENABLED) != 0 && pins;
    PRINTF_SNPrintf(text, sizeof text, "%s=%d", GetVantleCmdName(5), stamps ? 1 : 0);
    ExecVantleCmd(text, sizeof answer, answer, 0);
    return 0;
}

// Returns 0 if the trace runs afterwards, including when it was already running; in that case the
// configuration is not sent again. Refusals give -1, and a failed library call gives its own
// negative result.
int CDevice::StartSimpleInstTrace()
{
    if (!m_Connected.load()) {
        SetErrorMsg(DEVICE_ERR_INST_TRACE, "not connected");
        return -1;
    }
    const int source = _GetTraceSource();
    if (!m_Caps[_GetTraceSourceCapIndex(source)].load()) {
        SetErrorMsg(DEVICE_ERR_INST_TRACE, _GetTraceSourceErrorText(source));
        return -1;
    }
    // An SWO source can pass the capability check above, but it has no instruction trace and is
    // turned away here.
    if (!m_TraceEnabled.load() || (source != TRACE_SOURCE_PINS && source != TRACE_SOURCE_BUFFER)) {
        SetErrorMsg(DEVICE_ERR_INST_TRACE, "instruction tracing disabled");
        return -1;
    }
    if (m_TraceStarted.load()) {
        LogDebugMsg("StartSimpleInstTrace: trace already started");
        return 0;
    }
    ApplySimpleInstTraceConfig();
    const int res = VL.VANTLE_STRACE_Start();
    if (res < 0) {
        // The stop comes first, to end whatever the failed start may have left behind; after that
        // the capability is withdrawn. m_TraceStarted was not set yet, so no flag needs resetting.
        VL.VANTLE_STRACE_Stop(0);
        OnStartSimpleInstTraceFailed();
        return res;
    }
    m_TraceStarted.store(true);
    // Stays set when the trace is stopped, which lets FlushSimpleInstTraceBuffer work on a trace
    // that ran earlier in the connection.
    m_TraceStartedSinceConnect.store(true);
    return 0;
}

// Treats a failed start as missing hardware support: it clears the capability of the current
// source and that of SWO, so later starts end at the capability check without calling the library.
// If the capability is already gone, nothing is posted a second time.
void CDevice::OnStartSimpleInstTraceFailed()
{
    const int source = _GetTraceSource();
    const int cap = _GetTraceSourceCapIndex(source);
    if (!m_Caps[cap].load())
        return;
    // Both values are stored before the events are posted, so a receiver that reads the
    // capabilities while handling an event finds them already updated.
    m_Caps[cap].store(0);
    m_Caps[HWCAP_TRACE_SWO].store(0);
    DeviceEventPosting().PostHWCapabilityChanged(static_cast<U32>(cap), 0);
    DeviceEventPosting().PostHWCapabilityChanged(HWCAP_TRACE_SWO, 0);
    SetErrorMsg(DEVICE_ERR_INST_TRACE, _GetTraceSourceErrorText(source));
}

int CDevice::StopSimpleInstTrace()
{
    if (!m_Connected.load()) {
        LogDebugMsg("StopSimpleInstTrace: not connected");
        return -1;
    }
    const int source = _GetTraceSource();
    if (!m_Caps[_GetTraceSourceCapIndex(source)].load()) {
        SetErrorMsg(DEVICE_ERR_INST_TRACE, _GetTraceSourceErrorText(source));
        return -1;
    }
    if (!m_TraceStarted.load()) {
        LogDebugMsg("StopSimpleInstTrace: instruction trace not started");
        return -1;
    }
    if (m_ConnectionLost.load())
        return -1;
    const bool streaming = source == TRACE_SOURCE_PINS || source == TRACE_SOURCE_BUFFER;
    const int res = VL.VANTLE_STRACE_Stop(streaming ? 0 : 1);
    // Cleared even if the library call failed; otherwise the next StartSimpleInstTrace would
    // report the trace as already started and do nothing.
    m_TraceStarted.store(false);
    return res < 0 ? res : 0;
}

// Empties the buffer and leaves the trace as it was found: a running trace is stopped and started,
// an idle one is started and stopped. It needs a trace that was started at least once since
// connecting.
int CDevice::FlushSimpleInstTraceBuffer()
{
    if (!m_Connected.load())
        return -1;
    const int source = _GetTraceSource();
    if (!m_Caps[_GetTraceSourceCapIndex(source)].load()) {
        SetErrorMsg(DEVICE_ERR_INST_TRACE, _GetTraceSourceErrorText(source));
        return -1;
    }
    if (source != TRACE_SOURCE_PINS && source != TRACE_SOURCE_BUFFER) {
        SetErrorMsg(DEVICE_ERR_INST_TRACE, "Instruction trace cannot be used while SWO trace is active");
        return -1;
    }
    if (!m_TraceStartedSinceConnect.load())
        return -1;
    // A restart empties the probe's trace buffer.
    const bool wasRunning = m_TraceStarted.load();
    // The stop clears m_TraceStarted. Without it the start below would return early with 0 and
    // nothing would be restarted.
    if (wasRunning)
        StopSimpleInstTrace();
    const int started = StartSimpleInstTrace();
    if (wasRunning)
        return started == 0 ? 0 : -1;
    // The result of the start needs no check here: if it failed, m_TraceStarted is still false and
    // the stop returns -1.
    return StopSimpleInstTrace() < 0 ? -1 : 0;
}

// Returns the number of addresses read, 0 if there were none, or -1 if the read was refused or
// failed. The target must be halted. Both timestamps and timestampCount may be null.
int CDevice::ReadSimpleInstTrace(U32 requested, U32* addresses, VANTLE_STRACE_TIMESTAMP_INFO* timestamps,
                                 int* timestampCount)
{
    if (requested == 0 || requested > DEVICE_TRACE_READ_ITEMS) {
        SetErrorMsg(DEVICE_ERR_INST_TRACE, "Invalid read size");
        return -1;
    }
    if (!m_Connected.load())
        return -1;
    const char* refusal = nullptr;
    const int source = _GetTraceSource();
    if (!m_TraceStarted.load()) {
        refusal = "ReadSimpleInstTrace: instruction trace not started";
    } else if (!m_Caps[_GetTraceSourceCapIndex(source)].load()) {
        SetErrorMsg(DEVICE_ERR_INST_TRACE, _GetTraceSourceErrorText(source));
        return -1;
    } else if (!m_TraceEnabled.load()) {
        refusal = "ReadSimpleInstTrace: instruction trace diasabled";
    } else if (!IsTargetHalted()) {
        refusal = "ReadSimpleInstTrace :target not halted";
    }
    if (refusal) {
        LogDebugMsg(refusal);
        return -1;
    }
    int localCount = 0;
    // A local stands in for a missing count, so the code below can write through the pointer
    // without testing it.
    int* stampCount = timestampCount ? timestampCount : &localCount;
    *stampCount = 0;
    const int answer = timestamps ? VL.VANTLE_STRACE_ReadEx(addresses, requested, timestamps, stampCount, 0)
                                  : VL.VANTLE_STRACE_Read(addresses, requested);
    // A failure counts as 0 samples at first, so the limits below also bring the time stamp count
    // down to 0 before the error is returned.
    U32 n = answer < 0 ? 0 : static_cast<U32>(answer);
    // The caller uses the result as a length, so it must not exceed the request: with 100
    // requested and 120 reported, 100 is returned.
    if (n > requested) {
        LogWarnMsg(PRINTF_Static("ReadSimpleInstTrace: invalid PC sample count. #samples requested: %u, #samples "
                                 "returned: %u",
                                 requested, n));
        n = requested;
    }
    if (*stampCount < 0)
        *stampCount = 0;
    // Keeps the time stamp count at or below the address count, so a caller walking both arrays
    // stays within the samples read.
    if (static_cast<U32>(*stampCount) > n) {
        LogWarnMsg(PRINTF_Static("ReadSimpleInstTrace: invalid timestamp sample count. #PC samples returned: %u, "
                                 "#timestamp samples returned: %u",
                                 n, static_cast<U32>(*stampCount)));
        *stampCount = static_cast<int>(n);
    }
    if (answer < 0) {
        SetErrorMsg(DEVICE_ERR_INST_TRACE, "VANTLE API call failed");
        return -1;
    }
    if (n == 0) {
        LogDebugMsg("ReadSimpleInstTrace: 0 instructions read");
        return 0;
    }
    return static_cast<int>(n);
}

// Job wrapper: Arg[0] is the item count, Par[0] the address buffer and Par[1] the optional time
// stamp buffer. Res receives the count, a short-read flag, the m_TraceReadSinceHalt flag and the
// time stamp count.
int CDevice::_RunReadSimpleTraceJob(DEVICE_JOB* job)
{
    const U32 requested = static_cast<U32>(job->Arg[0]);
    U64* r = job->Res;
    U32* addresses = nullptr;
    VANTLE_STRACE_TIMESTAMP_INFO* stamps = nullptr;
    // Buffers smaller than the count asked for are not written: a read into them is refused.
    const U64 need = U64(requested) * sizeof(U32);
    // A ParSize of 0 sets no limit. Otherwise ParSize - 1 is compared: 100 addresses need 400
    // bytes, so 401 is the smallest value accepted.
    if (job->Par[0] && (!job->ParSize[0] || job->ParSize[0] - 1 >= need))
        addresses = static_cast<U32*>(job->Par[0]);
    // A time stamp buffer that is too small only drops the time stamps; the addresses are still
    // read. A rejected address buffer fails the whole job.
    if (job->Par[1] && (!job->ParSize[1] || job->ParSize[1] - 1 >= U64(requested) * sizeof *stamps))
        stamps = static_cast<VANTLE_STRACE_TIMESTAMP_INFO*>(job->Par[1]);
    int stampCount = 0;
    const int count = addresses ? ReadSimpleInstTrace(requested, addresses, stamps, &stampCount) : -1;
    r[0] = static_cast<U64>(static_cast<I64>(count));
    // Compared as unsigned, so a count of -1 becomes 0xFFFFFFFF and a failure is not flagged as a
    // short read. 60 of 100 items sets the flag.
    r[1] = static_cast<U32>(count) < requested ? 1 : 0;
    // Read and cleared in one atomic step, so just one job reports it, even if that job's read
    // failed.
    r[2] = m_TraceReadSinceHalt.exchange(false) ? 1 : 0;
    r[3] = static_cast<U64>(stampCount);
    return count == -1 ? -1 : 0;
}

// Takes rangeCount pairs of start and end address and fills two parallel arrays, returning the
// number of items written to each. Skipped ranges leave no gap, so the results of later ranges
// move up.
int CDevice::ReadSimpleTraceInstStats(U32 rangeCount, const U32* ranges, U32 maxItems, VANTLE_STRACE_INST_STAT* first,
                                      VANTLE_STRACE_INST_STAT* second, U64* lastFirst, U64* lastSecond)
{
    // Zeroed ahead of the checks, so the caller finds 0 after any refusal.
    if (lastFirst)
        *lastFirst = 0;
    if (lastSecond)
        *lastSecond = 0;
    if (!ranges || !first || !second)
        return -1;
    if (rangeCount == 0) {
        LogWarnMsg("ReadSimpleInstTraceInstStats: invalid request size");
        return -1;
    }
    if (!m_Connected.load()) {
        LogDebugMsg("ReadSimpleInstTraceInstStats: not connected");
        return -1;
    }
    if (!m_TraceStarted.load()) {
        LogDebugMsg("ReadSimpleInstTraceInstStats: instruction trace not started");
        return -1;
    }
    if (!m_Caps[HWCAP_STREAMING_TRACE].load()) {
        SetErrorMsg(DEVICE_ERR_TRACE_STATS, "hardware does not support streaming trace");
        return -1;
    }
    U32 written = 0;
    for (U32 i = 0; i < rangeCount; ++i) {
        const U32 start = ranges[2 * i], end = ranges[2 * i + 1];
        const U32 span = end - start;
        if (start == 0xFFFFFFFFu || span <= 1)
            continue;
        if (span >= DEVICE_STATS_RANGE_LIMIT) {
            LogWarnMsg(PRINTF_Static("LTRACE read request exceeds buffer size limit @ %x to %X", start, end));
            continue;
        }
        // One counter per two bytes, plus one closing item in each half. The range 0x100 to 0x110
        // has a span of 16, so n is 8 and 18 items are requested: 0 to 8 for the first half, 9 to
        // 17 for the second.
        U32 n = span / 2;
        const U64 items = 2 * U64(n) + 2;
        if (items > g_StatsItems) {
            // Not zero-filled: the library writes the items it answers.
            U64* grown = static_cast<U64*>(std::realloc(g_StatsBuffer, items * sizeof(U64)));
            // A failed realloc leaves the old block valid, so pointer and size stay untouched and
            // only this range is skipped.
            if (!grown) {
                LogWarnMsg(PRINTF_Static("ReadSimpleInstTraceInstStats: out of memory for %u items", n));
                continue;
            }
            g_StatsBuffer = grown;
            g_StatsItems = items;
        }
        const int answer =
            VL.VANTLE_STRACE_GetInstStats(g_StatsBuffer, start, static_cast<U32>(items),
                                          sizeof(VANTLE_STRACE_INST_STAT), VANTLE_STRACE_STAT_TYPE_FETCH_NOT_EXEC);
        if (answer < 1)
            continue;
        // Halves of answer / 2 items; an odd single item holds no counter.
        n = std::min<U32>(static_cast<U32>(std::max(answer / 2 - 1, 0)), n);
        // Here n excludes the closing item of each half. An answer of 10 gives n = 4, with closing
        // items at 4 and 9. Each answered range overwrites these outputs, so the last one remains.
        if (lastFirst)
            *lastFirst = g_StatsBuffer[n];
        if (lastSecond)
            *lastSecond = g_StatsBuffer[2 * U64(n) + 1];
        // The sum is formed in 64 bits so that it cannot wrap. The arrays must be larger than the
        // total: 8 counters need a maxItems of at least 9. On a refusal the items of earlier
        // ranges are kept and counted.
        if (U64(written) + n >= maxItems) {
            SetErrorMsg(DEVICE_ERR_TRACE_STATS, "request exceeds output buffer size");
            break;
        }
        // The size is counted in U64 while the destination advances by VANTLE_STRACE_INST_STAT, so
        // both types must have the same size. The second copy starts at n + 1 to step over the
        // closing item of the first half.
        std::memcpy(first + written, g_StatsBuffer, n * sizeof(U64));
        std::memcpy(second + written, g_StatsBuffer + n + 1, n * sizeof(U64));
        written += n;
    }
    return static_cast<int>(written);
}

// ---- SWO ----

int CDevice::StartSWOTrace(U32 coreSpeed, U32 swoSpeed, U32 portMask)
{
    const char* slotText = nullptr;
    if (!m_Connected.load())
        slotText = "not connected";
    else if (GetSettings().TargetIF != 1)
        slotText = "target interface not set to SWD";
    else if (!m_Caps[HWCAP_SWO].load())
        slotText = "SWO trace not supported";
    else if (m_TraceStarted.load())
        slotText = "SWO trace cannot be used in conjunction with instruction trace";
    if (slotText) {
        SetErrorMsg(DEVICE_ERR_SWO, slotText);
        return -1;
    }
    if (VL.VANTLEARM_SWO_DisableTarget(0xFFFFFFFFu) < 0) {
        LogWarnMsg("VANTLEARM_SWO_DisableTarget: Vantle API call failed");
        return -1;
    }
    // The same control command with which ReadSWOTrace removes bytes it has read, here without a
    // count. It runs before the target is enabled.
    if (VL.VANTLEARM_SWO_Control(2, nullptr) < 0)
        return -1;
    // A speed of 0 asks for the core speed the device already knows. If that is 0 as well, the
    // start is refused, since the SWO speed depends on it.
    if (coreSpeed == 0)
        coreSpeed = static_cast<U32>(m_CoreSpeed.load());
    if (coreSpeed == 0) {
        SetErrorMsg(DEVICE_ERR_SWO, "SWO trace cannot be started: invalid core frequency");
        return -1;
    }
    if (swoSpeed == 0) {
        U32 speeds[DEVICE_SWO_MAX_SPEEDS] = {};
        if (GetCompatibleSWOSpeeds(coreSpeed, DEVICE_SWO_MAX_SPEEDS, speeds) > 0)
            swoSpeed = speeds[0];
    }
    if (VL.VANTLEARM_SWO_EnableTarget(coreSpeed, swoSpeed, 0, portMask) < 0) {
        SetErrorMsg(DEVICE_ERR_SWO, "Vantle API call failed");
        return -1;
    }
    // Set only after the target was enabled, because ReadSWOTrace and StopSWOTrace rely on it.
    m_SWOStarted.store(true);
    return 0;
}

int CDevice::StopSWOTrace(U32 portMask)
{
    const char* slotText = nullptr;
    if (!m_Connected.load())
        slotText = "not connected";
    else if (m_ConnectionLost.load())
        slotText = "connection lost";
    else if (!m_Caps[HWCAP_SWO].load())
        slotText = "SWO trace not supported";
    else if (m_TraceStarted.load())
        slotText = "SWO trace cannot be used in conjunction with instruction trace";
    if (slotText) {
        SetErrorMsg(DEVICE_ERR_SWO, slotText);
        return -1;
    }
    // Stopping an idle SWO trace succeeds, unlike StopSimpleInstTrace, which returns -1 when
    // nothing runs.
    if (!m_SWOStarted.load()) {
        LogDebugMsg("StopSWOTrace: SWO trace not started");
        return 0;
    }
    // On failure m_SWOStarted stays set, so the stop can be tried again.
    if (VL.VANTLEARM_SWO_DisableTarget(portMask) < 0) {
        LogWarnMsg("VANTLEARM_SWO_DisableTarget: Vantle API call failed.");
        return -1;
    }
    m_SWOStarted.store(false);
    return 0;
}

int CDevice::ReadSWOTrace(U32 port, U32 size, U8* buffer)
{
    if (!buffer) {
        LogWarnMsg("ReadSWOTrace: invaid data buffer");
        return -1;
    }
    if (size == 0 || size > DEVICE_SWO_READ_SIZE) {
        LogWarnMsg("ReadSWOTrace: invalid read request size");
        return -1;
    }
    const char* slotText = nullptr;
    if (!m_Connected.load()) {
        LogDebugMsg("ReadSWOTrace: not connected.");
        return -1;
    }
    if (!m_Caps[HWCAP_SWO].load())
        slotText = "SWO trace not supported";
    else if (!m_SWOStarted.load()) {
        LogDebugMsg("ReadSWOTrace: SWO trace not started");
        return -1;
    } else if (m_TraceStarted.load())
        slotText = "SWO trace cannot be used in conjunction with instruction trace";
    if (slotText) {
        SetErrorMsg(DEVICE_ERR_SWO, slotText);
        return -1;
    }
    int n = VL.VANTLEARM_SWO_ReadStimulus(static_cast<int>(port), buffer, size);
    if (n < 0) // a failed read: nothing to remove from the probe's buffer
        return -1;
    if (n == 0) {
        LogDebugMsg("ReadSWOTrace: 0 bytes read");
        return 0;
    }
    // Reading does not remove the data; this call does, for exactly the n bytes received. Without
    // it the next read would deliver them again.
    VL.VANTLEARM_SWO_Control(2, &n);
    return n;
}

// Returns how many entries of speeds are usable, at most max, or -1; an empty result is also
// reported as -1, never as 0.
int CDevice::GetCompatibleSWOSpeeds(U32 coreSpeed, U32 max, U32* speeds)
{
    if (!speeds || max == 0) {
        LogWarnMsg("GetCompatibleSWOFreqs: invalid input buffer");
        return -1;
    }
    if (!m_Connected.load()) {
        LogDebugMsg("GetCompatibleSWOFreqs: not connected");
        return -1;
    }
    if (!m_Caps[HWCAP_SWO].load()) {
        LogDebugMsg("GetCompatibleSWOFreqs: SWO not supported");
        return -1;
    }
    if (coreSpeed == 0)
        coreSpeed = static_cast<U32>(m_CoreSpeed.load());
    if (coreSpeed != 0) {
        // The reported count may exceed the array, so it is limited: 12 found with room for 8
        // returns 8.
        const int count = VL.VANTLEARM_SWO_GetCompatibleSpeeds(coreSpeed, 0, speeds, max);
        if (count > 0)
            return static_cast<int>(std::min<U32>(static_cast<U32>(count), max));
    }
    LogWarnMsg("Could not find compatible SWO frequencies for CPU clock given.");
    return -1;
}
