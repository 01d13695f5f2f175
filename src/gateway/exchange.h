// The VORTA exchange on a gateway connection: the gateway names a unit by
// its device number, the agent answers one byte, and when asked the gateway
// sends the unit's data block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "gateway/address_rule.h"
#include "gateway/context.h"

inline constexpr unsigned char kVortaMark = 0x28;   // ends an identification; "send data"
inline constexpr unsigned char kVortaNoData = 0x29; // "no data now"
inline constexpr int kVortaShortFrame = 29;         // longest data frame not decoded
inline constexpr int kVortaNumberChars = 29;        // longest device number text read

// vorta_receive results
inline constexpr int kFrameIdent = 1;
inline constexpr int kFrameData = 2;

// The clock of the exchange and the supervision, in seconds; tests replace it.
using LinkClock = std::int64_t (*)();
extern std::atomic<LinkClock> link_clock;
std::int64_t LinkNow();

// What the system tells the link about time: the calendar time in seconds,
// which an operator or a time service may step, and a monotonic count of
// milliseconds, which only moves forward. Tests replace both.
struct TLinkTimeSources {
    std::int64_t (*wall_seconds)();
    std::int64_t (*monotonic_ms)();
};
extern std::atomic<TLinkTimeSources*> link_time_sources;
TLinkTimeSources* SystemTimeSources();
// The link's default clock: polling intervals and link time-outs are
// measured on the monotonic count, so that a stepped calendar clock neither
// stretches nor cuts them. Never 0, which the per-slot times read as "never".
std::int64_t LinkMonotonicClock();

// Classifies one received frame: 1 identification, 2 data frame.
int vorta_receive(CClientContext* context, const unsigned char* frame, int length, int unused);
// The byte answered to the identification just received: 0x28 or 0x29.
unsigned char vorta_reply(CClientContext* context);

// The lowest configured gateway slot with this device number whose IPAddress
// admits the peer (host byte order), or kNoSlot. `number_known` tells whether
// some gateway unit has the number at all.
int FindAdmittedGatewaySlot(std::uint16_t device_number, std::uint32_t peer, bool* number_known);
// At start: a trace line for each gateway unit whose IPAddress does not
// name one peer, and an event for each unit whose IPAddress admits none.
void ReportGatewayAddressRules();
inline constexpr std::size_t kGatewayRuleTextSize = 160;
