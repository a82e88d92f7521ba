// Probe streams: the MBX channel, high-speed sampling and power trace, and the job bodies and wrappers of
// every stream job (instruction trace and SWO are in device_trace.cpp).
#include "device/device.h"

#include "device/vantleapi.h"
#include "foundation/diag.h"
#include "foundation/printf.h"
#include "foundation/scriptconst.h"
#include "foundation/sysvars.h"

#include <cstring>

using VantleApi::VL;

namespace {

// The bytes a job's parameter buffer holds: its size for an owned buffer (one byte more was allocated),
// unknown (all) for a borrowed one.
U64 ParamCapacity(const DEVICE_JOB* job, int index)
{
    // A missing buffer holds 0 bytes, so ParamFor then refuses each request of one byte or more. A
    // non-null pointer with ParSize 0 counts as borrowed: its length is unknown here and the
    // caller must guarantee it.
    if (!job->Par[index])
        return 0;
    // An owned buffer with ParSize 4097 gives 4096. The borrowed case gives the largest U64, which
    // passes each size comparison.
    return job->ParSize[index] ? job->ParSize[index] - 1 : ~U64(0);
}

// The parameter when it holds at least bytes, else null: a count that does not match its buffer is refused
// by the operation as a missing buffer instead of overrunning it.
template <class T>
T* ParamFor(const DEVICE_JOB* job, int index, U64 bytes)
{
    // Callers multiply counts in 64 bits before passing bytes. A 32-bit product could wrap to a
    // small number and let an oversized count through.
    return ParamCapacity(job, index) >= bytes ? static_cast<T*>(job->Par[index]) : nullptr;
}

// Frequency text of the power trace messages: kHz or MHz for whole multiples, else Hz; empty for a
// negative value.
const char* PowerFreqText(I64 hz, char* buffer, int size)
{
    // Ends the string first, so that a negative value returns valid empty text for the message.
    buffer[0] = 0;
    if (hz < 0)
        return buffer;
    if (hz == 0 || hz == 0xFFFF) // the speed texts name these "Automatic" and "Adaptive"
        PRINTF_SNPrintf(buffer, size, "%u Hz", static_cast<U32>(hz));
    else
        PRINTF_SNPrintf(buffer, size, "%s", ScriptConst::GetSpeedText(static_cast<int>(hz), true));
    return buffer;
}

// The braces clear the whole job first, so unused arguments are 0 and parameters not filled in
// later stay null, which ParamCapacity reads as an empty buffer. Buffers are attached by the
// wrappers afterwards.
DEVICE_JOB MakeStreamJob(int type, U64 a0 = 0, U64 a1 = 0, U64 a2 = 0, U64 a3 = 0)
{
    DEVICE_JOB job = {};
    job.Type = type;
    job.Arg[0] = a0;
    job.Arg[1] = a1;
    job.Arg[2] = a2;
    job.Arg[3] = a3;
    return job;
}

} // namespace

// ---- MBX channel ----

int CDevice::_ExecMBXCmd(const char* cmd)
{
    char answer[513];
    const int res = ExecVantleCmd(cmd, sizeof answer, answer, 1);
    // Failure takes both a nonzero result and an answer text. A nonzero result with an empty
    // answer passes as success.
    if (answer[0] && res != 0) {
        LogWarnMsg(PRINTF_Static("Vantle API call failed: %s", answer));
        return -1;
    }
    return 0;
}

int CDevice::InitMBXCtrlBlockAddr()
{
    const I32 addr = GetSettings().MBXCtrlBlockAddr;
    // -1 stands for no configured address: nothing is sent and this counts as success. Other
    // negative values are valid addresses in the upper half of the 32-bit space; the cast prints
    // -2147483648 as 0x80000000.
    if (addr == -1)
        return 0;
    char cmd[1024];
    PRINTF_SNPrintf(cmd, sizeof cmd, "%s 0x%x", GetVantleCmdName(0), static_cast<U32>(addr));
    return _ExecMBXCmd(cmd);
}

