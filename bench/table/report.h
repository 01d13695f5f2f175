// The table and the goals it is read against.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "options.h"
#include "sample.h"

namespace bench {

inline constexpr int kUnits = 32;
inline constexpr int kUdpPassMs = 250;
inline constexpr int kUdpMaxAtOnce = 6;

struct GatewayRow {
    const char* what;
    int connections;
    Sample agent, baseline;
};

struct Results {
    double startup_ms = -1;
    long idle_rss_kib = -1;
    double idle_cpu_percent = -1;
    int idle_seconds = 0;
    long loaded_rss_kib = -1;
    Sample udp[2]; // one request, six at once
    std::vector<GatewayRow> rows;
    std::map<std::string, double> decode_ns;
    int agent_exit = -1;
    std::vector<std::string> problems;
};

void PrintTable(const Options& o, Results& r);

} // namespace bench
