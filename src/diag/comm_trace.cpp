// The communication trace: time-stamped lines and packet dumps.
#include "diag/comm_trace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "diag/trace.h"
#include "platform/platform.h"

// Each entry is a byte value in [0] and its direction in [1]; cnt_byte counts the entries held.
// commb_str holds 4 characters per entry plus " ..." (4), "\n\r" and its NUL (3), which fits in
// the 8 extra bytes.
unsigned char cnt_byt[kDumpEntries][2];
int cnt_byte = 0;
char commb_str[kDumpEntries * 4 + 8];

namespace {
// One lock for the accumulator; a packet dump holds it from its header line
// to its end mark, so the entries of two packets never mix.
std::recursive_mutex g_comm_lock;

constexpr size_t kEntryTextSize = 5; // "<-0A" and its NUL
constexpr size_t kOutputSize = kCommLineSize + 8;

void FlushDump(int entries, bool cut) {
    size_t used = 0;
    for (int i = 0; i < entries; ++i) {
        char entry[kEntryTextSize];
        // snprintf writes 5 bytes with the NUL, but only the 4 visible characters are copied into
        // the line.
        std::snprintf(entry, sizeof entry, "%s%2.2X", cnt_byt[i][1] == kDumpSent ? "->" : "<-",
                      cnt_byt[i][0]);
        std::memcpy(commb_str + used, entry, 4);
        used += 4;
    }
    if (cut) {
        std::memcpy(commb_str + used, " ...", 4);
        used += 4;
    }
    // Copies the NUL too, ending the string for printfc.
    std::memcpy(commb_str + used, "\n\r", 3);
    // The line is printed only at k_monitor level 3 or above, yet the counter below is reset in
    // every case.
    if (k_monitor.load() >= 3) {
        printfc(commb_str);
    }
    cnt_byte = 0;
}

void DumpBytes(const char* header, const unsigned char* data, size_t length, size_t limit,
               long masked1, long masked2, unsigned char direction) {
    std::lock_guard lock(g_comm_lock);
    // Flushes any entries left from an earlier dump before the header line is written.
    zapis_stat_com(header);
    size_t shown = std::min(length, limit);
    for (size_t i = 0; i < shown; ++i) {
        // A mask of -1 matches no index; masked positions are shown as 00.
        bool masked = static_cast<long>(i) == masked1 || static_cast<long>(i) == masked2;
        detail_monitor(masked ? 0 : data[i], direction);
    }
    // Example: length 40 with limit 16 shows 16 entries followed by " ...".
    detail_monitor(0, shown < length ? kDumpEndCut : kDumpEnd);
}
} // namespace

void FormatCommLine(char* out, size_t size, const char* text, const std::tm& when) {
    char line[kCommLineSize];
    std::snprintf(line, sizeof line, "%02d\\%02d %02d:%02d:%02d  %s ", when.tm_mon + 1,
                  when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec, text);
    std::snprintf(out, size, " %s \n", line);
}

void zapis_stat_com(const char* text) {
    std::lock_guard lock(g_comm_lock);
    // Pending entries are flushed even when monitoring is off, so the counter is reset before the
    // early return.
    detail_monitor(0, kDumpEnd);
    if (k_monitor.load() == 0) {
        return;
    }
    std::time_t now = std::time(nullptr);
    std::tm when{};
    plat::LocalTime(now, when);
    char out[kOutputSize];
    FormatCommLine(out, sizeof out, text, when);
    printfc(out);
}

void zapis_stat_com_f(const char* format, ...) {
    char text[kCommLineSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    zapis_stat_com(text);
}

void detail_monitor(unsigned char value, unsigned char direction) {
    std::lock_guard lock(g_comm_lock);
    // When the buffer reaches kDumpEntries it is flushed without the cut mark and the dump
    // continues on a new line; any other direction acts as an end mark.
    if (direction == kDumpReceived || direction == kDumpSent) {
        cnt_byt[cnt_byte][0] = value;
        cnt_byt[cnt_byte][1] = direction;
        ++cnt_byte;
        if (cnt_byte < kDumpEntries) {
            return;
        }
        FlushDump(kDumpEntries, false);
        return;
    }
    FlushDump(cnt_byte, direction == kDumpEndCut);
}

void comm_dump_packet(const char* header, const unsigned char* data, size_t length,
                      unsigned char direction) {
    std::uint8_t level = k_monitor1.load();
    // Level 3 shows at most kDumpShortBytes bytes and higher levels show the whole packet, while
    // printing of the lines themselves still depends on k_monitor.
    if (level < 3) {
        return;
    }
    DumpBytes(header, data, length, level == 3 ? kDumpShortBytes : length, -1, -1, direction);
}

void comm_dump_limited(const char* header, const unsigned char* data, size_t length, size_t limit,
                       long masked1, long masked2, unsigned char direction) {
    // No level check is made here, unlike comm_dump_packet.
    DumpBytes(header, data, length, limit, masked1, masked2, direction);
}

void CommTraceReset() {
    std::lock_guard lock(g_comm_lock);
    std::memset(cnt_byt, 0, sizeof cnt_byt);
    cnt_byte = 0;
    std::memset(commb_str, 0, sizeof commb_str);
}