int CDevice::InitMBXSearchRanges()
{
    // A local copy, so the count and the ranges used in the loop come from the same settings even
    // if they change meanwhile.
    const DEVICE_SETTINGS s = GetSettings();
    // Clamps from both sides: a negative count becomes 0 and sends nothing, and a count above
    // DEVICE_MAX_MBX_RANGES would index past the range array.
    const int count = std::min<int>(std::max<I32>(s.Param17, 0), DEVICE_MAX_MBX_RANGES);
    if (count == 0)
        return 0;
    // The command is built whole range by whole range in a buffer of its own: a range that would be cut by
    // the command limit (1023 characters) is left out with all after it, never sent with a cut number.
    char cmd[1024] = "";
    size_t length = 0;
    int sent = 0;
    for (; sent < count; ++sent) {
        char term[64];
        // The first term carries the command name, later ones a leading comma. Each range is two
        // consecutive entries of MBXSearchRanges, so range 2 uses entries 4 and 5.
        if (sent == 0)
            PRINTF_SNPrintf(term, sizeof term, "%s 0x%X 0x%X", GetVantleCmdName(1), s.MBXSearchRanges[0],
                            s.MBXSearchRanges[1]);
        else
            PRINTF_SNPrintf(term, sizeof term, ", 0x%X 0x%X", s.MBXSearchRanges[2 * sent],
                            s.MBXSearchRanges[2 * sent + 1]);
        const size_t n = std::strlen(term);
        // The comparison keeps one byte for the terminator. With length 1010, a term of 13
        // characters fits (1023), while one of 14 gives 1024 and ends the loop.
        if (length + n >= sizeof cmd)
            break;
        // Copies the terminator too, so cmd is a complete string whenever the loop stops; the next
        // term overwrites that terminator.
        std::memcpy(cmd + length, term, n + 1);
        length += n;
    }
    if (sent < count)
        LogWarnMsg(PRINTF_Static("InitMBXSearchRanges: %d of %d search ranges left out: the command is limited to "
                                 "%d characters",
                                 count - sent, count, static_cast<int>(sizeof cmd - 1)));
    return _ExecMBXCmd(cmd);
}

// Sends the search ranges and the control block address before the start call, so that they are in
// place when the channel starts. Their results are not checked: a refused command leaves its
// warning in the log and the start goes on. m_MBXStarted is set after a successful start and opens
// ReadMBX, WriteMBX and StopMBX.
int CDevice::StartMBX()
{
    if (!m_Connected.load()) {
        LogDebugMsg("StartMBX: Not connected");
        return -1;
    }
    if (m_Caps[HWCAP_BMA].load() == 0) {
        LogDebugMsg("StartMBX: not supported");
        return -1;
    }
    InitMBXSearchRanges();
    InitMBXCtrlBlockAddr();
    LogDebugMsg("Starting MBX");
    if (VL.VANTLE_MBXERMINAL_Control(0, nullptr) != 0) {
        LogWarnMsg(PRINTF_Static("StartMBX: VANTLE API call failed: %s", ""));
        return -1;
    }
    m_MBXStarted.store(true);
    return 0;
}

// Stopping a channel that was not started is a success (0), unlike StopHSS and StopPowerTrace,
// which return -1 then. A missing connection is still an error.
int CDevice::StopMBX()
{
    if (!m_Connected.load()) {
        LogDebugMsg("StopMBX: Not connected");
        return -1;
    }
    if (!m_MBXStarted.load()) {
        LogDebugMsg("StopMBX: MBX not started");
        return 0;
    }
    LogDebugMsg("Stopping MBX");
    const int res = VL.VANTLE_MBXERMINAL_Control(1, nullptr);
    // Cleared before the result is looked at: after a failed stop the channel counts as stopped,
    // later reads and writes are refused, and the caller still gets 0.
    m_MBXStarted.store(false);
    if (res != 0)
        LogWarnMsg("StopMBX: VANTLE API call failed");
    return 0;
}

