// The runner's command line.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Options {
    std::string agent = QUORVANT_BIN;
    std::string baseline = BASELINE_BIN;
    std::string decode = DECODE_BIN;
    std::vector<int> sizes{1, 64, 1024};
    double seconds = 1.5;
    double warmup = 0.3;
    int repeats = 3;
    int idle_seconds = 60;
    int udp_rounds = 30;
    double decode_min_time = 0.2;
    int decode_repetitions = 5;
    std::string mode = "service";
    int port_wait_s = 300;
};

void Usage();
// False when an option is unknown or a value out of range.
bool ParseOptions(int argc, char** argv, Options& o);

} // namespace bench
