// The application event log, error numbers and their system texts.
#include <windows.h>

#include <cstdio>

#include "platform/platform.h"

namespace plat {

namespace {

constexpr WORD kNoCategory = 0;
// Informational severity, facility 0, code 1.
constexpr DWORD kInfoEventId = 0x40000001;

} // namespace

// Registers the source, reports one string and deregisters on each call; returns false when the
// registration or the report fails.
bool ReportEventInfo(const char* source, const char* text) {
    HANDLE log = RegisterEventSourceA(nullptr, source);
    if (log == nullptr) {
        return false;
    }
    LPCSTR strings[1] = {text};
    BOOL reported = ReportEventA(log, EVENTLOG_INFORMATION_TYPE, kNoCategory, kInfoEventId, nullptr,
                                 1, 0, strings, nullptr);
    DeregisterEventSource(log);
    return reported != 0;
}

int LastSystemError() {
    return static_cast<int>(GetLastError());
}

void SystemErrorText(int error, char* out, size_t size) {
    if (size == 0) {
        return;
    }
    out[0] = '\0';
    char* message = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<LPSTR>(&message), 0, nullptr);
    // The output stays empty when the system has no text for the number.
    if (length == 0 || message == nullptr) {
        return;
    }
    // Trailing line breaks are cut: a text of length 20 ending in "\r\n" keeps 18 characters.
    while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r')) {
        --length;
    }
    // snprintf cuts the text to size - 1 characters; the buffer that FormatMessage allocated is
    // freed with LocalFree.
    snprintf(out, size, "%.*s", static_cast<int>(length), message);
    LocalFree(message);
}

} // namespace plat