// Returns the number of bytes read, which may be 0 when nothing is waiting, or -1 for each refusal
// and failure. This lets the job tell an idle channel from an error, which ReadHSS and
// ReadPowerTrace do not do.
int CDevice::ReadMBX(U32 channel, U32 size, U8* buffer)
{
    if (!buffer) {
        LogWarnMsg("ReadMBX: invalid data buffer");
        return -1;
    }
    if (size == 0) {
        LogWarnMsg(PRINTF_Static("ReadMBX: invalid transfer size: %d bytes", size));
        return -1;
    }
    // The conditions are tested in order and the first that fails supplies the message, so one
    // refused read logs one line. These refusals go to the debug log, while bad arguments are
    // warnings.
    const char* refusal = nullptr;
    if (!SysVars::GetValueByIndex(VAR_MBX_ENABLED))
        refusal = "ReadMBX: not enabled";
    else if (!m_MBXStarted.load())
        refusal = "ReadMBX: not started";
    else if (!m_Connected.load())
        refusal = "ReadMBX: not connected";
    else if (!IsBMAAvailable())
        refusal = "ReadMBX: target does not support background memory access";
    if (refusal) {
        LogDebugMsg(refusal);
        return -1;
    }
    const int n = VL.VANTLE_MBXERMINAL_Read(channel, reinterpret_cast<char*>(buffer), size);
    if (n < 0) {
        LogWarnMsg("ReadMBX: VANTLE API call failed");
        return -1;
    }
    return n;
}

// Returns the number of bytes accepted, which may be less than size. Refusals and failures give 0,
// except missing background memory access, which gives -1. The write job compares the count with
// the requested size, so both values end as a failed job there.
int CDevice::WriteMBX(U32 channel, U32 size, const U8* data)
{
    if (!data) {
        LogWarnMsg("WriteMBX: invalid data buffer");
        return 0;
    }
    if (size == 0) {
        LogWarnMsg("WriteMBX: invalid transfer size");
        return 0;
    }
    const char* refusal = nullptr;
    if (!m_Connected.load())
        refusal = "WriteMBX: Not connected";
    else if (!SysVars::GetValueByIndex(VAR_MBX_ENABLED))
        refusal = "WriteMBX: not enabled";
    else if (!m_MBXStarted.load())
        refusal = "WriteMBX: not started";
    if (refusal) {
        LogDebugMsg(refusal);
        return 0;
    }
    if (!IsBMAAvailable()) {
        LogDebugMsg("WriteMBX: target does not support background memory access");
        return -1;
    }
    const int n = VL.VANTLE_MBXERMINAL_Write(channel, reinterpret_cast<const char*>(data), size);
    if (n < 0) {
        LogWarnMsg("WriteMBX: VANTLE API call failed");
        return 0;
    }
    return n;
}

// ---- high-speed sampling ----

int CDevice::StartHSS(U32 count, const U32* ranges, int period, int flags)
{
    // The upper bound protects the fixed array below, which has DEVICE_HSS_MAX_BLOCKS entries. A
    // null ranges pointer is also how a job whose buffer is too small for its count arrives here.
    if (!ranges || count == 0 || count > DEVICE_HSS_MAX_BLOCKS) {
        LogWarnMsg("StartHSS: invalid address range input");
        return -1;
    }
    if (!m_Connected.load()) {
        LogDebugMsg("StartHSS: not connected");
        return -1;
    }
    VANTLE_HSS_MEM_BLOCK_DESC blocks[DEVICE_HSS_MAX_BLOCKS];
    std::memset(blocks, 0, sizeof blocks);
    for (U32 i = 0; i < count; ++i) {
        blocks[i].Addr = ranges[2 * i];
        // Ranges are start and end pairs with the end excluded: 0x20000000 and 0x20000010 give a
        // block of 16 bytes.
        blocks[i].NumBytes = ranges[2 * i + 1] - ranges[2 * i];
    }
    LogDebugMsg("Starting HSS");
    const int res = VL.VANTLE_HSS_Start(blocks, static_cast<int>(count), period < 0 ? 0 : period, flags);
    // Success is exactly 0 here. Any other value, positive ones included, is reported as a failure
    // and leaves m_HSSStarted as it was.
    if (res == 0) {
        m_HSSStarted.store(true);
        return 0;
    }
    const char* reason = "Unspecified error";
    switch (res) {
    case -2: reason = "Failed to allocate memory for one or more buffers on the debug probe side"; break;
    case -3: reason = "Too many memory blocks specified"; break;
    case -4: reason = "Target hardware does not support high speed sampling"; break;
    default: break;
    }
    LogWarnMsg(PRINTF_Static("StartHSS: %s", reason));
    return -1;
}

