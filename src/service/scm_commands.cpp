// Service control manager commands. This build does not manage the service
// yet: each command says so.
#include "diag/trace.h"
#include "platform/platform.h"
#include "service/scm.h"
#include "service/service.h"

namespace {
void NotAvailable(const char* command) {
    printfc_f("\n%s: managing the service is not available on this build.\n", command);
}
} // namespace

int CmdInstallService(int) {
    NotAvailable("-install");
    return 0;
}
void CmdRemoveService() {
    NotAvailable("-remove");
}
void CmdStopService() {}
void CmdStartService() {
    NotAvailable("-start");
}
void MakeRegistryEntry() {}

int MessageBoxWin(const char* text, const char* caption, unsigned long style) {
    return plat::MessageBoxUser(text, caption, style);
}

void ServiceMain() {
    // The service manager's stop request ends the service body like a
    // console stop.
    plat::InstallServiceStopControl([] {
        printfc("\n\rHandler - SERVICE_CONTROL_STOP");
        printfc("\n\rGet STOP signal..");
        printfc("\n\rHandler - StopService()");
        StopService();
        plat::PostQuit(MainId.load());
    });
    RunService();
}
