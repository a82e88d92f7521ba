// The code profile window's data path: reading the probe's per-instruction counters (or the instruction
// trace), storing them in CPStats, refreshing the model, the run time and the window's texts.
#include "gui/profile/codeprofilewindow.h"

#include "device/device.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "gui/framework/messagebox.h"
#include "gui/profile/cpstats.h"
#include "script/actionregistry.h"

#include <QElapsedTimer>

#include <vector>

namespace {

// Shared by all instances (there is one).
int g_IdleTicks = 0;

// Splits nanoseconds into whole milliseconds and the remaining microseconds: 12,345,678 ns gives
// 12 and 12345 % 1000 = 345, printed as "12:345 ms".
QString ElapsedText(qint64 ns) { return QString::asprintf("%d:%03d ms", int(ns / 1000000), int((ns / 1000) % 1000)); }

} // namespace

// Restarts polling after an event that may bring new data. DataPending is set first so that the
// next tick isn't taken as idle unless its read request can't be made.
void CCodeProfileWindow::StartReadTimer()
{
    DataPending = 1;
    // Without a connection the interval is about 24.8 days, which in effect parks the timer;
    // OnDeviceConnectDone sets it back to 100 ms.
    ReadTimer->setInterval(CDevice::Instance()->IsConnected() ? 100 : 0x7FFFFFFE);
    ReadTimer->start();
}

void CCodeProfileWindow::ClearData()
{
    if (Model)
        Model->ResetCounters();
    RunTimer.invalidate();
    RunTimeMs = 0;
    // With the last total at zero, the next nonzero total counts as new data and is stored.
    LastTotalFetchCount = 0;
    CDevice* device = CDevice::Instance();
    // A target that is already running sends no resume event now, so the run clock has to be
    // started here.
    if (device->IsConnected() && !device->IsHalted())
        RunTimer.start();
    StartReadTimer();
}

void CCodeProfileWindow::ClearDataWithNotification()
{
    if (MSGBOX_AskResetCodeProfile() == 1)
        ClearData();
}

bool CCodeProfileWindow::ReadDataAsync(int) { return ReadDataAsync(); }

// Returns true when a request was issued, not when data has arrived; the results come through the
// OnDeviceRead...Done handlers. Streaming probes are read even while the target runs, others only
// once it is halted.
bool CCodeProfileWindow::ReadDataAsync()
{
    if (!IsActive())
        return false;
    CDevice* device = CDevice::Instance();
    if (!device->IsConnected() || !device->IsTraceStarted())
        return false;
    if (!Model || Model->GetCodeRanges().isEmpty())
        return false;
    const QAddrRanges& ranges = Model->GetCodeRanges();
    if (device->GetHWCapability(HWCAP_STREAMING_TRACE)) {
        std::vector<U32> pairs;
        pairs.reserve(size_t(ranges.size()) * 2);
        for (const CAddrRange& r : ranges) {
            pairs.push_back(r.Addr);
            pairs.push_back(U32(r.GetEnd())); // 2^32 is sent as 0; end - start still gives the length
        }
        device->ReadInstStatsAsync(U32(ranges.size()), pairs.data());
        return true;
    }
    if (!device->IsHalted())
        return false;
    // One trace read at a time: a tick that comes while the previous job is pending issues no
    // second one.
    if (device->IsJobPending(JT_READ_SIMPLE_TRACE))
        return false;
    const bool stamps = SysVars::GetValueByIndex(VAR_TRACE_TIMESTAMPS_ENABLED) != 0 &&
                        SysVars::GetValueByIndex(VAR_TRACE_SOURCE) == TRACE_SOURCE_PINS;
    device->ReadSimpleInstTraceAsync(stamps);
    return true;
}

// Polls until the halted target has nothing more to deliver. A successful request leaves
// DataPending as it is, and the answer's handler then decides whether more is expected.
void CCodeProfileWindow::OnReadTimerTimeout()
{
    if (!ReadDataAsync())
        DataPending = 0;
    if (DataPending == 0 && CDevice::Instance()->IsHalted()) {
        // Starting from 0, three idle ticks raise the count to 3 and the fourth stops the timer.
        // The count is left at 1, so the next round stops on its third idle tick.
        if (g_IdleTicks == 3) {
            ReapplySort();
            g_IdleTicks = 1;
            ReadTimer->stop();
            return;
        }
        ++g_IdleTicks;
    }
    ReadTimer->start();
}