int CDevice::StopHSS()
{
    if (!m_Connected.load()) {
        LogDebugMsg("StopHSS: Not connected");
        return -1;
    }
    if (!m_HSSStarted.load()) {
        LogDebugMsg("StopHSS: hss data capture not active");
        return -1;
    }
    LogDebugMsg("Stopping HSS");
    const int res = VL.VANTLE_HSS_Stop();
    // Cleared whatever the call returned, so after a failed stop ReadHSS refuses until StartHSS
    // succeeds again.
    m_HSSStarted.store(false);
    if (res < 0) {
        LogWarnMsg("StopHSS: VANTLE API call failed");
        return -1;
    }
    return 0;
}

// Each refusal and failure returns 0, the same as no data waiting, so the result is never
// negative. Callers cannot tell an error from an idle stream except by the log.
int CDevice::ReadHSS(U32 size, U8* buffer)
{
    if (!buffer) {
        LogWarnMsg("ReadHSS: invalid data buffer");
        return 0;
    }
    if (size == 0) {
        LogWarnMsg(PRINTF_Static("ReadHSS: invalid transfer size: %d bytes", size));
        return 0;
    }
    if (!m_HSSStarted.load()) {
        LogDebugMsg("ReadHSS: not started");
        return 0;
    }
    if (!m_Connected.load()) {
        LogDebugMsg("ReadHSS: not connected");
        return 0;
    }
    const int n = VL.VANTLE_HSS_Read(buffer, size);
    if (n < 0) {
        LogWarnMsg("ReadHSS: VANTLE API call failed");
        return 0;
    }
    return n;
}

// ---- power trace ----

bool CDevice::_ReadPowerCaps(VANTLE_POWERTRACE_CAPS* caps)
{
    std::memset(caps, 0, sizeof *caps);
    // The size has to be filled in after the clearing and before the call, since it tells the API
    // which layout the caller uses. The content of caps may be used when this returns true.
    caps->SizeOfStruct = sizeof *caps;
    return VL.VANTLE_POWERTRACE_Control(VANTLE_POWERTRACE_CMD_GET_CAPS, caps) >= 0;
}

bool CDevice::_ArePowerChannelsSupported(U32 mask)
{
    VANTLE_POWERTRACE_CAPS caps;
    if (!_ReadPowerCaps(&caps))
        return false;
    // Each requested bit must be offered: mask 0x5 against a channel mask of 0x1 leaves 0x1, which
    // differs from 0x5, so the request is refused. An empty mask passes.
    return (mask & caps.ChannelMask) == mask;
}

bool CDevice::_IsPowerTraceFineTime()
{
    VANTLE_POWERTRACE_CAPS caps;
    // When the capabilities cannot be read this is false, so StartPowerTrace falls back to the
    // coarser time base.
    return _ReadPowerCaps(&caps) && (caps.Flags & 2u);
}

