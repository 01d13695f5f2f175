/*
 * Parses the runner's command line into an Options that starts from its defaults, then checks the
 * result. Flags are applied left to right, so a later flag overrides an earlier one: "--quick
 * --seconds 2" keeps the quick profile but measures for 2 s.
 */
#include "options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace bench {

void Usage() {
    std::fprintf(
        stderr,
        "usage: bench_table [--quick] [--idle-seconds N] [--seconds S] "
        "[--sizes 1,64,1024]\n"
        "                   [--repeats N] [--udp-rounds N] [--mode service|debug] [--agent PATH]\n"
        "                   [--baseline PATH] [--decode PATH] [--port-wait S]\n");
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        // Advances i past the flag's argument. A flag given last gets an empty string, which atoi
        // and atof turn into 0.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--quick") {
            o.sizes = {1, 8};
            o.seconds = 0.4;
            o.warmup = 0.1;
            o.repeats = 1;
            o.idle_seconds = 1;
            o.udp_rounds = 3;
            o.decode_min_time = 0.01;
            o.decode_repetitions = 1;
        } else if (arg == "--idle-seconds") {
            o.idle_seconds = std::atoi(value().c_str());
        } else if (arg == "--seconds") {
            o.seconds = std::atof(value().c_str());
        } else if (arg == "--repeats") {
            o.repeats = std::atoi(value().c_str());
        } else if (arg == "--udp-rounds") {
            o.udp_rounds = std::atoi(value().c_str());
        } else if (arg == "--port-wait") {
            o.port_wait_s = std::atoi(value().c_str());
        } else if (arg == "--sizes") {
            // Replaces the default list rather than appending to it. An empty item, as in "1,,64",
            // becomes 0 and fails the check below.
            o.sizes.clear();
            std::istringstream list(value());
            for (std::string item; std::getline(list, item, ',');)
                o.sizes.push_back(std::atoi(item.c_str()));
        } else if (arg == "--mode") {
            o.mode = value();
        } else if (arg == "--agent") {
            o.agent = value();
        } else if (arg == "--baseline") {
            o.baseline = value();
        } else if (arg == "--decode") {
            o.decode = value();
        } else {
            // An unknown flag stops parsing at once; the options already applied stay in o.
            return false;
        }
    }
    // Only sizes, seconds, repeats, idle_seconds, udp_rounds and mode are range-checked, so
    // "--repeats" with no value (0) is rejected while "--port-wait" with no value (0) is accepted.
    const bool sizes_ok = !o.sizes.empty() &&
                          std::all_of(o.sizes.begin(), o.sizes.end(), [](int n) { return n > 0; });
    return sizes_ok && o.seconds > 0 && o.repeats > 0 && o.idle_seconds > 0 && o.udp_rounds > 0 &&
           (o.mode == "service" || o.mode == "debug");
}

} // namespace bench