void CCodeProfileWindow::OnDeviceReadInstStatsDone(U32 ranges, void* data, U32 count, U64 totalFetches,
                                                   U64 totalNotExec, void* fetches, void* notExec)
{
    if (!IsActive() || !data || !fetches || !notExec)
        return;
    // An unchanged total means that nothing was executed since the last answer: storing is skipped
    // and the read timer may count the tick as idle.
    DataPending = totalFetches != LastTotalFetchCount ? 1 : 0;
    LastTotalFetchCount = totalFetches;
    if (DataPending == 1 && ranges != 0) {
        const U32* pairs = static_cast<const U32*>(data);
        const U64* f = static_cast<const U64*>(fetches);
        const U64* n = static_cast<const U64*>(notExec);
        U64 e = 0;
        for (U32 i = 0; i < ranges; ++i) {
            // One slot covers two bytes, so 0x08000000 to 0x08000100 gives 0x100 >> 1 = 128 slots.
            // Unsigned wraparound keeps this right for an end of 0: 0 - 0xFFFFFF00 is also 0x100.
            const U32 numSlots = (pairs[2 * i + 1] - pairs[2 * i]) >> 1;
            // The slots of all ranges lie back to back in both arrays, with e as the start of the
            // current range. A range that would run past count ends the loop; those before it stay
            // stored.
            if (e + numSlots > count) {
                qWarning() << "array index out of bounds";
                break;
            }
            CPStats::StoreInstStats(pairs[2 * i], numSlots, totalFetches, totalNotExec, f + e, n + e);
            e += numSlots;
        }
    }
    // Starting a running QTimer restarts its interval, so without this check frequent answers
    // could keep postponing the refresh.
    if (!UpdateTimer->isActive())
        UpdateTimer->start();
}

void CCodeProfileWindow::OnDeviceReadInstStatsFailed(U32, void*) { DataPending = 0; }

void CCodeProfileWindow::OnDeviceReadInstTraceDone(U32 max, U32 count, U32, U32, void* addrs, void*, U32)
{
    if (!IsActive() || CDevice::Instance()->GetHWCapability(HWCAP_STREAMING_TRACE))
        return;
    const U32 n = std::min(max, count);
    // A nonempty trace keeps the polling going; an empty one lets the idle count begin.
    DataPending = n;
    if (n != 0 && addrs)
        CPStats::AddTraceAddrs(n, static_cast<const U32*>(addrs));
    if (!UpdateTimer->isActive())
        UpdateTimer->start();
}

void CCodeProfileWindow::OnDeviceReadInstTraceFailed(U32) { DataPending = 0; }

void CCodeProfileWindow::OnUpdateTimerTimeout()
{
    if (!IsVisible() || !IsEnabled() || !Model)
        return;
    const U64 total = CPStats::TotalFetchCount;
    // LastRefreshTotal changes only after a full refresh, so counts that arrive while the window
    // is hidden still differ from it at a later timeout.
    if (total == LastRefreshTotal)
        return;
    emit StatusTextChanged();
    QElapsedTimer t;
    t.start();
    const U64 d = CPTree_GetDataFetchCount(Model->GetRootItem());
    // Compared with the previous refresh, so that the same data fetches aren't reported again each
    // time.
    if (d != LastDataFetchCount)
        qWarning() << "Code profile: data address(es) were fetched.";
    // Metrics come first, because the views notified next and the sort reapplied after them work
    // on the new values.
    Model->UpdateMetrics(Model->GetRootItem());
    Model->NotifyAllDataChanged();
    LastDataFetchCount = d;
    ReapplySort();
    LastRefreshTotal = total;
    qDebug().noquote() << QStringLiteral("Updated code profile window in ") + ElapsedText(t.nsecsElapsed());
    UpdateTimer->start();
}

QString CCodeProfileWindow::GetStatusText()
{
    // Finished runs plus the one in progress, cut down to 100 ms steps: 1550 ms becomes 1500, or
    // 1.5 s, and 3,000,000 instructions then give 2,000,000/s. Below 100 ms the time is 0 and the
    // rate is shown as "0" without dividing.
    U64 t = RunTimeMs + (RunTimer.isValid() ? U64(RunTimer.elapsed()) : 0);
    t -= t % 100;
    const float s = float(t) / 1000.0f;
    const QString rate =
        s > 0 ? TextUtil::FormatU64(U64(float(CPStats::TotalFetchCount) / s), true) : QStringLiteral("0");
    return QStringLiteral("Code Profile Instruction Count: ") + TextUtil::FormatU64(CPStats::TotalFetchCount, true) +
           QStringLiteral(" in ") + TextUtil::FormatDouble(s) + QStringLiteral("s ") + QStringLiteral("(") + rate +
           QStringLiteral("/s)");
}

