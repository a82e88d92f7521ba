/*
 * Fans device results and state changes out to GUI objects through a set of overridable, empty
 * operations. One macro list is the single source of those operations: the class expands it into
 * virtual functions, and the third column lets other expansions forward the same arguments by
 * name. A finished DEVICE_JOB enters through DispatchJobEvent, which picks the operation to call,
 * while ForEach carries an arbitrary call to the registered objects. The shared state is the
 * registry, which sits outside the listener objects and holds plain pointers to them, so an object
 * has to leave it before its memory goes. ForEach walks a copy of that registry and checks it
 * again before each call, which lets callbacks register, unregister or destroy listeners in the
 * middle of a walk.
 */
#pragma once
// The interface through which the GUI side learns what the device did. Windows, the main window, the data
// manager and dialogs derive from it and override what they care about; every operation defaults to doing
// nothing. The event pump calls the operations of every registered listener, in registration order, on the
// GUI thread.
//
// Registration is explicit: construct the object completely, then call RegisterDeviceListener(). A base
// constructor that registered itself could be called back while the derived part was still being built.
// The base destructor unregisters; a derived destructor that may pump events should unregister first.
#include "device/devicetypes.h"
#include "foundation/log.h"

#include <QList>

// X(name, parameter list, argument list): the listener operations in their order.
#define DEVICE_LISTENER_OPS(X)                                                                                         \
    X(OnDeviceConnectDone, (CONNECT_MODES mode), (mode))                                                               \
    X(OnDeviceConnectFailed, (CONNECT_MODES mode), (mode))                                                             \
    X(OnDeviceConnectCanceled, (CONNECT_MODES mode), (mode))                                                           \
    X(OnDeviceDisconnectDone, (), ())                                                                                  \
    X(OnDeviceDisconnectFailed, (), ())                                                                                \
    X(OnDeviceResumeDone, (RESUME_MODES mode), (mode))                                                                 \
    X(OnDeviceResumeFailed, (RESUME_MODES mode), (mode))                                                               \
    X(OnDeviceHaltDone, (U32 pc, HALT_REASONS reason), (pc, reason))                                                   \
    X(OnDeviceHaltFailed, (), ())                                                                                      \
    X(OnDeviceResetDone, (U32 pc, RESET_MODES mode), (pc, mode))                                                       \
    X(OnDeviceResetFailed, (U32 pc, RESET_MODES mode), (pc, mode))                                                     \
    X(OnDeviceRunToSymbolDone, (U32 pc), (pc))                                                                         \
    X(OnDeviceRunToSymbolFailed, (U32 pc), (pc))                                                                       \
    X(OnDeviceStepInstDone, (U32 pc), (pc))                                                                            \
    X(OnDeviceStepInstFailed, (U32 pc), (pc))                                                                          \
    X(OnDeviceStepIntoDone, (U32 pc), (pc))                                                                            \
    X(OnDeviceStepIntoFailed, (U32 pc), (pc))                                                                          \
    X(OnDeviceStepOverDone, (U32 pc), (pc))                                                                            \
    X(OnDeviceStepOverFailed, (U32 pc), (pc))                                                                          \
    X(OnDeviceStepOutDone, (U32 pc), (pc))                                                                             \
    X(OnDeviceStepOutFailed, (U32 pc), (pc))                                                                           \
    X(OnDeviceStepped, (U32 pc), (pc))                                                                                 \
    X(OnDeviceEndDownloadDone, (const char* file, DOWNLOAD_MODES mode), (file, mode))                                  \
    X(OnDeviceEndDownloadFailed, (const char* file, DOWNLOAD_MODES mode, int error), (file, mode, error))              \
    X(OnDeviceReadMemDone, (U32 addr, U32 count, const char* zone, U8* data, U8* status),                              \
      (addr, count, zone, data, status))                                                                               \
    X(OnDeviceReadMemFailed, (U32 addr, U32 count, const char* zone), (addr, count, zone))                             \
    X(OnDeviceWriteMemDone, (U32 addr, U32 count, U8 * data), (addr, count, data))                                     \
    X(OnDeviceWriteMemFailed, (U32 addr, U32 count, U8 * data), (addr, count, data))                                   \
    X(OnDeviceWriteMemMultipleDone, (U32 count, U32 * addrs, U8 * data), (count, addrs, data))                         \
    X(OnDeviceWriteMemMultipleFailed, (U32 count, U32 * addrs, U8 * data), (count, addrs, data))                       \
    X(OnDeviceReadRegDone, (U32 index, U64 value), (index, value))                                                     \
    X(OnDeviceReadRegFailed, (U32 index), (index))                                                                     \
    X(OnDeviceReadCPRegDone, (const char* name, U64 value), (name, value))                                             \
    X(OnDeviceReadCPRegFailed, (const char* name), (name))                                                             \
    X(OnDeviceWriteRegDone, (U32 index, U64 value), (index, value))                                                    \
    X(OnDeviceWriteRegFailed, (U32 index), (index))                                                                    \
    X(OnDeviceWriteCPRegDone, (const char* name, U64 value), (name, value))                                            \
    X(OnDeviceWriteCPRegFailed, (const char* name), (name))                                                            \
    X(OnDeviceReadRegsDone, (U32 count, U32 * indices, U64 * values, U8 * status), (count, indices, values, status))   \
    X(OnDeviceReadRegsFailed, (U32 count, U32 * indices), (count, indices))                                            \
    X(OnDeviceReadLocDone, (const void* loc, U32 size, const char* zone, U8* data), (loc, size, zone, data))           \
    X(OnDeviceReadLocFailed, (const void* loc, U32 size, const char* zone), (loc, size, zone))                         \
    X(OnDeviceReadLocsDone, (U32 count, void* locs, void* values, U8* status, U32 arg),                                \
      (count, locs, values, status, arg))                                                                              \
    X(OnDeviceReadLocsFailed, (U32 count, void* locs, U32 arg), (count, locs, arg))                                    \
    X(OnDeviceReserved1, (), ())                                                                                       \
    X(OnDeviceReserved2, (), ())                                                                                       \
    X(OnDeviceEnableInstTraceDone, (), ())                                                                             \
    X(OnDeviceEnableInstTraceFailed, (), ())                                                                           \
    X(OnDeviceDisableInstTraceDone, (), ())                                                                            \
    X(OnDeviceDisableInstTraceFailed, (), ())                                                                          \
    X(OnDeviceStartInstTraceDone, (), ())                                                                              \
    X(OnDeviceStartInstTraceFailed, (), ())                                                                            \
    X(OnDeviceStopInstTraceDone, (), ())                                                                               \
    X(OnDeviceStopInstTraceFailed, (), ())                                                                             \
    X(OnDeviceReserved3, (), ())                                                                                       \
    X(OnDeviceReserved4, (), ())                                                                                       \
    X(OnDeviceFlushInstTraceBufferDone, (), ())                                                                        \
    X(OnDeviceFlushInstTraceBufferFailed, (), ())                                                                      \
    X(OnDeviceReadInstStatsDone, (U32 ranges, void* data, U32 count, U64 r1, U64 r2, void* p1, void* p2),              \
      (ranges, data, count, r1, r2, p1, p2))                                                                           \
    X(OnDeviceReadInstStatsFailed, (U32 ranges, void* data), (ranges, data))                                           \
    X(OnDeviceReadInstTraceDone, (U32 max, U32 r0, U32 r1, U32 r2, void* addrs, void* stamps, U32 r3),                 \
      (max, r0, r1, r2, addrs, stamps, r3))                                                                            \
    X(OnDeviceReadInstTraceFailed, (U32 max), (max))                                                                   \
    X(OnDeviceStartSWOTraceDone, (U32 coreHz, U32 swoHz, U32 portMask), (coreHz, swoHz, portMask))                     \
    X(OnDeviceStartSWOTraceFailed, (U32 coreHz, U32 swoHz, U32 portMask), (coreHz, swoHz, portMask))                   \
    X(OnDeviceStopSWOTraceDone, (U32 portMask), (portMask))                                                            \
    X(OnDeviceStopSWOTraceFailed, (U32 portMask), (portMask))                                                          \
    X(OnDeviceReadSWOTraceDone, (U32 port, U32 size, U32 read, U8 * data), (port, size, read, data))                   \
    X(OnDeviceReadSWOTraceFailed, (U32 port, U32 size), (port, size))                                                  \
    X(OnDeviceGetCompatibleSWOSpeedsDone, (U32 coreHz, U32 max, U32 * speeds), (coreHz, max, speeds))                  \
    X(OnDeviceGetCompatibleSWOSpeedsFailed, (U32 coreHz, U32 max, U32 * speeds), (coreHz, max, speeds))                \
    X(OnDeviceStartHSSDone, (U32 count, void* blocks, U32 period, U32 period2), (count, blocks, period, period2))      \
    X(OnDeviceStartHSSFailed, (U32 count, void* blocks, U32 period, U32 period2), (count, blocks, period, period2))    \
    X(OnDeviceStopHSSDone, (), ())                                                                                     \
    X(OnDeviceStopHSSFailed, (), ())                                                                                   \
    X(OnDeviceReadHSSDone, (U32 size, U32 read, U8 * data), (size, read, data))                                        \
    X(OnDeviceReadHSSFailed, (U32 size), (size))                                                                       \
    X(OnDeviceStartPowerTraceDone, (U32 mask, U32 hz, U32 a2, U32 a3), (mask, hz, a2, a3))                             \
    X(OnDeviceStartPowerTraceFailed, (U32 mask, U32 hz, U32 a2, U32 a3), (mask, hz, a2, a3))                           \
    X(OnDeviceStopPowerTraceDone, (), ())                                                                              \
    X(OnDeviceStopPowerTraceFailed, (), ())                                                                            \
    X(OnDeviceReadPowerTraceDone, (U32 samples, U32 read, void* data), (samples, read, data))                          \
    X(OnDeviceReadPowerTraceFailed, (U32 samples), (samples))                                                          \
    X(OnDeviceFlushPowerTraceDone, (), ())                                                                             \
    X(OnDeviceFlushPowerTraceFailed, (), ())                                                                           \
    X(OnDeviceStartMBXDone, (), ())                                                                                    \
    X(OnDeviceStartMBXFailed, (), ())                                                                                  \
    X(OnDeviceStopMBXDone, (), ())                                                                                     \
    X(OnDeviceStopMBXFailed, (), ())                                                                                   \
    X(OnDeviceWriteMBXDone, (U32 channel, U32 size, const char* data), (channel, size, data))                          \
    X(OnDeviceWriteMBXFailed, (U32 channel, U32 size, U32 written, const char* data), (channel, size, written, data))  \
    X(OnDeviceReadMBXDone, (U32 channel, U32 size, U32 read, char* data), (channel, size, read, data))                 \
    X(OnDeviceReadMBXFailed, (U32 channel, U32 size), (channel, size))                                                 \
    X(OnDeviceSetSemihostingInputTextDone, (U32 length, const char* text), (length, text))                             \
    X(OnDeviceSetSemihostingInputTextFailed, (U32 length, const char* text), (length, text))                           \
    X(OnDeviceSetBPDone, (U32 addr), (addr))                                                                           \
    X(OnDeviceSetBPFailed, (U32 addr), (addr))                                                                         \
    X(OnDeviceSetBPsDone, (U32 count, U32 * addrs), (count, addrs))                                                    \
    X(OnDeviceSetBPsFailed, (U32 count, U32 * addrs), (count, addrs))                                                  \
    X(OnDeviceClearBPDone, (U32 addr), (addr))                                                                         \
    X(OnDeviceClearBPFailed, (U32 addr), (addr))                                                                       \
    X(OnDeviceClearBPsDone, (U32 count, U32 * addrs), (count, addrs))                                                  \
    X(OnDeviceClearBPsFailed, (U32 count, U32 * addrs), (count, addrs))                                                \
    X(OnDeviceClearAllBPsDone, (), ())                                                                                 \
    X(OnDeviceClearAllBPsFailed, (), ())                                                                               \
    X(OnDeviceResetBPsDone, (), ())                                                                                    \
    X(OnDeviceResetBPsFailed, (), ())                                                                                  \
    X(OnDeviceSetWPsDone, (U32 count, void* wps), (count, wps))                                                        \
    X(OnDeviceSetWPsFailed, (U32 count, void* wps), (count, wps))                                                      \
    X(OnDeviceClearWPsDone, (U32 count, void* wps), (count, wps))                                                      \
    X(OnDeviceClearWPsFailed, (U32 count, void* wps), (count, wps))                                                    \
    X(OnDeviceClearAllWPsDone, (), ())                                                                                 \
    X(OnDeviceClearAllWPsFailed, (), ())                                                                               \
    X(OnDeviceConfigureDone, (const char* settings), (settings))                                                       \
    X(OnDeviceConfigureFailed, (const char* settings), (settings))                                                     \
    X(OnDeviceSetConfigParamDone, (DEV_CONFIG_PARAMS id, const char* text), (id, text))                                \
    X(OnDeviceSetConfigParamDone, (DEV_CONFIG_PARAMS id, int value), (id, value))                                      \
    X(OnDeviceSetConfigParamFailed, (DEV_CONFIG_PARAMS id, const char* text), (id, text))                              \
    X(OnDeviceSetConfigParamFailed, (DEV_CONFIG_PARAMS id, int value), (id, value))                                    \
    X(OnDeviceExecVantleCmdDone, (const char* cmd), (cmd))                                                             \
    X(OnDeviceExecVantleCmdFailed, (const char* cmd, char* answer), (cmd, answer))                                     \
    X(OnDeviceSetTargetExecStateDone, (U64 pc, U64 sp), (pc, sp))                                                      \
    X(OnDeviceSetTargetExecStateFailed, (U64 pc, U64 sp), (pc, sp))                                                    \
    X(OnDeviceResetTargetExecStateDone, (), ())                                                                        \
    X(OnDeviceResetTargetExecStateFailed, (), ())                                                                      \
    X(OnDeviceGetDeviceInfoDone, (const char* device, U32 coreId), (device, coreId))                                   \
    X(OnDeviceGetDeviceInfoFailed, (const char* device), (device))                                                     \
    X(OnDeviceMeasureCoreSpeedDone, (U32 hz), (hz))                                                                    \
    X(OnDeviceMeasureCoreSpeedFailed, (), ())                                                                          \
    X(OnDeviceEvalBPCondition, (U32 pc), (pc))                                                                         \
    X(OnDeviceConfigParamChanged, (int id, int value), (id, value))                                                    \
    X(OnDeviceHWCapabilityChanged, (U32 index, U32 value), (index, value))                                             \
    X(OnDeviceConnectionLost, (), ())                                                                                  \
    X(OnDeviceAboutToDisconnect, (), ())                                                                               \
    X(OnDeviceAboutToStep, (), ())                                                                                     \
    X(OnDeviceAboutToResume, (RESUME_MODES mode), (mode))                                                              \
    X(OnDeviceCPUModeChanged, (U32 mode), (mode))                                                                      \
    X(OnDeviceExecModeChanged, (U32 mode), (mode))                                                                     \
    X(OnDeviceEndianessChanged, (int value, int value2), (value, value2))                                              \
    X(OnDeviceLogMsg, (const char* text, MSG_FLAGS flags), (text, flags))                                              \
    X(OnDeviceSetStatusMsg, (const char* text), (text))                                                                \
    X(OnDeviceSetProgressMsg, (const char* text), (text))                                                              \
    X(OnDeviceStartProgress, (int min, int max), (min, max))                                                           \
    X(OnDeviceEndProgress, (), ())                                                                                     \
    X(OnDeviceSetProgressValue, (int value), (value))                                                                  \
    X(OnDeviceWPStateChanged, (), ())                                                                                  \
    X(OnDeviceBPStateChanged, (), ())                                                                                  \
    X(OnDeviceTPStateChanged, (), ())                                                                                  \
    X(OnDeviceWriteAccess, (bool reg), (reg))

