#pragma once
// The configured trace source as the connected device offers it, and what the trace windows say when they
// have nothing to show.
#include <QString>

// True when the device offers the trace source the settings choose.
bool TRACE_IsSourceSupported();
// The empty-window text of a trace window: why there is no trace.
QString TRACE_GetEmptyWindowText();
// The empty-window button's text: "Configure Trace" unless the chosen source is usable.
QString TRACE_GetEmptyWindowButtonText();