namespace {

// Whether the configured trace source is pins or buffer and the probe has it.
int TraceSourceState()
{
    const U64 source = SysVars::GetValueByIndex(VAR_TRACE_SOURCE);
    if (source != TRACE_SOURCE_PINS && source != TRACE_SOURCE_BUFFER)
        return 0; // disabled
    const int cap = source == TRACE_SOURCE_PINS ? HWCAP_TRACE_PINS : HWCAP_TRACE_BUFFER;
    // 2 means usable, 1 configured but not supported by the probe.
    return CDevice::Instance()->GetHWCapability(cap) ? 2 : 1;
}

} // namespace

QString CCodeProfileWindow::GetEmptyWindowText(DEBUG_STATES state)
{
    if (state == DEBUG_STATE_DISCONNECTED)
        return QStringLiteral("no symbols");
    const int s = TraceSourceState();
    if (s == 0)
        return QStringLiteral("Instruction trace disabled");
    if (s == 1)
        return QStringLiteral("Instruction trace disabled\nConfigured trace source not supported");
    return state == DEBUG_STATE_HALTED ? QStringLiteral("No data") : QStringLiteral("no symbols");
}

QString CCodeProfileWindow::GetEmptyWindowButtonText(DEBUG_STATES state)
{
    // The button appears only while connected and in the two cases where GetEmptyWindowText
    // reports the trace as disabled.
    if (state == DEBUG_STATE_DISCONNECTED || TraceSourceState() == 2)
        return QString();
    return QStringLiteral("Configure Trace");
}

void CCodeProfileWindow::OnEmptyWindowButtonClicked() { ACTION_Perform(CP_CMD_TRACE_SETTINGS); }

// ---- device events ----

void CCodeProfileWindow::OnDeviceConnectDone(CONNECT_MODES mode)
{
    if (GetRowCount(true) == 0)
        Init();
    emit ContentChanged();
    ReadTimer->setInterval(100);
    CModelViewWindow::OnDeviceConnectDone(mode);
}

void CCodeProfileWindow::OnDeviceDisconnectDone()
{
    emit ContentChanged();
    InvalidateValues();
    CModelViewWindow::OnDeviceDisconnectDone();
}

void CCodeProfileWindow::OnDeviceResumeDone(RESUME_MODES mode)
{
    // RunTimeMs is left alone, so the time of earlier runs keeps adding up until ClearData.
    RunTimer.start();
    CModelViewWindow::OnDeviceResumeDone(mode);
}

void CCodeProfileWindow::OnDeviceHaltDone(U32 pc, HALT_REASONS reason)
{
    // Adds the finished run to the sum and invalidates the timer, so that GetStatusText neither
    // counts it twice nor includes halted time.
    if (RunTimer.isValid()) {
        RunTimeMs += U64(RunTimer.elapsed());
        RunTimer.invalidate();
    }
    StartReadTimer();
    if (Model)
        Model->ClearCache(CACHE_UPDATE_STATE);
    CWindow::OnDeviceHaltDone(pc, reason);
}

void CCodeProfileWindow::OnDeviceResetDone(U32 pc, RESET_MODES mode)
{
    if (int(mode) == 3 || int(mode) == 5)
        return;
    StartReadTimer();
    InvalidateValues();
    // A finished reset is passed on as a halt at pc.
    CWindow::OnDeviceHaltDone(pc, HALT_REASONS(0));
}

void CCodeProfileWindow::OnDeviceStepped(U32 pc)
{
    if (RunTimer.isValid()) {
        RunTimeMs += U64(RunTimer.elapsed());
        RunTimer.invalidate();
    }
    StartReadTimer();
    CModelViewWindow::OnDeviceStepped(pc);
}

void CCodeProfileWindow::OnDeviceDisableInstTraceDone() { emit ContentChanged(); }

void CCodeProfileWindow::OnDeviceStartInstTraceDone() { emit ContentChanged(); }

void CCodeProfileWindow::OnDeviceStopInstTraceDone() { emit ContentChanged(); }

void CCodeProfileWindow::OnDeviceHWCapabilityChanged(U32, U32) { emit ContentChanged(); }

void CCodeProfileWindow::OnDeviceAboutToResume(RESUME_MODES)
{
    // Polling may have stopped while the target was halted. Streaming counters can be read during
    // the run, so it resumes here; other probes wait for the next halt.
    if (CDevice::Instance()->GetHWCapability(HWCAP_STREAMING_TRACE))
        StartReadTimer();
}