// Holds no data members of its own: whether an object is registered, and at which place, is known
// to the registry alone, which identifies it by address. The operations are public, so the
// callable handed to ForEach can invoke them directly on the pointer it receives. An object that
// was constructed but not registered is valid and simply stays out of the walks. Because the base
// destructor runs after the derived members are gone, an event pumped late in a derived destructor
// would find the object still registered but half destroyed.
class CDeviceEventListener
{
public:
    // Has to be spelled out, because declaring the copy constructor below stops the compiler from
    // supplying a default one, and derived classes would then not compile. It leaves the registry
    // alone. While this constructor runs, the object's dynamic type is still the base class, so a
    // virtual call would reach the empty bodies here and not the overrides, and the event would be
    // lost without any sign.
    CDeviceEventListener() = default;
    // The registry knows a listener by its address, so a copy would be a second object that nobody
    // entered, although its source looks registered. Deleting the copy also keeps the compiler
    // from declaring a move constructor, so std::move on a listener fails to compile too. Derived
    // classes inherit the restriction: their implicit copy constructor is deleted, and containers
    // that need to copy or relocate their elements have to hold pointers to listeners.
    CDeviceEventListener(const CDeviceEventListener&) = delete;
    // Assignment could not carry a registration over either: the target keeps its own address and
    // its own place in the registry, whatever the source has. Deleting it here also deletes the
    // implicit assignment of derived classes, so a window or dialog cannot have its members
    // overwritten by accident while the registry still points at it.
    CDeviceEventListener& operator=(const CDeviceEventListener&) = delete;
    // Cancels the data requests of this listener and leaves the registry.
    virtual ~CDeviceEventListener();

