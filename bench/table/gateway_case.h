// The gateway side of the table: many KLD347 gateways at once on one
// thread, against the agent or the baseline server.
#pragma once

#include <sys/types.h>

#include "sample.h"

namespace bench {

// Units 1-16 are asked for data at every identification (KLDConnTime 0),
// units 17-32 never within a run (their identifications get 0x29).
inline constexpr int kPolledUnits = 16;
inline constexpr unsigned char kAskData = 0x28;
inline constexpr unsigned char kNoData = 0x29;

// Held connections repeat identification and reply byte; exchanges are
// whole (connect, identification, 0x28, data block, close).
enum class Kind { IdentReply, Exchange };

// One run of `connections` gateways against the server on `port` (`server`
// is its process, for its processor time): every reply byte must be
// `expected`; measured for `measure_s` after `warmup_s`.
Sample RunGatewayLoad(unsigned short port, pid_t server, Kind kind, unsigned char expected,
                      int connections, double warmup_s, double measure_s);

} // namespace bench
