/*
 * Runs a Google Benchmark program through the shell and turns its JSON output into a map from
 * benchmark name to CPU nanoseconds. The output is never parsed as JSON: each record is the text
 * between one "name" key and the next, and its fields are picked out by string search.
 */
#include "decode_case.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace bench {

namespace {

constexpr char kMedianSuffix[] = "_median";

} // namespace

std::map<std::string, double> RunDecodeBench(const std::string& program, double min_time,
                                             int repetitions) {
    std::map<std::string, double> result;
    const std::string command = "'" + program + "' --benchmark_format=json --benchmark_min_time=" +
                                std::to_string(min_time) +
                                " --benchmark_repetitions=" + std::to_string(repetitions) +
                                " --benchmark_report_aggregates_only=true 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::string json;
    char chunk[4096];
    for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        json.append(chunk, n);
    // A nonzero exit status, like a failed popen, yields an empty map even if some output was
    // read.
    if (pclose(pipe) != 0)
        return result;
    auto field = [&](std::size_t from, std::size_t to, const std::string& key) -> std::string {
        const std::size_t at = json.find("\"" + key + "\": ", from);
        // A key that only appears in a later record counts as absent and gives "".
        if (at == std::string::npos || at > to)
            return "";
        // Skips the quote, key, quote, colon and space: for "cpu_time" the value starts 12
        // characters past at.
        std::size_t begin = at + key.size() + 4;
        std::size_t end = json.find_first_of(",\n}", begin);
        std::string value = json.substr(begin, end - begin);
        value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
        return value;
    };
    const std::size_t benchmarks = json.find("\"benchmarks\"");
    for (std::size_t at = json.find("\"name\": ", benchmarks); at != std::string::npos;) {
        const std::size_t next = json.find("\"name\": ", at + 1);
        const std::size_t end = next == std::string::npos ? json.size() : next;
        std::string name = field(at, end, "name");
        if (repetitions > 1) {
            // With repetitions only the median aggregate is kept. For "BM_DecodeKorax_median" (21
            // characters) the suffix starts at 21 - 7 = 14, so the stored name is
            // "BM_DecodeKorax". The min keeps short names from underflowing; they fail the
            // comparison and are dropped.
            const std::size_t suffix =
                name.size() - std::min(name.size(), sizeof kMedianSuffix - 1);
            if (name.compare(suffix, std::string::npos, kMedianSuffix) != 0)
                name.clear();
            else
                name.erase(suffix);
        }
        const std::string error = field(at, end, "error_occurred");
        const std::string unit = field(at, end, "time_unit");
        double value = std::strtod(field(at, end, "cpu_time").c_str(), nullptr);
        // Nanoseconds pass through unchanged.
        if (unit == "us")
            value *= 1e3;
        else if (unit == "ms")
            value *= 1e6;
        // Records without a time_unit are skipped, as are errored ones and unmatched names under
        // repetitions.
        if (!name.empty() && error != "true" && unit != "")
            result[name] = value;
        at = next;
    }
    return result;
}

} // namespace bench