// Returns the sampling frequency the probe selected, which can differ from the one requested, or a
// negative value. Setup must succeed before the start command is sent, and m_PowerStarted is set
// last, so ReadPowerTrace stays closed until sampling runs.
int CDevice::StartPowerTrace(U32 mask, U32 frequency, U32 third, U32 fourth)
{
    if (!m_Connected.load()) {
        LogDebugMsg("StartPowerTrace: not connected");
        return -1;
    }
    if (!_ArePowerChannelsSupported(mask)) {
        LogErrorMsg("StartPowerTrace: not all of the selected channels are supported.");
        return -1;
    }
    const bool fine = _IsPowerTraceFineTime();
    VANTLE_POWERTRACE_SETUP setup;
    std::memset(&setup, 0, sizeof setup);
    setup.SizeOfStruct = sizeof setup;
    setup.ChannelMask = mask;
    setup.SampleFreq = frequency;
    setup.RefSelect = third;
    setup.EnableCond = fourth;
    // The same bit value that _IsPowerTraceFineTime tests in the capabilities. It is requested
    // when the probe offers it.
    setup.Flags = fine ? 2u : 0u;
    const int used = VL.VANTLE_POWERTRACE_Control(VANTLE_POWERTRACE_CMD_SETUP, &setup);
    if (used < 0) {
        LogErrorMsg(PRINTF_Static("StartPowerTrace: configuration returned error code %d", used));
        return -1;
    }
    // A differing frequency is logged as an error but does not stop the start: the trace runs at
    // the selected frequency, and that is what the caller gets back.
    if (static_cast<U32>(used) != frequency) {
        char requested[32], selected[32], text[512];
        PowerFreqText(static_cast<I32>(frequency), requested, sizeof requested);
        PowerFreqText(used, selected, sizeof selected);
        LogErrorMsg(DIAG_GetTextWithHint(81, text, sizeof text, requested, selected));
    }
    // Taken from the same fine value as the setup flag, since the two must agree for sample times
    // to be read correctly. It is stored before the start command, so it is valid once samples can
    // arrive.
    m_PowerTimeBase.store(fine ? 1000000u : 1000u);
    LogDebugMsg("Starting Power Trace");
    const int res = VL.VANTLE_POWERTRACE_Control(VANTLE_POWERTRACE_CMD_START, nullptr);
    if (res < 0) {
        char text[512];
        LogErrorMsg(PRINTF_Static("StartPowerTrace: %s", DIAG_GetTextWithHint(82, text, sizeof text, res)));
        // Passes on the API's own negative code, where the earlier failures return -1. Callers
        // should test for a negative value rather than for -1.
        return res;
    }
    m_PowerStarted.store(true);
    return used;
}

int CDevice::StopPowerTrace()
{
    if (!m_Connected.load()) {
        LogDebugMsg("StopPowerTrace: Not connected");
        return -1;
    }
    if (!m_PowerStarted.load()) {
        LogDebugMsg("StopPowerTrace: power tracing not active");
        return -1;
    }
    LogDebugMsg("Stopping Power Trace");
    const int res = VL.VANTLE_POWERTRACE_Control(VANTLE_POWERTRACE_CMD_STOP, nullptr);
    // As with the other streams, the flag drops even when the stop call fails, so a second stop
    // reports that tracing is not active.
    m_PowerStarted.store(false);
    if (res < 0) {
        LogWarnMsg("StopPowerTrace: VANTLE API call failed");
        return -1;
    }
    return 0;
}

// Needs a connection but not a running trace: m_PowerStarted is not tested, and the flag is left
// unchanged.
int CDevice::FlushPowerTrace()
{
    if (!m_Connected.load()) {
        LogDebugMsg("FlushPowerTrace: Not connected");
        return -1;
    }
    LogDebugMsg("Flushing Vantle's power trace buffer");
    if (VL.VANTLE_POWERTRACE_Control(VANTLE_POWERTRACE_CMD_FLUSH, nullptr) < 0) {
        LogWarnMsg("FlushPowerTrace: VANTLE API call failed");
        return -1;
    }
    return 0;
}

// Counts in samples of 8 bytes, not in bytes, both for the request and for the result. Refusals
// and failures return 0, like an empty trace buffer.
int CDevice::ReadPowerTrace(U32 samples, U64* buffer)
{
    if (!buffer) {
        LogWarnMsg("ReadPowerTrace: invalid data buffer");
        return 0;
    }
    if (samples == 0) {
        LogWarnMsg(PRINTF_Static("ReadPowerTrace: invalid transfer size: %d samples", samples));
        return 0;
    }
    if (!m_PowerStarted.load()) {
        LogDebugMsg("ReadPowerTrace: not started");
        return 0;
    }
    if (!m_Connected.load()) {
        LogDebugMsg("ReadPowerTrace: not connected");
        return 0;
    }
    const int n = VL.VANTLE_POWERTRACE_Read(buffer, samples);
    if (n < 0) {
        LogWarnMsg("ReadPowerTrace: VANTLE API call failed");
        return 0;
    }
    return n;
}

