// The trace: one routine, printfc, that every part of the agent writes
// through, to the console, the debug log "debugkld.log", both or neither.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Switches and levels. Written during start-up; open_vorta_port may lower
// k_monitor1 while other threads run, so all four are atomics.
extern std::atomic<std::uint8_t> bDebug;     // nonzero: write to the console
extern std::atomic<std::uint8_t> bDebugLog;  // nonzero: append to the debug log
extern std::atomic<std::uint8_t> k_monitor;  // general trace level
extern std::atomic<std::uint8_t> k_monitor1; // communication trace level

// Name of the debug log in the data folder.
inline constexpr const char kDebugLogName[] = "debugkld.log";
// Past this size the debug log moves to its one backup ("debugkld.lo0") and
// starts anew, as "event.log" does: a trace left on cannot fill the disk.
inline constexpr long kDebugLogLimit = 1000000;

// Writes the text exactly as given (no line end is added). Silent on failure.
void printfc(const char* text);
// Formats into a bounded buffer of its own and writes it through printfc.
void printfc_f(const char* format, ...) PLAT_PRINTF_FORMAT(1, 2);

// Waits `seconds` whole calendar seconds while dispatching the thread's messages.
void sleepp(int seconds);
// The system's simple beep.
void beep();
// A zero-filled block of `size` bytes, or null; `kind` and `id` are ignored.
void* SHmalloc(unsigned long long size, unsigned char kind, unsigned short id);

// Appends bytes to a file opened and closed for this call, turning each LF
// into CR LF so that the files are the same on every platform; a new file is
// created with access for every account. Returns the file size after the
// write, or -1 when the file could not be opened. Used by the trace and the
// event log.
// Log files are never opened through a symbolic link.
long AppendTextLine(const char* path, const char* text, size_t length);
// Moves a log file to its backup (the name with its last character replaced
// by "0", replacing an older backup); the next line starts a new file.
void RotateLogFile(const char* path);

// Zeroes the switches and levels (tests).
void TraceReset();
