// Linux backend: the event log is syslog; error numbers and their texts.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "platform/platform.h"
#include "platform/posix/service_errors.h"

namespace plat {

bool ReportEventInfo(const char* source, const char* text) {
    openlog(source, LOG_PID, LOG_DAEMON);
    syslog(LOG_INFO, "%s", text);
    closelog();
    return true;
}

int LastSystemError() {
    return errno;
}

void SystemErrorText(int error, char* out, size_t size) {
    if (const char* service = ServiceErrorText(error)) {
        std::snprintf(out, size, "%s", service);
        return;
    }
    char buffer[256];
    // The GNU variant may return a static text instead of filling the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    std::snprintf(out, size, "%s", text);
}

} // namespace plat
