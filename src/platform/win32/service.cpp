// The service control manager: the hand-over, the service's control handler
// and status, the management calls and the service's registry entries.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace plat {

namespace {

// The process runs one service of its own; its name in the dispatcher's table.
char service_name[] = "Quorvant";

constexpr char kAdvapiLibrary[] = "ADVAPI32.DLL";
constexpr char kRegisterPlainName[] = "RegisterServiceCtrlHandlerA";
constexpr char kRegisterExName[] = "RegisterServiceCtrlHandlerExA";
// Ends in a backslash so that a service's name can be appended directly; kKeyNameSize bounds the
// joined name.
constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr char kApplicationLogKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
constexpr char kDescriptionValue[] = "Description";
constexpr char kMessageFileValue[] = "EventMessageFile";
constexpr char kTypesSupportedValue[] = "TypesSupported";
// Error, warning and information events.
constexpr DWORD kTypesSupported =
    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
// The program path in quotation marks, and a service key's name.
constexpr size_t kQuotedPathSize = 520;
constexpr size_t kKeyNameSize = 300;

using RegisterPlainFn = SERVICE_STATUS_HANDLE(WINAPI*)(LPCSTR, LPHANDLER_FUNCTION);
using RegisterExFn = SERVICE_STATUS_HANDLE(WINAPI*)(LPCSTR, LPHANDLER_FUNCTION_EX, LPVOID);

// These are shared between the caller's thread and the threads on which the dispatcher runs the
// trampolines, hence atomic.
std::atomic<ServiceMainFn> service_main{nullptr};
std::atomic<ServiceControlHandler> control_handler{nullptr};
std::atomic<SERVICE_STATUS_HANDLE> hServiceStatus{nullptr};

// The service's arguments are ignored; with no body stored, the service main returns at once.
VOID WINAPI ServiceMainTrampoline(DWORD, LPSTR*) {
    ServiceMainFn body = service_main.load();
    if (body != nullptr) {
        body();
    }
}

VOID WINAPI PlainHandlerTrampoline(DWORD control) {
    ServiceControlHandler handler = control_handler.load();
    if (handler != nullptr) {
        handler(control);
    }
}

// Every control, including one the handler does not act on, is answered with NO_ERROR.
DWORD WINAPI ExHandlerTrampoline(DWORD control, DWORD, LPVOID, LPVOID) {
    PlainHandlerTrampoline(control);
    return NO_ERROR;
}

SC_HANDLE AsScHandle(ScmHandle handle) {
    return static_cast<SC_HANDLE>(handle);
}

// Turns a success flag into 0 or the thread's last error; call it right after the system call, so
// that nothing changes that error first.
int ErrorOf(BOOL ok) {
    return ok ? 0 : static_cast<int>(GetLastError());
}

DWORD AccessRights(ScmAccess access) {
    switch (access) {
    case ScmAccess::StopAndQuery:
        return SERVICE_STOP | SERVICE_QUERY_STATUS;
    case ScmAccess::Start:
        return SERVICE_START;
    case ScmAccess::All:
    default:
        return SERVICE_ALL_ACCESS;
    }
}

// The length counts the terminating null, which a REG_SZ value carries.
LONG SetString(HKEY key, const char* name, const char* value) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                          static_cast<DWORD>(strlen(value) + 1));
}

} // namespace

int ServiceDispatch(ServiceMainFn main) {
    // Stored before the dispatcher starts, because ServiceMainTrampoline reads it on the
    // dispatcher's thread.
    service_main = main;
    SERVICE_TABLE_ENTRYA table[] = {{service_name, ServiceMainTrampoline}, {nullptr, nullptr}};
    // StartServiceCtrlDispatcherA blocks until the service has stopped; it fails at once when the
    // service control manager did not start the process, and that error is returned.
    if (!StartServiceCtrlDispatcherA(table)) {
        return static_cast<int>(GetLastError());
    }
    return 0;
}

bool ServiceRegisterHandler(const char* service, ServiceControlHandler handler, bool plain) {
    // Stored before registration, so that a control arriving as soon as registration succeeds
    // already finds the handler.
    control_handler = handler;
    // Looked up at run time: the extended registration does not exist on NT 4.
    HMODULE advapi = GetModuleHandleA(kAdvapiLibrary);
    // GetModuleHandleA only finds a module that is already loaded and takes no reference, so
    // nothing is released afterwards.
    if (advapi == nullptr) {
        return false;
    }
    SERVICE_STATUS_HANDLE status = nullptr;
    // plain picks the older registration, whose handler receives only the control code.
    if (plain) {
        auto register_plain = reinterpret_cast<RegisterPlainFn>(
            reinterpret_cast<void*>(GetProcAddress(advapi, kRegisterPlainName)));
        if (register_plain == nullptr) {
            return false;
        }
        status = register_plain(service, PlainHandlerTrampoline);
    } else {
        auto register_ex = reinterpret_cast<RegisterExFn>(
            reinterpret_cast<void*>(GetProcAddress(advapi, kRegisterExName)));
        if (register_ex == nullptr) {
            return false;
        }
        status = register_ex(service, ExHandlerTrampoline, nullptr);
    }
    // A failed registration stores null, which makes ServiceReportStatus do nothing.
    hServiceStatus = status;
    return status != nullptr;
}