    // Enters the registry (once; a second call does nothing). Call when the object is fully constructed.
    void RegisterDeviceListener();
    // Enters the registry ahead of every listener but the first slot's (the data cache's): for a view that shows
    // what a halt itself brings before the others start on what they must read.
    void RegisterDeviceListenerAhead();
    // Takes the first slot, ahead of every listener, also of those that registered before: for the data cache,
    // which must have dropped or invalidated what an event makes stale before any view asks again.
    void RegisterDeviceListenerFirst();
    // Leaves the registry (also done by the destructor).
    void UnregisterDeviceListener();
    // Needs a living object, since it is a member function. Code that holds only a pointer whose
    // object may have been destroyed has to ask DeviceListeners::IsRegistered instead, as ForEach
    // does. There is no need to ask before RegisterDeviceListener, which copes with a repeated
    // call itself. The answer describes this moment only: a callback that runs afterwards may
    // change it.
    bool IsDeviceListenerRegistered() const;

    // Turns a job completion into the Done or Failed operation of its type, with the follow-ups.
    void DispatchJobEvent(const DEVICE_JOB* job);

// Turns one list entry into one virtual function with an empty body. For example,
// X(OnDeviceHaltDone, (U32 pc, HALT_REASONS reason), (pc, reason)) becomes virtual void
// OnDeviceHaltDone (U32 pc, HALT_REASONS reason) {}. The parentheses round the second and third
// columns are needed: they hide the inner commas from the preprocessor, so X sees exactly three
// arguments, and they then serve as the parentheses of the declaration. The args column goes
// unused here. The body is {} and not = 0, because a pure operation would force every derived
// class to implement the whole list.
#define DEVICE_LISTENER_DECLARE(name, params, args)                                                                    \
    virtual void name params {}
    // A new entry in the list becomes an operation here without further edits. Mark overrides with
    // override: a parameter type that differs from the list, such as int for U32, would otherwise
    // declare an unrelated function and leave the empty default in place.
    // OnDeviceSetConfigParamDone and OnDeviceSetConfigParamFailed each occur twice, with a text
    // and with an int. A class that overrides one form hides the other for calls made through its
    // own type, while calls through a base pointer still reach both. Moving or inserting entries
    // changes the virtual table layout, so everything that includes this header has to be rebuilt
    // together.
    DEVICE_LISTENER_OPS(DEVICE_LISTENER_DECLARE)
#undef DEVICE_LISTENER_DECLARE
};

