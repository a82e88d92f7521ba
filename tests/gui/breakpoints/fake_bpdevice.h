/*
 * Keeps breakpoints, watchpoints and tracepoints in plain containers that a test can read or
 * preset without a debug connection. Each set or clear call appends a line to Jobs, changes the
 * containers and returns 0, so a test sees both the result and the calls that led to it. The
 * second class registers itself with the symbol layer for as long as it lives.
 */
#pragma once
// A device double for the breakpoints model: applies each job at once to its own lists and records it.
#include "gui/breakpoints/breakpointsmodel.h"
#include "symbols/symanalysis.h"

#include <QMap>
#include <QStringList>

class CFakeBPDevice : public IBreakpointDevice
{
public:
    // Keyed by address: one breakpoint per address, listed in ascending order.
    QMap<U32, BP_INFO> BPs;
    QList<WP> WPs;
    QList<TP> TPs;
    // Single addresses are written in hex without a prefix, so 0x100 appears as "100"; calls that
    // take a list record only its length.
    QStringList Jobs; // "SET_BP 100 1 0", "SET_BPS 2 1 0", "CLEAR_BPS 1", ...
    bool Connected = false;

    QList<BP_INFO> GetBreakpoints() override { return BPs.values(); }
    QList<WP> GetWatchpoints() override { return WPs; }
    QList<TP> GetTracepoints() override { return TPs; }
    bool IsConnected() override { return Connected; }
    // Leaves no line in Jobs. The contains() check matters because operator[] would create an
    // entry for an unknown address.
    void SetBPHasCondition(U32 addr, bool has) override
    {
        if (BPs.contains(addr))
            BPs[addr].HasCondition = has;
    }
    // Switching off through this call is still recorded as SET_BP, though _Set then removes the
    // entry.
    int SetBreakpoint(U32 addr, int state, int type) override
    {
        Jobs.append(QStringLiteral("SET_BP %1 %2 %3").arg(addr, 0, 16).arg(state).arg(type));
        _Set(addr, state, type);
        return 0;
    }
    int SetBreakpoints(const QList<U32>& addrs, int state, int type) override
    {
        Jobs.append(QStringLiteral("SET_BPS %1 %2 %3").arg(addrs.size()).arg(state).arg(type));
        for (U32 a : addrs)
            _Set(a, state, type);
        return 0;
    }
    int ClearBreakpoint(U32 addr) override
    {
        Jobs.append(QStringLiteral("CLEAR_BP %1").arg(addr, 0, 16));
        BPs.remove(addr);
        return 0;
    }
    int ClearBreakpoints(const QList<U32>& addrs) override
    {
        Jobs.append(QStringLiteral("CLEAR_BPS %1").arg(addrs.size()));
        for (U32 a : addrs)
            BPs.remove(a);
        return 0;
    }
    int ClearAllBreakpoints() override
    {
        Jobs.append(QStringLiteral("CLEAR_ALL_BPS"));
        BPs.clear();
        return 0;
    }
    int SetWatchpoints(const QList<WP>& list) override
    {
        Jobs.append(QStringLiteral("SET_WPS %1").arg(list.size()));
        for (const WP& w : list) {
            // Removing before appending keeps one entry per watchpoint and moves a changed one to
            // the end of the list; with state off only the removal remains.
            _RemoveWP(w);
            if (w.State != BP_STATE_OFF)
                WPs.append(w);
        }
        return 0;
    }
    int ClearWatchpoints(const QList<WP>& list) override
    {
        Jobs.append(QStringLiteral("CLEAR_WPS %1").arg(list.size()));
        for (const WP& w : list)
            _RemoveWP(w);
        return 0;
    }
    int SetTracepoints(const QList<TP>& list) override
    {
        Jobs.append(QStringLiteral("SET_TPS %1").arg(list.size()));
        for (const TP& t : list) {
            // Tracepoints are told apart by address alone, so a new operation at the same address
            // replaces the old one.
            _RemoveTP(t.Addr);
            if (t.State != BP_STATE_OFF)
                TPs.append(t);
        }
        return 0;
    }
    int ClearTracepoints(const QList<TP>& list) override
    {
        Jobs.append(QStringLiteral("CLEAR_TPS %1").arg(list.size()));
        for (const TP& t : list)
            _RemoveTP(t.Addr);
        return 0;
    }
    int ClearAllTracepoints() override
    {
        Jobs.append(QStringLiteral("CLEAR_ALL_TPS"));
        TPs.clear();
        return 0;
    }
    // Nothing to wait for, as each job is finished when its call returns.
    void WaitForJob(int) override {}

private:
    void _Set(U32 addr, int state, int type)
    {
        if (state == BP_STATE_OFF) {
            BPs.remove(addr);
            return;
        }
        // Creates the entry or updates the existing one; an update leaves HasCondition as it was.
        BP_INFO& b = BPs[addr];
        b.Addr = addr;
        b.InUse = 1;
        b.State = U32(state);
        b.Type = U32(type);
        // Whatever type is asked for, other than soft, counts as implemented in hardware.
        b.ImplType = type == BP_TYPE_SOFT ? BP_TYPE_SOFT : BP_TYPE_HARD;
    }
    // Compares location, access and value but not State, so a record that differs only in its
    // state finds its predecessor. The loop runs backwards because removeAt shifts the entries
    // behind it.
    void _RemoveWP(const WP& w)
    {
        for (int i = int(WPs.size()) - 1; i >= 0; --i)
            if (WPs[i].Addr == w.Addr && WPs[i].AddrMask == w.AddrMask && WPs[i].AccessType == w.AccessType &&
                WPs[i].AccessWidth == w.AccessWidth && WPs[i].Value == w.Value && WPs[i].ValueMask == w.ValueMask &&
                WPs[i].NumBytes == w.NumBytes)
                WPs.removeAt(i);
    }
    void _RemoveTP(U64 addr)
    {
        for (int i = int(TPs.size()) - 1; i >= 0; --i)
            if (TPs[i].Addr == addr)
                TPs.removeAt(i);
    }
};

// A Thumb core as the symbol layer sees it: without one registered, source lines have no breakpoint
// addresses (the blocks of a line are told by the core's instructions).
class CThumbCoreDouble : public ISymCoreAnalysis
{
public:
    // The symbol layer is given this object itself, so it must outlive the lookups that depend on
    // it.
    CThumbCoreDouble() { SymModel_SetCoreAnalysis(this); }
    ~CThumbCoreDouble() override { SymModel_SetCoreAnalysis(nullptr); }
    bool IsCoreInitialized() override { return true; }
    U32 GetInstAlign() override { return 2; }
    bool IsDataMarkerAt(U32) override { return false; }
};
