#pragma once
// The target event queue: everything the device thread has to tell the GUI goes into a fixed ring of
// 10,000 records, which the event pump on the GUI thread takes out (at most 10 per 1 ms tick) and delivers to
// the device event listeners. Posting is allowed from any thread.
#include "device/devicetypes.h"
#include "foundation/log.h"

#include <QTimer>

#include <functional>

enum
{
    DEVICE_EVENT_QUEUE_SIZE = 10000,
    DEVICE_EVENT_TEXT_MAX = 1000, // characters kept of a text event
    DEVICE_EVENTS_PER_TICK = 10,
};

// 0 when queued, -1 when the queue is full ("Target event queue full. job not inserted" on the Qt warning
// channel). A text is copied into the record (cut to 1000 characters).
int PostDeviceEvent(I32 type, U64 value, U64 value2, const char* text = nullptr);
// Takes the record at the take index (an empty record, type 0, when the queue is empty).
DEVICE_EVENT TakeDeviceEvent();
// Delivers one record to the listeners (job completions: also releases the job record).
void DispatchDeviceEvent(const DEVICE_EVENT& event);
// Runs the work once the record being delivered has reached every listener, at once outside a delivery (GUI
// thread): for a question a listener puts, which must not come up before the listeners after it took the record.
void RunAfterDeviceEvent(std::function<void()> work);
// Number of queued records (for tests and the register wait).
int GetDeviceEventCount();
// Completed steps delivered to the listeners so far (counted before the first listener hears of one).
U64 GetDeliveredStepCount();
// Empties the queue, releasing queued job records; resets the indices and the remembered modes.
void ResetDeviceEventQueue();

// The posting operations, by event type. They form one table (DeviceEventPosting) that the device calls;
// a different transport can replace the table as a whole.
struct DEVICE_EVENT_POSTING
{
    int (*PostJobDone)(DEVICE_JOB* job);
    int (*PostEvalBPCondition)(U32 pc);
    int (*PostConfigParamChanged)(int id, int value);
    int (*PostHWCapabilityChanged)(U32 index, U32 value);
    int (*PostConnectionLost)();
    int (*PostAboutToDisconnect)();
    int (*PostAboutToResume)(RESUME_MODES mode);
    int (*PostAboutToStep)();
    int (*PostEndianessChanged)(int value, int value2);
    int (*PostLogMsg)(const char* text, MSG_FLAGS flags);
    int (*PostStatusMsg)(const char* text);
    int (*PostProgressMsg)(const char* text);
    int (*PostStartProgress)(int min, int max);
    int (*PostEndProgress)();
    int (*PostProgressValue)(int value);
};
const DEVICE_EVENT_POSTING& DeviceEventPosting();
void SetDeviceEventPosting(const DEVICE_EVENT_POSTING* table); // null restores the queue's own table
const DEVICE_EVENT_POSTING& DefaultDeviceEventPosting();

// The pump: a single-shot 1 ms timer on the GUI thread. Created by the main window (parent); each post
// re-arms it; a tick that finds nothing stops. A post that finds the queue drained is delivered on the next
// turn of the event loop; only a tick that met its bound waits the interval.
class CDeviceEventWorker : public QTimer
{
    Q_OBJECT
public:
    explicit CDeviceEventWorker(QObject* parent = nullptr);
    ~CDeviceEventWorker() override;
    // One tick: delivers up to 10 records; returns how many it delivered.
    int Tick();
    static CDeviceEventWorker* Current(); // the pump, or null
    void Arm();                           // a record was posted (GUI thread)

protected:
    void customEvent(QEvent* event) override; // a post from another thread arms the pump
    void timerEvent(QTimerEvent* event) override;

private:
    bool m_Batching = false; // the last tick met its bound: more records wait
};
