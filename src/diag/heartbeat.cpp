#include "diag/heartbeat.h"

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

namespace {
using Clock = std::chrono::steady_clock;

// Times on the monotonic clock in microseconds since its epoch; 0 is never.
std::atomic<std::int64_t> g_last_turn[kHeartbeatLoops];
std::atomic<std::int64_t> g_last_report{0};

// A report every quarter of the watchdog's time-out leaves room for a
// slow pass or a busy machine before the service manager gives up.
constexpr std::int64_t kReportsPerTimeout = 4;

std::int64_t Micros(Clock::time_point t) {
    // Offset by one so that the clock's epoch itself never reads as "never".
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count() + 1;
}
} // namespace

void HeartbeatTick(HeartbeatLoop loop) {
    HeartbeatTickAt(loop, Clock::now());
}

void HeartbeatTickAt(HeartbeatLoop loop, Clock::time_point now) {
    if (loop >= kHeartbeatLoops) {
        return;
    }
    const std::int64_t at = Micros(now);
    g_last_turn[loop].store(at);
    const std::int64_t timeout = static_cast<std::int64_t>(plat::ServiceWatchdogUsec());
    if (timeout <= 0) {
        return;
    }
    std::int64_t last = g_last_report.load();
    if (last != 0 && at - last < timeout / kReportsPerTimeout) {
        return;
    }
    for (const auto& turn : g_last_turn) {
        const std::int64_t t = turn.load();
        if (t != 0 && t <= last) {
            return; // a loop that has joined has not turned since the last report
        }
    }
    // One report per round, whichever loop completes it.
    if (g_last_report.compare_exchange_strong(last, at)) {
        plat::ServiceWatchdogNotify();
    }
}

void HeartbeatReset() {
    for (auto& turn : g_last_turn) {
        turn.store(0);
    }
    g_last_report.store(0);
}