// ---- the stream jobs ----

int CDevice::_RunStreamJob(DEVICE_JOB* job)
{
    U64* a = job->Arg;
    U64* r = job->Res;
    const U32 a0 = static_cast<U32>(a[0]), a1 = static_cast<U32>(a[1]);
    // For operations that return a count: any count, 0 included, becomes status 0, while the count
    // itself is kept in Res.
    auto failIfNegative = [](int res) { return res < 0 ? -1 : 0; };
    switch (job->Type) {
    case JT_ENABLE_SIMPLE_TRACE: return EnableSimpleInstTrace();
    case JT_DISABLE_SIMPLE_TRACE: return DisableSimpleInstTrace();
    case JT_START_SIMPLE_TRACE: {
        const int res = StartSimpleInstTrace();
        // Widened through I64 so that the sign survives: -1 is stored as all ones and reads back
        // as -1 from the 64-bit slot.
        r[0] = static_cast<U64>(static_cast<I64>(res));
        return res;
    }
    case JT_STOP_SIMPLE_TRACE: {
        const int res = StopSimpleInstTrace();
        r[0] = static_cast<U64>(static_cast<I64>(res));
        return res;
    }
    case JT_READ_SIMPLE_TRACE: return _RunReadSimpleTraceJob(job);
    case JT_READ_INST_STATS: {
        // The item limit never exceeds what the two output buffers hold.
        U64 maxItems = a1;
        for (int i = 1; i <= 2; ++i)
            maxItems = std::min<U64>(maxItems, ParamCapacity(job, i) / sizeof(VANTLE_STRACE_INST_STAT));
        U64 lastFirst = 0, lastSecond = 0;
        const int res =
            ReadSimpleTraceInstStats(a0, ParamFor<const U32>(job, 0, U64(a0) * 8), static_cast<U32>(maxItems),
                                     static_cast<VANTLE_STRACE_INST_STAT*>(job->Par[1]),
                                     static_cast<VANTLE_STRACE_INST_STAT*>(job->Par[2]), &lastFirst, &lastSecond);
        r[0] = static_cast<U64>(static_cast<I64>(res));
        r[1] = lastFirst;
        r[2] = lastSecond;
        return failIfNegative(res);
    }
    case JT_FLUSH_STRACE_BUFFER: return FlushSimpleInstTraceBuffer();
    case JT_START_SWO_TRACE: return StartSWOTrace(a0, a1, static_cast<U32>(a[2]));
    case JT_STOP_SWO_TRACE: return StopSWOTrace(a0);
    case JT_READ_SWO_TRACE: {
        const int res = ReadSWOTrace(a0, a1, ParamFor<U8>(job, 0, a1));
        r[0] = static_cast<U64>(static_cast<I64>(res));
        return res;
    }
    case JT_SWO_GET_COMPAT_SPEEDS: {
        const int res = GetCompatibleSWOSpeeds(a0, a1, ParamFor<U32>(job, 0, U64(a1) * 4));
        r[0] = static_cast<U64>(static_cast<I64>(res));
        return failIfNegative(res);
    }
    case JT_START_MBX: return StartMBX();
    case JT_STOP_MBX: return StopMBX();
    case JT_READ_MBX: {
        const int res = ReadMBX(a0, a1, ParamFor<U8>(job, 0, a1));
        r[0] = static_cast<U64>(static_cast<I64>(res));
        return failIfNegative(res);
    }
    case JT_WRITE_MBX: {
        const int written = WriteMBX(a0, a1, ParamFor<const U8>(job, 0, a1));
        r[1] = static_cast<U64>(static_cast<I64>(written));
        // A partial write is a failed job, but its count is kept: with 100 bytes requested and 60
        // written, Res[1] is 60, Res[0] is all ones and the status is -1.
        const bool whole = written >= 0 && static_cast<U32>(written) == a1;
        r[0] = whole ? 0 : static_cast<U64>(-1);
        return whole ? 0 : -1;
    }
    case JT_START_HSS:
        return StartHSS(a0, ParamFor<const U32>(job, 0, U64(a0) * 8), static_cast<int>(a1), static_cast<int>(a[2]));
    case JT_STOP_HSS: return StopHSS();
    // The status is 0 even when the read was refused, because ReadHSS reports that as 0 bytes.
    case JT_READ_HSS: r[0] = static_cast<U64>(ReadHSS(a0, ParamFor<U8>(job, 0, a0))); return 0;
    case JT_START_POWER_TRACE: {
        const int res = StartPowerTrace(a0, a1, static_cast<U32>(a[2]), static_cast<U32>(a[3]));
        // The selected frequency or the error code goes to Res[1], not to Res[0] as in the read
        // jobs. Code that handles the finished job must use the matching slot.
        r[1] = static_cast<U64>(static_cast<I64>(res));
        return res;
    }
    case JT_STOP_POWER_TRACE: return StopPowerTrace();
    case JT_READ_POWER_TRACE: r[0] = static_cast<U64>(ReadPowerTrace(a0, ParamFor<U64>(job, 0, U64(a0) * 8))); return 0;
    case JT_FLUSH_POWER_TRACE: return FlushPowerTrace();
    default: return -1;
    }
}

