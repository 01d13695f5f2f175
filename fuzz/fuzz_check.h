// The checks of the fuzz targets: a broken invariant ends the run like a
// sanitizer report, with a summary line that names it.
#pragma once

#include <sanitizer/common_interface_defs.h>

#include <cstdio>
#include <cstdlib>

// The summary goes where the sanitizers report, which stays open even when
// libFuzzer closes the target's stderr (-close_fd_mask=2).
[[noreturn]] inline void FuzzCheckFailed(const char* what, const char* file, int line) {
    char text[512];
    std::snprintf(text, sizeof text, "invariant broken: %s at %s:%d", what, file, line);
    __sanitizer_report_error_summary(text);
    __sanitizer_print_stack_trace();
    std::abort();
}

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition))                                                                          \
            FuzzCheckFailed(#condition, __FILE__, __LINE__);                                       \
    } while (0)
