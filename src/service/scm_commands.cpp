// The service control manager commands, the service's own entry and its
// control handler.
#include <cstdio>
#include <mutex>

#include "diag/trace.h"
#include "platform/platform.h"
#include "service/scm.h"
#include "service/service.h"

plat::ServiceStatus ssStatus;
// ssStatus is written by the service's start and by the control handler,
// which the manager may call on its own thread as soon as it is registered.
static std::mutex g_csServiceStatus;
// Set by a stop request: a start that comes later reports no "running".
static bool g_bStopRequested = false;

namespace {
constexpr size_t kProgramPathSize = 512;
constexpr unsigned kCommandPauseMs = 1000;
constexpr unsigned long kStopWaitHintMs = 5000;
// The stop wait gives up when the service stays stop-pending this many
// seconds, six times the wait hint the service itself announces.
constexpr int kStopWaitRounds = 30;
constexpr size_t kErrorTextSize = 512;

plat::ServiceIdentity Identity(const char* program_path, bool on_demand) {
    return plat::ServiceIdentity{kServiceName, kServiceDisplayName, kServiceDescription,
                                 program_path, ProcessPriority,     on_demand};
}

// Writes the system's text for the error and, with `box`, shows it.
void ErrorReport(int error, bool box) {
    char text[kErrorTextSize];
    plat::SystemErrorText(error, text, sizeof text);
    printfc_f("%s\n", text);
    if (box) {
        MessageBoxWin(text, "Error", plat::kMbOk);
    }
}

// An error report followed by the name of the call that failed.
void CallFailed(int error, bool box, const char* call) {
    ErrorReport(error, box);
    printfc(call);
}

// What a command writes and asks for on its way to the service.
struct ServiceAccess {
    // Written once the service control manager was asked for, whether or
    // not it opened; null for nothing.
    const char* after_manager;
    // Written before the service is opened; null for nothing.
    const char* before_service;
    plat::ScmAccess rights;
    // A failure to open the service is also shown to the user.
    bool box_when_service_fails;
};

// Opens the service control manager and the service, runs the command on
// the service and closes both. A failed opening is reported (the manager's
// always with a box) and skips the rest.
template <typename Command> void OnService(const ServiceAccess& access, Command command) {
    plat::ScmHandle manager = nullptr;
    int error = plat::ScmOpenManager(manager);
    if (access.after_manager != nullptr) {
        printfc(access.after_manager);
    }
    if (error != 0) {
        CallFailed(error, true, "OpenSCManager failed - ");
        return;
    }
    if (access.before_service != nullptr) {
        printfc(access.before_service);
    }
    plat::ScmHandle service = nullptr;
    error = plat::ScmOpenService(manager, kServiceName, access.rights, service);
    if (error != 0) {
        CallFailed(error, access.box_when_service_fails, "OpenService failed - ");
    } else {
        command(service);
        plat::ScmClose(service);
    }
    plat::ScmClose(manager);
}

void StopWait(plat::ScmHandle service) {
    printfc_f("Stopping %s\n", kServiceDisplayName);
    plat::SleepMs(kCommandPauseMs);
    unsigned long state = 0;
    int error = plat::ScmQueryState(service, state);
    for (int round = 0; error == 0 && state == plat::kServiceStopPending && round < kStopWaitRounds;
         ++round) {
        printfc(".");
        plat::SleepMs(kCommandPauseMs);
        error = plat::ScmQueryState(service, state);
    }
    if (error == 0 && state == plat::kServiceStopped) {
        printfc_f("%s stopped.\n", kServiceDisplayName);
        return;
    }
    ErrorReport(error != 0 ? error : plat::LastSystemError(), false);
    printfc_f("%s failed to stop.\n", kServiceDisplayName);
}

void ServiceControl(unsigned long control) {
    switch (control) {
    case plat::kControlStop:
        printfc("\n\rHandler - SERVICE_CONTROL_STOP");
        printfc("\n\rGet STOP signal..");
        printfc("\n\rHandler - StopService()");
        {
            std::lock_guard lock(g_csServiceStatus);
            g_bStopRequested = true;
            ssStatus.exit_code = 0;
            ssStatus.current_state = plat::kServiceStopPending;
            ssStatus.checkpoint = 0;
            ssStatus.wait_hint = kStopWaitHintMs;
        }
        StopService();
        {
            std::lock_guard lock(g_csServiceStatus);
            plat::ServiceReportStatus(ssStatus);
            ssStatus.current_state = plat::kServiceStopped;
            ssStatus.wait_hint = 0;
        }
        break;
    case plat::kControlInterrogate:
        printfc("\n\rHandler - SERVICE_CONTROL_INTERROGATE");
        break;
    default:
        printfc("\n\rHandler - other control");
        break;
    }
    std::lock_guard lock(g_csServiceStatus);
    plat::ServiceReportStatus(ssStatus);
}
} // namespace

