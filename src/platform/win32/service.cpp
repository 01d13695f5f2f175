// The hand-over to the service control manager.
#include <windows.h>

#include <atomic>

#include "platform/platform.h"

namespace plat {

namespace {

// The process runs one service of its own; its name in the dispatcher's table.
char service_name[] = "Quorvant";

std::atomic<ServiceMainFn> service_main{nullptr};

VOID WINAPI ServiceMainTrampoline(DWORD, LPSTR*) {
    ServiceMainFn body = service_main.load();
    if (body != nullptr) {
        body();
    }
}

} // namespace

int ServiceDispatch(ServiceMainFn main) {
    service_main = main;
    SERVICE_TABLE_ENTRYA table[] = {{service_name, ServiceMainTrampoline}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        return static_cast<int>(GetLastError());
    }
    return 0;
}

} // namespace plat
