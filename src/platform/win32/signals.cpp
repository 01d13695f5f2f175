// Console control events and the C run-time's termination signals.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace plat {

// The console control events reach the handler with the system's numbers.
static_assert(kConsoleCtrlC == CTRL_C_EVENT);
static_assert(kConsoleCtrlBreak == CTRL_BREAK_EVENT);
static_assert(kConsoleClose == CTRL_CLOSE_EVENT);
static_assert(kConsoleLogoff == CTRL_LOGOFF_EVENT);
static_assert(kConsoleShutdown == CTRL_SHUTDOWN_EVENT);

namespace {

std::atomic<ConsoleHandler> console_handler{nullptr};
std::atomic<SignalHandler> termination_handler{nullptr};

// The signals that the C run-time raises, by their numbers in its headers.
constexpr int kTerminationSignals[] = {SIGFPE, SIGABRT, SIGILL, SIGINT, SIGSEGV, SIGTERM};
constexpr int kSignalSlots = 32;
constexpr size_t kFaultMessageSize = 96;
constexpr int kFaultExitCode = 1;

// One prepared line per signal, written from inside the fault handler
// where nothing may be formatted or locked.
char fault_messages[kSignalSlots][kFaultMessageSize];

bool IsFault(int signo) {
    return signo == SIGSEGV || signo == SIGFPE || signo == SIGILL || signo == SIGABRT;
}

BOOL WINAPI ConsoleTrampoline(DWORD event) {
    ConsoleHandler handler = console_handler.load();
    return handler != nullptr && handler(event) ? TRUE : FALSE;
}

void SignalTrampoline(int signo) {
    if (IsFault(signo)) {
        // The faulting thread may hold any lock of the agent: write the
        // prepared line and leave without running anything else.
        if (signo >= 0 && signo < kSignalSlots) {
            const char* text = fault_messages[signo];
            ConsoleWrite(text, strnlen(text, kFaultMessageSize));
        }
        _exit(kFaultExitCode);
    }
    // SIGINT arrives on a thread of the console's own; SIGTERM only through
    // raise(). Both are ordinary thread context here.
    SignalHandler handler = termination_handler.load();
    if (handler != nullptr) {
        handler(signo);
    }
}

} // namespace

bool InstallConsoleHandler(ConsoleHandler handler) {
    console_handler = handler;
    return SetConsoleCtrlHandler(ConsoleTrampoline, TRUE) != 0;
}

void InstallTerminationSignals(SignalHandler handler) {
    termination_handler = handler;
    for (int signo : kTerminationSignals) {
        signal(signo, SignalTrampoline);
    }
}

void SetFaultMessage(int signo, const char* text) {
    if (signo < 0 || signo >= kSignalSlots) {
        return;
    }
    snprintf(fault_messages[signo], kFaultMessageSize, "%s", text != nullptr ? text : "");
}

} // namespace plat
