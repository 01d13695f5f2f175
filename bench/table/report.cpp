/*
 * Prints the results as Markdown tables on stdout, then a Goals section that marks each fixed
 * threshold "met" or "MISSED". The tables cover the machine and run settings, the gateway rows
 * with agent against baseline, the decode times, the UDP status latencies and the idle footprint.
 * Results is taken non-const because Sample::Percentile sorts its latencies in place. A ratio
 * whose baseline value is 0 is printed as 0, and a p99 ratio of 0 counts as missed.
 */
#include "report.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

#include "load/load_util.h"

namespace bench {

namespace {

constexpr double kThroughputGoal = 0.8; // agent / baseline at the goal size
constexpr double kP99Goal = 2.0;        // agent p99 / baseline p99, at most
// Only rows with this many connections are judged on throughput. All other rows are judged on p99
// alone.
constexpr int kGoalConnections = 64;
constexpr double kRssGoalMib = 8.0;
constexpr double kCpuGoalPercent = 0.5;
// Added to kUdpPassMs, this gives the limit on the slowest status answer: 250 + 25 = 275 ms.
constexpr int kUdpSlackMs = 25;
constexpr int kIdleJudgedS = 10; // shorter: the 10 ms clock ticks are too coarse

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string CpuModel() {
    std::istringstream lines(ReadFile("/proc/cpuinfo"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("model name", 0) == 0) {
            const std::size_t colon = line.find(':');
            // Skips the ": " after the key, so "model name\t: X" yields "X". Without a colon, the
            // whole line is used.
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown";
}

const char* YesNo(bool met) {
    return met ? "met" : "MISSED";
}

} // namespace

void PrintTable(const Options& o, Results& r) {
    struct utsname un {};
    // The result of uname is not checked. Because un is zero-initialised, a failure prints empty
    // strings.
    uname(&un);
    std::printf("\nMachine: %s, %ld processors (nproc), %s %s; agent mode: %s\n",
                CpuModel().c_str(), sysconf(_SC_NPROCESSORS_ONLN), un.sysname, un.release,
                o.mode.c_str());
    std::printf("Each case: %d runs of %.1f s after %.1f s of warm-up, agent and baseline in "
                "turn;\nrates are the runs' median, latencies pooled; loopback; one client "
                "thread.\n\n",
                o.repeats, o.seconds, o.warmup);

    std::printf("Gateway link (agent on TCP %u, baseline bench_baseline_server)\n\n",
                load::kGatewayPort);
    std::printf(
        "| Case | Conns | Agent /s | Baseline /s | Ratio | Agent p50 us | Agent p99 us "
        "| Base p50 us | Base p99 us | p99 ratio | CPU us/op a/b | Client CPU %% | Failed a/b |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (auto& row : r.rows) {
        // PerSecond is the median of the runs' rates. With rates of 100, 120 and 90 per second, it
        // returns 100.
        const double ratio =
            row.baseline.PerSecond() > 0 ? row.agent.PerSecond() / row.baseline.PerSecond() : 0;
        const double ap50 = row.agent.Percentile(0.50), ap99 = row.agent.Percentile(0.99);
        const double bp50 = row.baseline.Percentile(0.50), bp99 = row.baseline.Percentile(0.99);
        // CpuPerOp and ClientCpuPercent return -1 when nothing was measured, and that -1 is
        // printed as-is.
        std::printf("| %s | %d | %.0f | %.0f | %.2f | %.0f | %.0f | %.0f | %.0f | %.2f | %.1f/%.1f "
                    "| %.0f/%.0f | %ld/%ld |\n",
                    row.what, row.connections, row.agent.PerSecond(), row.baseline.PerSecond(),
                    ratio, ap50, ap99, bp50, bp99, bp99 > 0 ? ap99 / bp99 : 0, row.agent.CpuPerOp(),
                    row.baseline.CpuPerOp(), row.agent.ClientCpuPercent(),
                    row.baseline.ClientCpuPercent(), row.agent.failed, row.baseline.failed);
    }

    std::printf("\nDecoding one block (bench_decode, CPU time, median of %d)\n\n| Block | "
                "ns/block |\n|---|---:|\n",
                o.decode_repetitions);
    // decode_ns is a std::map, so blocks print in name order.
    for (const auto& [name, ns] : r.decode_ns)
        std::printf("| %s | %.0f |\n", name.c_str(), ns);

    std::printf("\nStatus answers over UDP %u (pass every %d ms)\n\n", load::kAgentUdpPort,
                kUdpPassMs);
    std::printf(
        "| Requests at once | Answers | p50 ms | p99 ms | max ms |\n|---:|---:|---:|---:|---:|\n");
    // These labels follow r.udp: index 0 is one request and index 1 is kUdpMaxAtOnce requests.
    const int at_once[2] = {1, kUdpMaxAtOnce};
    for (int i = 0; i < 2; i++) {
        Sample& s = r.udp[i];
        // Percentile(1.0) clamps to the last sorted element, which is the maximum. Latencies are
        // stored in microseconds and shown in milliseconds, and "Answers" is completed out of
        // completed + failed.
        std::printf("| %d | %ld/%ld | %.1f | %.1f | %.1f |\n", at_once[i], s.completed,
                    s.completed + s.failed, s.Percentile(0.5) / 1e3, s.Percentile(0.99) / 1e3,
                    s.Percentile(1.0) / 1e3);
    }

    std::printf("\nIdle footprint, %d configured units, no gateway\n\n| Measure | Value | Goal |\n"
                "|---|---:|---|\n",
                kUnits);
    // KiB / 1024 gives MiB. An unmeasured -1 prints as -0.00.
    std::printf("| VmRSS | %.2f MiB | < %.0f MiB |\n", r.idle_rss_kib / 1024.0, kRssGoalMib);
    std::printf("| CPU over %d s (utime+stime) | %.3f %% of one core | < %.1f %% |\n",
                r.idle_seconds, r.idle_cpu_percent, kCpuGoalPercent);
    std::printf("| Start-up, exec to TCP %u and UDP %u open | %.1f ms | |\n", load::kGatewayPort,
                load::kAgentUdpPort, r.startup_ms);
    std::printf("| VmRSS after the gateway load | %.2f MiB | |\n", r.loaded_rss_kib / 1024.0);

    std::printf("\nGoals\n");
    // The first pass judges only the goal-size rows, on both throughput and p99. The second pass
    // judges the rest on p99 alone.
    for (auto& row : r.rows) {
        if (row.connections != kGoalConnections)
            continue;
        const double ratio =
            row.baseline.PerSecond() > 0 ? row.agent.PerSecond() / row.baseline.PerSecond() : 0;
        const double p99_ratio = row.baseline.Percentile(0.99) > 0
                                     ? row.agent.Percentile(0.99) / row.baseline.Percentile(0.99)
                                     : 0;
        std::printf("  %s at %d connections: throughput %.2f of the baseline (>= %.1f) %s; "
                    "p99 %.2f x the baseline's (<= %.0f) %s\n",
                    row.what, row.connections, ratio, kThroughputGoal,
                    YesNo(ratio >= kThroughputGoal), p99_ratio, kP99Goal,
                    YesNo(p99_ratio > 0 && p99_ratio <= kP99Goal));
    }
    for (auto& row : r.rows) {
        if (row.connections == kGoalConnections)
            continue;
        const double p99_ratio = row.baseline.Percentile(0.99) > 0
                                     ? row.agent.Percentile(0.99) / row.baseline.Percentile(0.99)
                                     : 0;
        std::printf("  %s at %d connections: p99 %.2f x the baseline's (<= %.0f) %s\n", row.what,
                    row.connections, p99_ratio, kP99Goal,
                    YesNo(p99_ratio > 0 && p99_ratio <= kP99Goal));
    }
    for (int i = 0; i < 2; i++) {
        // With no failures and at least one answer, a maximum of 260 ms is met and 280 ms is
        // missed.
        const double max_ms = r.udp[i].Percentile(1.0) / 1e3;
        std::printf("  %d status request(s) at once answered within one pass (max <= %d ms + %d "
                    "ms): %s\n",
                    at_once[i], kUdpPassMs, kUdpSlackMs,
                    YesNo(r.udp[i].failed == 0 && r.udp[i].completed > 0 &&
                          max_ms <= kUdpPassMs + kUdpSlackMs));
    }
    std::printf("  idle VmRSS < %.0f MiB: %s\n", kRssGoalMib,
                YesNo(r.idle_rss_kib > 0 && r.idle_rss_kib < kRssGoalMib * 1024));
    // Below kIdleJudgedS, one 10 ms tick already exceeds the goal: --quick idles for 1 s, where
    // one tick is 1 %, above 0.5 %.
    if (r.idle_seconds < kIdleJudgedS) {
        // One clock tick is 1 % of one core over one second.
        std::printf("  idle CPU < %.1f %% of one core: not judged over %d s\n", kCpuGoalPercent,
                    r.idle_seconds);
    } else {
        std::printf("  idle CPU < %.1f %% of one core: %s\n", kCpuGoalPercent,
                    YesNo(r.idle_cpu_percent >= 0 && r.idle_cpu_percent < kCpuGoalPercent));
    }
}

} // namespace bench
