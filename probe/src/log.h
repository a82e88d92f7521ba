// The library's own log: debug text (packets among them) to the log callback and the log file, errors and
// warnings to their handlers as well.
#pragma once

#include <string>

#include "vantle.h"

namespace vantle::log {

void SetLogHandler(VANTLE_LOG* fn);
void SetErrorHandler(VANTLE_LOG* fn);
void SetWarnHandler(VANTLE_LOG* fn);
void SetDiagHandler(VANTLE_LOG* fn);
void SetFile(const char* path);

// Protocol traffic goes to the log file only; true when one is open (saves formatting unread packets).
bool PacketsEnabled();
void Packet(const std::string& text);

// Progress and target output: the log callback and the log file.
void Debug(const std::string& text);
// Diagnosis only (the simulator's own output, connection details): the diagnosis callback, else the log
// callback, and the log file.
void Diag(const std::string& text);
void Warn(const std::string& text);
void Error(const std::string& text);

// Printable form of protocol bytes for the log: control and high bytes as \xNN, long texts cut.
std::string Printable(const std::string& bytes, size_t max = 200);

} // namespace vantle::log
