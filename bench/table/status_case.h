// The monitoring-client row: status requests sent at once, timed until
// their answers arrive.
#pragma once

#include <chrono>

#include "sample.h"

namespace bench {

// Latencies of `count` status requests sent at once, in microseconds; a
// request without a status answer within `limit` counts as failed.
void StatusRound(int count, unsigned device, std::chrono::milliseconds limit, Sample& sample);

} // namespace bench
