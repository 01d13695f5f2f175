// The service body, its threads and the stop sequence.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "agent/server.h"
#include "config/ini.h"
#include "diag/event_log.h"
#include "diag/trace.h"
#include "gateway/link.h"
#include "platform/platform.h"
#include "service/folders.h"
#include "service/scm.h"
#include "service/service.h"

// Set by RunService before the threads and the console handler start, because ControlHandler posts
// its quit message to this thread.
std::atomic<unsigned long> MainId{0};
// Only the first termination signal proceeds: Catcher turns 0 into 1 and every later signal
// returns at once.
std::atomic<int> was_term_signal{0};
// StopThreads sets it to 1 on newer systems instead of terminating the network thread, and
// StartThreads clears it before each start.
std::atomic<int> ExitthreadhNetworkProcess{0};
plat::Thread hNetworkTimerProcess;
plat::Thread hTimerProcess;

namespace {
// Pause after the threads are stopped, and again in ControlHandler before the message loop is told
// to quit.
constexpr unsigned kStopWaitMs = 1000;
// Trace levels that the configuration or the trace options raise to.
constexpr std::uint8_t kLowestTraceLevel = 2;
constexpr std::uint8_t kDefaultTraceLevel = 3;
constexpr std::uint8_t kDefaultCommLevel = 2;

// The stop sequence runs at most once per process, whoever asks for it;
// a second call returns at once.
std::atomic<bool> g_stop_started{false};
// Serialises the threads' start and stop.
std::mutex g_threads_lock;

void ExitProcessNow(int code) {
    plat::ProcessExitNow(code);
}

void FormatSignalText(char* out, size_t size, int signo) {
    // Gives the signal number in decimal, then in hexadecimal.
    std::snprintf(out, size, "Received termination signal %u [%XX]", static_cast<unsigned>(signo),
                  static_cast<unsigned>(signo));
}

// Faults end the process inside their signal handler; their line is
// prepared now, while formatting is still allowed.
void PrepareFaultMessages() {
    // Only these four fault signals get a prepared line.
    for (int signo : {SIGSEGV, SIGFPE, SIGILL, SIGABRT}) {
        char text[64];
        char line[72];
        FormatSignalText(text, sizeof text, signo);
        // The 72-byte line holds the "\n\r" prefix plus the 64-byte text.
        std::snprintf(line, sizeof line, "\n\r%s", text);
        plat::SetFaultMessage(signo, line);
    }
}

} // namespace

// A configured DebugLog turns the trace and the log on and takes its level from DebugMode. Any
// active trace whose level is 2 or lower is then raised to 3, with comm level 2. For example,
// -debug leaves k_monitor at 0, which becomes 3/2, while -debugmax sets 10, which stays.
void ApplyConfiguredTrace() {
    bool tracing = bDebug.load() != 0;
    if (INI.System.DebugLog != 0) {
        bDebug = 1;
        bDebugLog = 1;
        k_monitor = INI.System.DebugMode;
        tracing = true;
    }
    if (tracing && k_monitor.load() <= kLowestTraceLevel) {
        k_monitor = kDefaultTraceLevel;
        k_monitor1 = kDefaultCommLevel;
    }
}

void StartThreads() {
    // Takes the same lock as StopThreads, so a start and a stop never interleave.
    std::lock_guard lock(g_threads_lock);
    printfc("\nStart threads:");
    printfc("\n   Network thread ... ");
    // Cleared before each start, since an earlier StopThreads may have left it at 1.
    ExitthreadhNetworkProcess = 0;
    printfc(plat::ThreadStart(hNetworkTimerProcess, NetworkTimerProcess, nullptr) ? "OK"
                                                                                  : "Error!");
    printfc("\n   Timer thread ... ");
    printfc(plat::ThreadStart(hTimerProcess, TimerProcess, nullptr) ? "OK" : "Error!");
}

void StopThreads() {
    std::lock_guard lock(g_threads_lock);
    printfc("\nStop threads:");
    // At or below plat::kOsLastTerminatingThreads both threads are terminated outright. Above it,
    // the network thread only gets the flag and the timer thread only has its handle closed.
    bool old_system = GetVersionWin() <= plat::kOsLastTerminatingThreads;
    // A null handle means the thread never started, so it is skipped.
    if (hNetworkTimerProcess.handle != nullptr) {
        if (old_system) {
            plat::ThreadTerminate(hNetworkTimerProcess);
        } else {
            ExitthreadhNetworkProcess = 1;
        }
        plat::ThreadClose(hNetworkTimerProcess);
    }
    if (hTimerProcess.handle != nullptr) {
        if (old_system) {
            plat::ThreadTerminate(hTimerProcess);
        }
        plat::ThreadClose(hTimerProcess);
    }
}

