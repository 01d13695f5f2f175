// What /proc tells about a running process: its open descriptors, resident
// memory and processor time. Shared by the load tests and the benchmark
// runner.
#pragma once

#include <sys/types.h>

namespace proc {

// Each is -1 when /proc does not tell.
long OpenDescriptors(pid_t pid);
// VmRSS in KiB.
long ResidentKib(pid_t pid);
// utime + stime in clock ticks.
long CpuTicks(pid_t pid);

} // namespace proc
