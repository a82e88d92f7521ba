#include "gui/graphs/powerstore.h"

#include "gui/graphs/graphdata.h"

namespace {

struct POWER_STORE
{
    POWER_STATE State;
    CSampleChunks<U32> Values;
    CSampleChunks<U64> Times; // relative times in us, strictly increasing
    U32 TimeBase = 0;
    U32 LastStamp = 0; // the probe's stamp of the newest stored sample
};

POWER_STORE& _Store()
{
    static POWER_STORE store;
    return store;
}

} // namespace

POWER_STATE& POWER_State() { return _Store().State; }

void POWER_Init(U64 maxSamples)
{
    POWER_Reset();
    _Store().State.MaxSamples = maxSamples;
}

void POWER_Clear()
{
    _Store().Values.clear();
    _Store().Times.clear();
}

void POWER_Reset()
{
    POWER_Clear();
    _Store().TimeBase = 0;
    _Store().LastStamp = 0;
}

U64 POWER_AddSamples(U64 count, const U64* words, bool restart)
{
    POWER_STORE& s = _Store();
    const U64 held = s.Times.size();
    const U64 room = s.State.MaxSamples > held ? s.State.MaxSamples - held : 0;
    const U64 n = count < room ? count : room;
    if (n == 0 || !words)
        return 0;
    for (U64 i = 0; i < n; ++i) {
        const U32 stamp = U32(words[i]);
        const U32 value = U32(words[i] >> 32);
        if (s.Times.size() == 0) {
            // The first sample: with restart the axis starts at 0, else at the probe's stamp.
            if (i == 0 && restart)
                s.TimeBase = stamp;
            s.Times.push_back(U64(U32(stamp - s.TimeBase)));
            s.Values.push_back(value);
            s.LastStamp = stamp;
            continue;
        }
        // The step since the newest stored sample, wrap-safe in 32 bits.
        const I32 d = I32(stamp - s.LastStamp);
        if (i == 0 && restart) {
            // The pause between the blocks disappears from the time axis: the block goes on where the
            // stored samples end, one step of the sampling period later.
            s.LastStamp = stamp;
            const U64 step = s.State.SampleFreq ? (1000000 + s.State.SampleFreq - 1) / s.State.SampleFreq : 1;
            s.Times.push_back(s.Times.back() + step);
            s.Values.push_back(value);
            continue;
        }
        if (d <= 0)
            continue;
        s.LastStamp = stamp;
        s.Times.push_back(s.Times.back() + U64(d));
        s.Values.push_back(value);
    }
    return n;
}

U64 POWER_GetSampleCount()
{
    const POWER_STORE& s = _Store();
    // One all-zero sample is what a re-base at time 0 with value 0 leaves: no sample.
    if (s.Times.size() == 1 && s.Times[0] == 0 && s.Values[0] == 0)
        return 0;
    return s.Times.size();
}

U64 POWER_GetSampleTime(U64 index)
{
    const POWER_STORE& s = _Store();
    if (index >= s.Times.size())
        return ~U64(0);
    if (s.State.UniformSpacing && s.State.SampleFreq)
        return index * 1000000 / s.State.SampleFreq;
    return s.Times[index];
}

U32 POWER_GetValue(U64 index)
{
    const POWER_STORE& s = _Store();
    return index < s.Values.size() ? s.Values[index] : 0;
}

I64 POWER_FindSampleAtTime(U64 time)
{
    const U64 n = POWER_GetSampleCount();
    if (n == 0)
        return -1;
    const U64 freq = _Store().State.SampleFreq;
    const U64 k = freq * time / 1000000;
    return k < n ? I64(k) : I64(n - 1);
}

I64 POWER_FindSample(U64 time)
{
    const POWER_STORE& s = _Store();
    if (s.State.UniformSpacing)
        return POWER_FindSampleAtTime(time);
    return GRAPH_FindAtOrBefore(s.Times, size_t(POWER_GetSampleCount()), time);
}

double POWER_GetAverage(I64 index, int window)
{
    const POWER_STORE& s = _Store();
    const I64 count = I64(s.Values.size());
    const I64 n = window < 1 ? 1 : window;
    const I64 first = std::max<I64>(0, index - n + 1);
    const I64 last = std::min<I64>(index, count - 1);
    if (count == 0 || first > last)
        return 0.0;
    double sum = 0;
    for (I64 i = first; i <= last; ++i)
        sum += double(s.Values[size_t(i)]);
    return sum / double(last - first + 1);
}
