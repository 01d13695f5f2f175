// The event log: "event.log" in the data folder (with one backup,
// "event.lo0") and, when EventLog is 1, the system's event log.
#pragma once

#include <cstddef>
#include <ctime>

inline constexpr const char kEventLogName[] = "event.log";
inline constexpr long kEventLogLimit = 1000000; // bytes before rotation
inline constexpr unsigned char kEventCode = 99; // the code of every agent event
inline constexpr const char kEventSource[] = "Quorvant";

// Records one event when INI.System.EventLog is nonzero.
int LogEvent(const char* text, unsigned char code);
// The same, as the device table calls it.
int Log_event(const char* text, unsigned char code);
// Appends one line to `file` in the data folder, rotating it past `limit`.
void AddStrToLog(const char* file, const char* text, long limit, unsigned char code);

// The line as AddStrToLog writes it for a local time, LF-terminated.
void FormatEventLine(char* out, size_t size, const char* text, unsigned char code,
                     const std::tm& when);