// ---- wrappers ----

int CDevice::ReadMBXAsync()
{
    // Reads channel 0. The requested size and the buffer size come from the same constant and must
    // stay equal: a request above the buffer makes ParamFor return null and the read fail.
    DEVICE_JOB job = MakeStreamJob(JT_READ_MBX, 0, DEVICE_MBX_READ_SIZE);
    AllocJobParam(&job, 0, DEVICE_MBX_READ_SIZE);
    return ScheduleJob(&job);
}

int CDevice::WriteMBXAsync(U32 length, const U8* data)
{
    // The length is given twice, as the requested count and as the parameter size, since the job
    // checks one against the other. The channel is 0.
    DEVICE_JOB job = MakeStreamJob(JT_WRITE_MBX, 0, length);
    SetJobParam(&job, 0, length, data);
    return ScheduleJob(&job);
}

int CDevice::ReadHSSAsync()
{
    DEVICE_JOB job = MakeStreamJob(JT_READ_HSS, DEVICE_HSS_READ_SIZE);
    AllocJobParam(&job, 0, DEVICE_HSS_READ_SIZE);
    return ScheduleJob(&job);
}

int CDevice::StartPowerTraceAsync(U32 mask, U32 frequency)
{
    // The last two values reach StartPowerTrace as third and fourth, so the setup uses RefSelect 2
    // and EnableCond 1.
    DEVICE_JOB job = MakeStreamJob(JT_START_POWER_TRACE, mask, frequency, 2, 1);
    return ScheduleJob(&job);
}

int CDevice::ReadPowerTraceAsync()
{
    DEVICE_JOB job = MakeStreamJob(JT_READ_POWER_TRACE, DEVICE_POWER_READ_SAMPLES);
    // The argument counts samples while the buffer is sized in bytes; the job multiplies the count
    // by 8 again when it checks the buffer.
    AllocJobParam(&job, 0, DEVICE_POWER_READ_SAMPLES * sizeof(U64));
    return ScheduleJob(&job);
}

int CDevice::StartSimpleInstTraceAsync()
{
    DEVICE_JOB job = MakeStreamJob(JT_START_SIMPLE_TRACE);
    return ScheduleJob(&job);
}

int CDevice::StopSimpleInstTraceAsync()
{
    DEVICE_JOB job = MakeStreamJob(JT_STOP_SIMPLE_TRACE);
    return ScheduleJob(&job);
}

int CDevice::DisableSimpleInstTraceAsync()
{
    DEVICE_JOB job = MakeStreamJob(JT_DISABLE_SIMPLE_TRACE);
    return ScheduleJob(&job);
}

