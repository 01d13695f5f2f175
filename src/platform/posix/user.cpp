// Linux backend: messages to the interactive user and the beep.
//
// Terminal Services exist only on Windows; a message goes to stderr and to
// syslog instead, and the call returns at once.
#include <cstdio>
#include <syslog.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/system_log.h"

namespace plat {

void TerminalServicesBind() {}
void TerminalServicesRelease() {}

int MessageBoxUser(const char* text, const char* caption, unsigned long /*style*/) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
    OpenSystemLog();
    syslog(LOG_ERR, "%s: %s", caption, text);
    constexpr int kIdOk = 1;
    return kIdOk;
}

void Beep() {
    if (isatty(STDERR_FILENO)) {
        (void)!write(STDERR_FILENO, "\a", 1);
    }
}

} // namespace plat
