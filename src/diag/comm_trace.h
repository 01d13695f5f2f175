// The communication trace: time-stamped lines and packet dumps.
#pragma once

#include <cstddef>
#include <ctime>

#include "platform/platform.h"

inline constexpr int kDumpEntries = 17;       // entries per dump line
inline constexpr size_t kCommLineSize = 200;  // longest formatted line
inline constexpr size_t kDumpShortBytes = 30; // dump length at k_monitor1 == 3

// Dump directions.
inline constexpr unsigned char kDumpReceived = 0;
inline constexpr unsigned char kDumpSent = 1;
inline constexpr unsigned char kDumpEnd = 2;
inline constexpr unsigned char kDumpEndCut = 3;

// The dump accumulator (guarded by the communication trace lock).
extern unsigned char cnt_byt[kDumpEntries][2];
extern int cnt_byte;
extern char commb_str[kDumpEntries * 4 + 8];

// Writes one time-stamped line for the text; ends any dump in progress first.
void zapis_stat_com(const char* text);
// Formats and writes one time-stamped line (bounded).
void zapis_stat_com_f(const char* format, ...) PLAT_PRINTF_FORMAT(1, 2);
// Adds a byte to the dump (direction 0 or 1) or ends the dump (other directions).
void detail_monitor(unsigned char value, unsigned char direction);

// The packet dump of the receive and send routines, written as one piece
// under the lock: header line, then the bytes (30 at k_monitor1 == 3, all
// above), then the end mark. Does nothing below k_monitor1 3.
void comm_dump_packet(const char* header, const unsigned char* data, size_t length,
                      unsigned char direction);
// Same as comm_dump_packet, but dumps at most `limit` bytes whatever the
// level (the "OutPacket" dumps), and shows the bytes whose index is set in
// `masked` (up to two positions, -1 for none) as 00.
void comm_dump_limited(const char* header, const unsigned char* data, size_t length, size_t limit,
                       long masked1, long masked2, unsigned char direction);

// The line as zapis_stat_com builds it for a given local time:
// " MM\DD hh:mm:ss  text  \n".
void FormatCommLine(char* out, size_t size, const char* text, const std::tm& when);

// Clears the accumulator (tests).
void CommTraceReset();
