// The measurements of one case: counts, latencies and processor time,
// merged over the case's runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

struct Sample {
    long completed = 0;
    long failed = 0;
    double seconds = 0;
    // Processor time over the measuring window: the server's and this
    // client's own, in seconds.
    double server_cpu_s = -1;
    double client_cpu_s = -1;
    std::vector<double> latency_us;
    // The rates of the runs merged into this one.
    std::vector<double> rates;

    // The median of the merged runs' rates, or this run's own.
    double PerSecond() const {
        if (!rates.empty()) {
            std::vector<double> sorted = rates;
            std::sort(sorted.begin(), sorted.end());
            return sorted[sorted.size() / 2];
        }
        return seconds > 0 ? static_cast<double>(completed) / seconds : 0;
    }
    // Adds one run: counts and times summed, latencies pooled.
    void Merge(Sample&& run) {
        const bool first = rates.empty();
        rates.push_back(run.PerSecond());
        completed += run.completed;
        failed += run.failed;
        seconds += run.seconds;
        latency_us.insert(latency_us.end(), run.latency_us.begin(), run.latency_us.end());
        server_cpu_s = (first || server_cpu_s >= 0) && run.server_cpu_s >= 0
                           ? (first ? 0 : server_cpu_s) + run.server_cpu_s
                           : -1;
        client_cpu_s = (first ? 0 : client_cpu_s) + run.client_cpu_s;
    }
    // The server's processor time per completed operation, microseconds.
    double CpuPerOp() const {
        return server_cpu_s >= 0 && completed > 0 ? 1e6 * server_cpu_s / completed : -1;
    }
    double ClientCpuPercent() const { return seconds > 0 ? 100 * client_cpu_s / seconds : -1; }
    double Percentile(double p) {
        if (latency_us.empty())
            return 0;
        std::sort(latency_us.begin(), latency_us.end());
        const std::size_t at =
            std::min(latency_us.size() - 1, static_cast<std::size_t>(p * latency_us.size()));
        return latency_us[at];
    }
};

} // namespace bench
