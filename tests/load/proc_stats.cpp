/*
 * Reads a process's /proc entries to count its open descriptors, find its resident set size and
 * add up its user and system processor ticks. Each function reads its own entry on each call and
 * keeps no state. Each returns -1 when the entry cannot be read or lacks the field it needs.
 */
#include "proc_stats.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace proc {

namespace {

// The whole file as text. It is empty when the file cannot be opened, and the callers then find no
// field and return -1.
std::string ProcFile(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

long OpenDescriptors(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    long count = 0;
    // Each entry of the fd folder is one open descriptor. An error while listing, such as the
    // process having exited, gives -1 rather than a partial count.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
        count++;
    return ec ? -1 : count;
}

long ResidentKib(pid_t pid) {
    constexpr char kField[] = "VmRSS:";
    std::istringstream lines(ProcFile(pid, "status"));
    for (std::string line; std::getline(lines, line);) {
        // rfind at position 0 tests for a prefix. The number after the six-character label is
        // parsed with leading blanks skipped, so "VmRSS:   5120 kB" gives 5120.
        if (line.rfind(kField, 0) == 0)
            return std::strtol(line.c_str() + sizeof kField - 1, nullptr, 10);
    }
    return -1;
}

long CpuTicks(pid_t pid) {
    const std::string text = ProcFile(pid, "stat");
    // The command name may hold spaces: the fields are counted after its ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Skipping ") " leaves the state field first, so the count starts at field 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = -1;
    long stime = -1;
    // Fields 3 onwards; utime is field 14, stime field 15.
    for (int index = 3; index <= 15 && fields >> field; index++) {
        if (index == 14)
            utime = std::strtol(field.c_str(), nullptr, 10);
        if (index == 15)
            stime = std::strtol(field.c_str(), nullptr, 10);
    }
    return utime < 0 || stime < 0 ? -1 : utime + stime;
}

} // namespace proc
