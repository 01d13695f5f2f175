// The decoding row: bench_decode run as a child, its JSON read back.
#pragma once

#include <map>
#include <string>

namespace bench {

// name -> CPU ns per block, from Google Benchmark's JSON: the median of the
// repetitions when there are several. Empty when the program failed.
std::map<std::string, double> RunDecodeBench(const std::string& program, double min_time,
                                             int repetitions);

} // namespace bench