void ServiceMain() {
    int os = GetVersionWin();
    if (os > plat::kOsLastWithoutTerminalServices) {
        plat::TerminalServicesBind();
    }
    bool plain = os == plat::kOsWithPlainControlHandler;
    if (!plat::ServiceRegisterHandler(kServiceName, ServiceControl, plain)) {
        if (!plain) {
            plat::TerminalServicesRelease();
        }
        return;
    }
    {
        std::lock_guard lock(g_csServiceStatus);
        const unsigned long stop_state = ssStatus.current_state;
        ssStatus = plat::ServiceStatus{};
        ssStatus.current_state = g_bStopRequested ? stop_state : plat::kServiceRunning;
        ssStatus.controls_accepted = os > plat::kOsLastWithoutTerminalServices
                                         ? plat::kAcceptStop | plat::kAcceptSessionChange
                                         : plat::kAcceptStop;
        plat::ServiceReportStatus(ssStatus);
    }
    RunService();
}

int CmdInstallService(int on_demand) {
    char path[kProgramPathSize];
    if (!plat::ProgramFullPath(path, sizeof path)) {
        ErrorReport(plat::LastSystemError(), true);
        printfc_f("Unable to install %s\n", kServiceDisplayName);
        printfc("....press any key to delete old installation and repeat.\n");
        std::getchar();
        return 1;
    }
    plat::ServiceIdentity identity = Identity(path, on_demand != 0);
    plat::ScmHandle manager = nullptr;
    int error = plat::ScmOpenManager(manager);
    if (error != 0) {
        ErrorReport(error, true);
    } else {
        printfc("\n\rCreateService");
        error = plat::ScmCreateService(manager, identity);
        if (error == 0) {
            printfc_f("%s installed.\n", kServiceDisplayName);
        } else {
            ErrorReport(error, true);
        }
        plat::ScmClose(manager);
        long registry = plat::SetServiceDescription(identity);
        if (registry != 0) {
            return static_cast<int>(registry);
        }
    }
    MakeRegistryEntry();
    plat::SleepMs(kCommandPauseMs);
    return 0;
}

void MakeRegistryEntry() {
    plat::AddEventSource(kServiceName, ProgramPath);
}

void CmdRemoveService() {
    OnService({nullptr, nullptr, plat::ScmAccess::All, false}, [](plat::ScmHandle service) {
        if (plat::ScmStopService(service) == 0) {
            StopWait(service);
        }
        printfc("\nDelete service\n");
        int error = plat::ScmDeleteService(service);
        if (error == 0) {
            printfc_f("%s removed.\n", kServiceDisplayName);
        } else {
            CallFailed(error, false, "DeleteService failed - ");
        }
    });
    plat::DeleteEventSource(kServiceName);
    plat::SleepMs(kCommandPauseMs);
}

void CmdStopService() {
    OnService({"\n\rCmdStopService-start", "\n\rCmdStopService SERVICE_CONTROL_STOP",
               plat::ScmAccess::StopAndQuery, false},
              [](plat::ScmHandle service) {
                  if (plat::ScmStopService(service) == 0) {
                      StopWait(service);
                  }
              });
    plat::SleepMs(kCommandPauseMs);
    printfc("\n\rCmdStopService-end");
}

void CmdStartService() {
    OnService({nullptr, "\nStart service (CmdStartService)\n", plat::ScmAccess::Start, true},
              [](plat::ScmHandle service) {
                  int error = plat::ScmStartService(service);
                  if (error != 0) {
                      CmdStopService();
                      ErrorReport(error, true);
                      printfc_f("%s failed to start.\n", kServiceDisplayName);
                  }
              });
    plat::SleepMs(kCommandPauseMs);
}

int MessageBoxWin(const char* text, const char* caption, unsigned long style) {
    return plat::MessageBoxUser(text, caption, style);
}