void ServiceReportStatus(const ServiceStatus& status) {
    SERVICE_STATUS_HANDLE handle = hServiceStatus.load();
    if (handle == nullptr) {
        return;
    }
    SERVICE_STATUS record = {};
    record.dwServiceType = status.service_type;
    record.dwCurrentState = status.current_state;
    record.dwControlsAccepted = status.controls_accepted;
    record.dwWin32ExitCode = status.exit_code;
    record.dwServiceSpecificExitCode = status.specific_exit_code;
    record.dwCheckPoint = status.checkpoint;
    record.dwWaitHint = status.wait_hint;
    SetServiceStatus(handle, &record);
}

int ScmOpenManager(ScmHandle& manager) {
    SC_HANDLE handle = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    // The handle is stored even when null, so the caller can pass it to ScmClose either way.
    manager = handle;
    return ErrorOf(handle != nullptr);
}

int ScmCreateService(ScmHandle manager, const ServiceIdentity& identity) {
    // Quoted, so that a path with spaces names the program and not a prefix of it.
    char quoted[kQuotedPathSize];
    // The two quotation marks and the terminator take 3 bytes, so paths of up to 517 characters
    // fit in the 520-byte buffer.
    int length = snprintf(quoted, sizeof(quoted), "\"%s\"", identity.program_path);
    if (length < 0 || static_cast<size_t>(length) >= sizeof(quoted)) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    // An absent or empty group is passed as null, which gives the service no load-order group.
    const char* group = identity.load_order_group != nullptr && identity.load_order_group[0] != '\0'
                            ? identity.load_order_group
                            : nullptr;
    // Dependencies, account and password are null, so the service runs as LocalSystem; on_demand
    // selects demand start, otherwise automatic start.
    SC_HANDLE service = CreateServiceA(
        AsScHandle(manager), identity.name, identity.display_name, SERVICE_ALL_ACCESS,
        kServiceTypeInteractiveOwn, identity.on_demand ? SERVICE_DEMAND_START : SERVICE_AUTO_START,
        SERVICE_ERROR_NORMAL, quoted, group, nullptr, nullptr, nullptr, nullptr);
    if (service == nullptr) {
        return static_cast<int>(GetLastError());
    }
    // Only the creation matters here; the handle is closed, and later calls open the service again
    // by name.
    CloseServiceHandle(service);
    return 0;
}

int ScmOpenService(ScmHandle manager, const char* name, ScmAccess access, ScmHandle& service) {
    SC_HANDLE handle = OpenServiceA(AsScHandle(manager), name, AccessRights(access));
    service = handle;
    return ErrorOf(handle != nullptr);
}

int ScmStopService(ScmHandle service) {
    // The status that the stop call fills in is discarded.
    SERVICE_STATUS status = {};
    return ErrorOf(ControlService(AsScHandle(service), SERVICE_CONTROL_STOP, &status));
}

int ScmQueryState(ScmHandle service, unsigned long& state) {
    SERVICE_STATUS status = {};
    // On failure state keeps its previous value and the error is returned.
    if (!QueryServiceStatus(AsScHandle(service), &status)) {
        return static_cast<int>(GetLastError());
    }
    state = status.dwCurrentState;
    return 0;
}

int ScmDeleteService(ScmHandle service) {
    // DeleteService only marks the service for deletion; it is removed once it has stopped and
    // every handle to it is closed.
    return ErrorOf(DeleteService(AsScHandle(service)));
}

int ScmStartService(ScmHandle service) {
    return ErrorOf(StartServiceA(AsScHandle(service), 0, nullptr));
}

void ScmClose(ScmHandle handle) {
    if (handle != nullptr) {
        CloseServiceHandle(AsScHandle(handle));
    }
}

// The service control manager watches no heartbeat.
unsigned long long ServiceWatchdogUsec() {
    return 0;
}

// There is nothing to notify, because ServiceWatchdogUsec reports no heartbeat interval.
void ServiceWatchdogNotify() {}

long SetServiceDescription(const ServiceIdentity& identity) {
    char key_name[kKeyNameSize];
    snprintf(key_name, sizeof(key_name), "%s%s", kServicesKey, identity.name);
    HKEY key = nullptr;
    LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_name, 0, KEY_ALL_ACCESS, &key);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    result = SetString(key, kDescriptionValue, identity.description);
    // The key is flushed only when the value was written; the first registry error is the one
    // returned.
    if (result == ERROR_SUCCESS) {
        result = RegFlushKey(key);
    }
    RegCloseKey(key);
    return result;
}

// Failures go unreported: a missing log key returns at once, and a failed create skips the values.
void AddEventSource(const char* source, const char* message_file) {
    HKEY application = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kApplicationLogKey, 0, KEY_ALL_ACCESS, &application) !=
        ERROR_SUCCESS) {
        return;
    }
    HKEY key = nullptr;
    DWORD disposition = 0;
    // Creates the source's key, or opens it if it already exists, so repeated calls overwrite the
    // values.
    if (RegCreateKeyExA(application, source, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, &disposition) == ERROR_SUCCESS) {
        // A null message file is written as an empty string.
        SetString(key, kMessageFileValue, message_file != nullptr ? message_file : "");
        DWORD types = kTypesSupported;
        RegSetValueExA(key, kTypesSupportedValue, 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&types), sizeof(types));
        RegFlushKey(key);
        RegCloseKey(key);
    }
    RegFlushKey(application);
    RegCloseKey(application);
}

void DeleteEventSource(const char* source) {
    HKEY application = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kApplicationLogKey, 0, KEY_ALL_ACCESS, &application) !=
        ERROR_SUCCESS) {
        return;
    }
    // The result is not checked, so deleting a source that does not exist passes silently.
    RegDeleteKeyA(application, source);
    RegFlushKey(application);
    RegCloseKey(application);
}

} // namespace plat
