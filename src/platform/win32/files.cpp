// Files open to every account, the event log and system error texts.
#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace plat {

namespace {

// Everyone (WD) may read (GR), write (GW) and delete (SD) the file, so that
// the product's programs under other accounts can use it.
constexpr char kEveryoneReadWriteDelete[] = "D:(A;;GRGWSD;;;WD)";

constexpr WORD kNoCategory = 0;
// Informational severity, facility 0, code 1.
constexpr DWORD kInfoEventId = 0x40000001;

} // namespace

bool FileExists(const char* path) {
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool CreateSharedFile(const char* path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
            kEveryoneReadWriteDelete, SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes = {};
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = GetLastError();
    LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) {
        SetLastError(error);
        return false;
    }
    CloseHandle(file);
    return true;
}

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
    if (length == 0 || message == nullptr) {
        return;
    }
    while (length > 0 && (message[length - 1] == '\n' || message[length - 1] == '\r')) {
        --length;
    }
    snprintf(out, size, "%.*s", static_cast<int>(length), message);
    LocalFree(message);
}

} // namespace plat