namespace DeviceListeners {
// The registered listeners in order (empty registry slots left out). GUI thread only.
int Count();
// Calls fn on every registered listener in order. A listener that leaves the registry during the walk is
// not called afterwards; one that joins is called from the next walk on.
template <class F>
void ForEach(F&& fn);
// Registry slots in order including an emptied first slot (nullptr); for tests of the registry behaviour.
QList<CDeviceEventListener*> Slots();
} // namespace DeviceListeners

// ---- implementation of the template ----
namespace DeviceListeners {
// Returns the list by value, so later changes to the registry do not reach the caller's copy.
// Entries may be null, which is why ForEach tests for it. This and IsRegistered have to be
// declared ahead of the template body: their calls there do not depend on F, so the compiler looks
// the names up where the template is defined and not where it is used. As ordinary functions they
// also keep the registry's container out of this header.
QList<CDeviceEventListener*> Snapshot();
// Gets pointers taken from a snapshot, and the object behind such a pointer may have been
// destroyed by an earlier callback of the same walk. It therefore may only compare the address
// with the registry's entries and must not look into the object, not even through a virtual call.
// The const parameter lets const members ask about this.
bool IsRegistered(const CDeviceEventListener* l);
// The body sits in the header because callers usually pass a lambda, and each lambda has its own
// type for which the template is instantiated. F&& accepts both a temporary lambda and a named
// callable. fn is deliberately not forwarded: it is called once per listener, and a callable moved
// from at the first call could be spent at the second. What fn returns is discarded, so a listener
// cannot end the walk early. With no listener registered, fn is not called at all.
template <class F>
void ForEach(F&& fn)
{
    // Suppose A, B and C are registered and the call to A removes B and adds D. The copy still
    // reads A, B, C, so B fails the check below, C gets its call, and D has to wait. Iterating the
    // registry itself would let that removal shift C into B's place, so C could be skipped or the
    // iterators become invalid. Each walk owns its copy, so fn may start a nested ForEach. The
    // const keeps the range-based for from detaching the shared QList, which would cost a needless
    // deep copy.
    const QList<CDeviceEventListener*> all = Snapshot();
    // The null test comes first so that an emptied slot is passed over without a lookup.
    // Registration is checked right before each call and not once ahead of the loop, because any
    // earlier callback may have removed or destroyed a later listener. A listener that left and
    // came back before its turn passes the check and is called at its old position in the copy.
    // The loop does not use l again once fn returns, so a listener that destroys itself inside its
    // callback does not upset the rest of the walk.
    for (CDeviceEventListener* l : all)
        if (l && IsRegistered(l))
            fn(l);
}
} // namespace DeviceListeners
