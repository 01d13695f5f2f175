// The event log: "event.log" with one backup, and the system's event log.
#include "diag/event_log.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "config/folders.h"
#include "config/ini.h"
#include "diag/trace.h"
#include "platform/platform.h"

namespace {
// Appending, measuring and rotating one file form one unit.
std::mutex g_event_lock;

// Codes from 90 up, such as kEventCode 99, print four spaces where the two-digit number would
// stand, so texts stay in one column.
constexpr unsigned char kCodeWithoutNumber = 90; // codes from here on show no number
constexpr std::uint8_t kEventLogEverywhere = 1;  // file and system event log
constexpr size_t kPathSize = 256;
constexpr size_t kLineSize = 1100;                  // time stamp, code and a long event text
constexpr char kBlankColumn[] = "                "; // 16 spaces
} // namespace

// Builds "DD.MM.YYYY hh:mm:ss", a 16-space column, then the code and text; code 7 gives "... 07
// text\n". snprintf cuts the line to size.
void FormatEventLine(char* out, size_t size, const char* text, unsigned char code,
                     const std::tm& when) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02u.%02u.%04u %02u:%02u:%02u %s",
                  static_cast<unsigned>(when.tm_mday), static_cast<unsigned>(when.tm_mon + 1),
                  static_cast<unsigned>(when.tm_year + 1900), static_cast<unsigned>(when.tm_hour),
                  static_cast<unsigned>(when.tm_min), static_cast<unsigned>(when.tm_sec),
                  kBlankColumn);
    if (code >= kCodeWithoutNumber) {
        std::snprintf(out, size, "%s    %s\n", stamp, text);
    } else {
        std::snprintf(out, size, "%s %02u %s\n", stamp, static_cast<unsigned>(code), text);
    }
}

void AddStrToLog(const char* file, const char* text, long limit, unsigned char code) {
    if (file == nullptr || text == nullptr) {
        return;
    }
    char path[kPathSize];
    if (!DataFilePath(path, sizeof path, file)) {
        return;
    }
    std::time_t now = std::time(nullptr);
    std::tm when{};
    plat::LocalTime(now, when);
    char line[kLineSize];
    FormatEventLine(line, sizeof line, text, code, when);

    // Appending, measuring and rotating share one lock, so no thread appends between another's
    // size check and rotation.
    std::lock_guard lock(g_event_lock);
    long size = AppendTextLine(path, line, std::strlen(line));
    // A negative size means the file could not be opened; rotation starts only when the file is
    // strictly larger than limit.
    if (size < 0 || size <= limit) {
        return;
    }
    RotateLogFile(path);
}

int LogEvent(const char* text, unsigned char code) {
    // 0 turns logging off; 1 writes the file and the system event log; any other nonzero value
    // writes the file only.
    std::uint8_t level = INI.System.EventLog;
    if (level == 0) {
        return 0;
    }
    AddStrToLog(kEventLogName, text, kEventLogLimit, code);
    if (level == kEventLogEverywhere) {
        plat::ReportEventInfo(kEventSource, text);
    }
    return 0;
}

// Returns 0 without logging when EventLog is 0, the same as LogEvent.
int Log_event(const char* text, unsigned char code) {
    if (INI.System.EventLog != 0) {
        return LogEvent(text, code);
    }
    return 0;
}
