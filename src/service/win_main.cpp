// The process entry: options, the three roles, and the OS code.
#include <cstdio>
#include <cstring>

#include "diag/trace.h"
#include "platform/platform.h"
#include "service/check.h"
#include "service/scm.h"
#include "service/service.h"

// Any trace option sets it to 1. When no command follows, WinMain then runs the service body in
// the foreground instead of calling the service dispatcher.
int start_app = 0;
// 128 bytes including the null, so a load-order group has at most 127 characters.
char ProcessPriority[128];
char ProgramPath[512];

namespace {
constexpr unsigned kCommandPauseMs = 1000;
// Pause between the stop and the start of -restart.
constexpr unsigned kRestartPauseMs = 2000;
constexpr std::uint8_t kMaxLevel = 10;

// Ends a service-management command: the process ends with result 0.
int EndCommand() {
    // Releases what WinMain bound at entry on newer systems. Every command path ends here.
    plat::TerminalServicesRelease();
    return kExitNormal;
}

// Takes the argument after -install or -install1 as the load-order group.
// A group too long for the service control manager is refused.
bool TakeLoadOrderGroup(int argc, char** argv, int index) {
    // With no argument after the command, the group is empty. That argument is never taken as an
    // option, since ReadOptions stops at -install.
    const char* group = index + 1 < argc ? argv[index + 1] : "";
    // A group of 128 or more characters is refused, while 127 fits with its null.
    if (std::strlen(group) >= sizeof ProcessPriority) {
        printfc_f("Load-order group longer than %zu characters: not installed.\n",
                  sizeof ProcessPriority - 1);
        MessageBoxWin("The load-order group is longer than 127 characters.", "Error",
                      plat::kMbOk | plat::kMbIconError);
        return false;
    }
    std::snprintf(ProcessPriority, sizeof ProcessPriority, "%s", group);
    return true;
}

// A failed install removes the service and installs it once more, ignoring the second result. A
// too-long group installs nothing. The process result is always 0.
int Install(int argc, char** argv, int index, int on_demand) {
    if (TakeLoadOrderGroup(argc, argv, index)) {
        if (CmdInstallService(on_demand) != 0) {
            CmdRemoveService();
            CmdInstallService(on_demand);
        }
    }
    return EndCommand();
}

// The "max" options set both levels to 10. Plain -debug and -log leave the levels for
// ApplyConfiguredTrace to raise to 3/2. The last trace option read decides whether the log is on.
void TraceOption(bool log, bool max) {
    if (max) {
        k_monitor1 = kMaxLevel;
        k_monitor = kMaxLevel;
    }
    bDebug = 1;
    bDebugLog = log ? 1 : 0;
    start_app = 1;
}
} // namespace

int GetVersionWin() {
    return plat::GetOsCode();
}

// index follows every argument scanned. Unknown arguments are skipped silently. When no command is
// found, index is left at the last argument, or at 0 with no arguments.
OptionCommand ReadOptions(int argc, char** argv, int& index) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        index = i;
        if (std::strcmp(arg, "-install") == 0) {
            return OptionCommand::Install;
        }
        if (std::strcmp(arg, "-install1") == 0) {
            return OptionCommand::InstallOnDemand;
        }
        if (std::strcmp(arg, "-remove") == 0) {
            return OptionCommand::Remove;
        }
        if (std::strcmp(arg, "-debug") == 0) {
            TraceOption(false, false);
        } else if (std::strcmp(arg, "-debugmax") == 0) {
            TraceOption(false, true);
        } else if (std::strcmp(arg, "-quit") == 0) {
            return OptionCommand::Quit;
        } else if (std::strcmp(arg, "-stop") == 0) {
            return OptionCommand::Stop;
        } else if (std::strcmp(arg, "-start") == 0) {
            return OptionCommand::Start;
        } else if (std::strcmp(arg, "-restart") == 0) {
            return OptionCommand::Restart;
        } else if (std::strcmp(arg, "-log") == 0) {
            TraceOption(true, false);
        } else if (std::strcmp(arg, "-logmax") == 0) {
            TraceOption(true, true);
        } else if (std::strcmp(arg, "-check") == 0) {
            return OptionCommand::Check;
        } else if (std::strcmp(arg, "--help") == 0) {
            return OptionCommand::Help;
        } else if (std::strcmp(arg, "--version") == 0) {
            return OptionCommand::Version;
        }
    }
    return OptionCommand::None;
}

int WinMain(int argc, char** argv) {
    // Keeps at most 511 characters of argv[0], or an empty path when argc is 0.
    std::snprintf(ProgramPath, sizeof ProgramPath, "%s", argc > 0 ? argv[0] : "");
    if (GetVersionWin() > plat::kOsLastWithoutTerminalServices) {
        plat::TerminalServicesBind();
    }

    int index = 0;
    switch (ReadOptions(argc, argv, index)) {
    case OptionCommand::Install:
        return Install(argc, argv, index, 0);
    case OptionCommand::InstallOnDemand:
        return Install(argc, argv, index, 1);
    case OptionCommand::Remove:
        CmdRemoveService();
        return EndCommand();
    case OptionCommand::Quit:
        plat::SleepMs(kCommandPauseMs);
        StopService();
        return EndCommand();
    case OptionCommand::Stop:
        CmdStopService();
        plat::SleepMs(kCommandPauseMs);
        return EndCommand();
    case OptionCommand::Start:
        CmdStartService();
        return EndCommand();
    case OptionCommand::Restart:
        CmdStopService();
        plat::SleepMs(kRestartPauseMs);
        CmdStartService();
        return EndCommand();
    case OptionCommand::Check: {
        // The inspecting commands attach to the parent's console so that their output reaches the
        // shell.
        plat::ConsoleAttachParent();
        const int result = CheckConfiguration();
        // EndCommand's 0 is discarded, so -check exits with CheckConfiguration's own status.
        EndCommand();
        return result;
    }
    case OptionCommand::Help:
        plat::ConsoleAttachParent();
        PrintUsage();
        return EndCommand();
    case OptionCommand::Version:
        plat::ConsoleAttachParent();
        PrintVersion();
        return EndCommand();
    case OptionCommand::None:
        break;
    }

    if (start_app != 0) {
        RunService();
        return kExitNormal;
    }
    // Otherwise this thread is handed to the service dispatcher, which calls ServiceMain. A
    // dispatcher error is shown in a box, and the exit status is still 0.
    int error = plat::ServiceDispatch(ServiceMain);
    if (error != 0) {
        char text[128];
        std::snprintf(text, sizeof text, "Error Calling StartServiceCtrlDispatcher function %ld",
                      static_cast<long>(error));
        MessageBoxWin(text, "Error", plat::kMbIconWarning);
    }
    return kExitNormal;
}
