// Linux backend: the event log is syslog; error numbers and their texts.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <syslog.h>

#include "platform/platform.h"
#include "platform/posix/service_errors.h"
#include "platform/posix/system_log.h"

namespace plat {

namespace {
// openlog keeps the pointer it is given: the identity must outlive every record.
constexpr char kSystemLogIdentity[] = "Quorvant";
std::once_flag g_system_log_opened;
} // namespace

void OpenSystemLog() {
    std::call_once(g_system_log_opened, [] { openlog(kSystemLogIdentity, LOG_PID, LOG_DAEMON); });
}

// Every record goes under the product's name; the one source the agent
// reports under is that name.
bool ReportEventInfo(const char* /*source*/, const char* text) {
    OpenSystemLog();
    syslog(LOG_INFO, "%s", text);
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