void StopService() {
    // exchange lets exactly one caller through, whether it is the control handler, the service's
    // stop control, a signal or -quit.
    if (g_stop_started.exchange(true)) {
        return;
    }
    {
        printfc("\n\rStopService-start");
        if (INI.System.EventLog != 0) {
            LogEvent("Stop service Lintavor", kEventCode);
        }
        plat::TerminalServicesRelease();
        printfc("\n\rStopService - CloseComm");
        printfc("\n\rStopService - StopThreads");
        StopThreads();
        plat::SleepMs(kStopWaitMs);
        // The device records stay: the gateway's threads use them until the
        // process ends.
        printfc("\n\rStopService-end");
    }
}

// Shutdown, close, Ctrl-C and Ctrl-Break each run the stop sequence, pause, post quit to the
// message-loop thread and return 1 (handled). Only shutdown is written to the event log. Any other
// event returns 0 and changes nothing.
int ControlHandler(unsigned long event) {
    switch (event) {
    case plat::kConsoleShutdown:
        printfc("\n\rControlHandler - CTRL_SHUTDOWN_EVENT ");
        printfc("\n\nStopping .\n\n");
        if (INI.System.EventLog != 0) {
            LogEvent("System shutdown detected", kEventCode);
        }
        break;
    case plat::kConsoleClose:
        printfc("\n\rControlHandler - CTRL_CLOSE_EVENT ");
        printfc("\n\nStopping .\n\n");
        break;
    case plat::kConsoleCtrlC:
    case plat::kConsoleCtrlBreak:
        printfc("\n\rControlHandler - CTRL_BREAK_EVENT ");
        printfc("\n\nStopping .\n\n");
        break;
    default:
        printfc("\n\rControlHandler - unknow control");
        return 0;
    }
    StopService();
    plat::SleepMs(kStopWaitMs);
    plat::PostQuit(MainId.load());
    return 1;
}

// Runs as the signal handler for termination signals. It logs the signal, runs the stop sequence
// and ends the process with kExitSignal without returning.
void Catcher(int signo) {
    int expected = 0;
    if (!was_term_signal.compare_exchange_strong(expected, 1)) {
        return;
    }
    char text[64];
    FormatSignalText(text, sizeof text, signo);
    printfc("\n\r");
    printfc(text);
    if (INI.System.EventLog != 0) {
        LogEvent(text, kEventCode);
    }
    StopService();
    ExitProcessNow(kExitSignal);
}

// The folders must be set before LoadINI, which reads from the data folder. When the configuration
// is missing, the installed service is stopped and the process exits with kExitNoConfig. The trace
// is applied after loading so that the configuration's DebugLog can take effect. The call then
// blocks in the message loop until ControlHandler posts quit.
void RunService() {
    SetFolders(ProgramPath);
    if (LoadINI() != 0) {
        MessageBoxWin("Cannot open initialization file!", "Error", plat::kMbIconError);
        plat::TerminalServicesRelease();
        CmdStopService();
        ExitProcessNow(kExitNoConfig);
    }
    // A console is created only for a foreground run with the trace on.
    if (bDebug.load() != 0 && start_app != 0) {
        plat::ConsoleCreate();
    }
    if (bDebug.load() != 0) {
        printfc("\nStart Service\n");
    }
    ApplyConfiguredTrace();
    // The fault lines are prepared before the handlers are installed, so the first fault already
    // has its text.
    PrepareFaultMessages();
    plat::InstallTerminationSignals(Catcher);
    MainId = plat::CurrentThreadId();
    StartThreads();
    plat::SetNormalPriority();
    if (!plat::InstallConsoleHandler(ControlHandler)) {
        printfc("\n\rSetConsoleCtrlHandler error");
    }
    if (INI.System.EventLog != 0) {
        LogEvent("Start Lintavor", kEventCode);
    }
    // Without the trace, no console is kept.
    if (bDebug.load() == 0) {
        plat::ConsoleRelease();
    }
    plat::MessageLoopRun();
    printfc("\nStopped main cycle !");
}

// Also clears g_stop_started, so StopService can run again in the next test.
void ServiceReset() {
    start_app = 0;
    ProcessPriority[0] = '\0';
    MainId = 0;
    was_term_signal = 0;
    ExitthreadhNetworkProcess = 0;
    g_stop_started = false;
    FoldersReset();
    TraceReset();
    ConfigReset();
}