int CDevice::FlushSimpleInstTraceBufferAsync()
{
    // Clears come in groups (a program's open, a reset: the trace window's and the code profile's): a restart
    // already waiting last empties the buffer after all that was queued before it, and another would only
    // restart the trace, and configure it, once more.
    if (_IsTraceRestartQueuedLast())
        return 0;
    DEVICE_JOB job = MakeStreamJob(JT_FLUSH_STRACE_BUFFER);
    return ScheduleJob(&job);
}

int CDevice::ReadSimpleInstTraceAsync(bool withTimestamps)
{
    DEVICE_JOB job = MakeStreamJob(JT_READ_SIMPLE_TRACE, DEVICE_TRACE_READ_ITEMS);
    AllocJobParam(&job, 0, DEVICE_TRACE_READ_ITEMS * sizeof(U32));
    // Without timestamps parameter 1 stays null, so the buffer's presence carries the choice to
    // the job.
    if (withTimestamps)
        AllocJobParam(&job, 1, DEVICE_TRACE_READ_ITEMS * sizeof(VANTLE_STRACE_TIMESTAMP_INFO));
    return ScheduleJob(&job);
}

// Queues a statistics read with the ranges in parameter 0 and two equally large output buffers in
// parameters 1 and 2. The job lowers the item limit to what those buffers hold.
int CDevice::ReadSimpleTraceInstStatsAsync(U32 rangeCount, const U32* ranges)
{
    // One item per halfword slot and one for the total, per range, in 32-bit arithmetic like the ranges.
    U32 items = 0;
    for (U32 i = 0; ranges && i < rangeCount; ++i)
        items += ((ranges[2 * i + 1] - ranges[2 * i]) >> 1) + 1;
    DEVICE_JOB job = MakeStreamJob(JT_READ_INST_STATS, rangeCount, items);
    if (ranges && rangeCount)
        SetJobParam(&job, 0, static_cast<U32>(std::min<U64>(U64(rangeCount) * 8, U64(DEVICE_MAX_PARAM_SIZE) + 1)),
                    ranges);
    // Sizes beyond the parameter limit are refused by the allocation, never wrapped to a small buffer.
    const U32 bytes = static_cast<U32>(std::min<U64>(U64(items) * 8, U64(DEVICE_MAX_PARAM_SIZE) + 1));
    AllocJobParam(&job, 1, bytes);
    AllocJobParam(&job, 2, bytes);
    return ScheduleJob(&job);
}

int CDevice::ReadIntoTraceCacheAsync(U32 address, U32 size)
{
    // Nothing is sent unless the capability belonging to the current trace source is present.
    if (!m_Caps[_GetTraceSourceCapIndex(_GetTraceSource())].load())
        return -1;
    char cmd[128];
    PRINTF_SNPrintf(cmd, sizeof cmd, "%s 0x%X 0x%X", GetVantleCmdName(2), address, size);
    const int res = ExecVantleCmdAsync(cmd);
    // Set once the command has been handed over, whatever res reports.
    m_TraceCacheRequested.store(true);
    return res;
}

int CDevice::StartSWOTraceAsync(U32 coreSpeed, U32 swoSpeed)
{
    DEVICE_JOB job = MakeStreamJob(JT_START_SWO_TRACE, coreSpeed, swoSpeed, 1);
    return ScheduleJob(&job);
}

int CDevice::ReadSWOTraceAsync()
{
    DEVICE_JOB job = MakeStreamJob(JT_READ_SWO_TRACE, 0, DEVICE_SWO_READ_SIZE);
    AllocJobParam(&job, 0, DEVICE_SWO_READ_SIZE);
    return ScheduleJob(&job);
}

int CDevice::GetCompatibleSWOSpeedsAsync(U32 coreSpeed)
{
    // The second argument is the number of speeds the buffer can take, not its size in bytes; the
    // job checks it as 4 bytes per speed.
    DEVICE_JOB job = MakeStreamJob(JT_SWO_GET_COMPAT_SPEEDS, coreSpeed, DEVICE_SWO_MAX_SPEEDS);
    AllocJobParam(&job, 0, DEVICE_SWO_MAX_SPEEDS * sizeof(U32));
    return ScheduleJob(&job);
}
