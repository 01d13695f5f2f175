// The service host: entry, service body, threads and the stop sequence.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

inline constexpr const char kServiceName[] = "Quorvant";
inline constexpr const char kServiceDisplayName[] = "Quorvant - KLD347 Monitor";
inline constexpr const char kServiceDescription[] = "UPS KLD347 monitoring service";

inline constexpr int kExitNormal = 0;
inline constexpr int kExitSignal = 1;
inline constexpr int kExitNoConfig = 2;

// Set by the trace options: the service body runs in the foreground.
extern int start_app;
// The argument after -install or -install1: the service's load-order group.
extern char ProcessPriority[128];
// The program path as the process received it (its first argument).
extern char ProgramPath[512];
// Thread that runs the message loop.
extern std::atomic<unsigned long> MainId;
extern std::atomic<int> was_term_signal;
extern plat::Thread hNetworkTimerProcess;
extern plat::Thread hTimerProcess;

// The command option found on the command line, if any. Check, Help and
// Version inspect instead of acting: they never touch the service.
enum class OptionCommand {
    None,
    Install,
    InstallOnDemand,
    Remove,
    Quit,
    Stop,
    Start,
    Restart,
    Check,
    Help,
    Version,
};
// Reads the options left to right: trace options set the switches, the
// first command option ends the reading (`index` is its position). The
// argument after -install or -install1 is never read as an option.
OptionCommand ReadOptions(int argc, char** argv, int& index);
// Applies the configuration's trace settings to the switches and levels.
void ApplyConfiguredTrace();

// The process entry's logic: reads the options and takes one of the three roles.
int WinMain(int argc, char** argv);
// The OS code of the running system.
int GetVersionWin();

void RunService();
void StartThreads();
void StopThreads();
void StopService();
int ControlHandler(unsigned long event);
void Catcher(int signo);

// Clears the service host's state, folders, trace and configuration (tests).
void ServiceReset();
