// Console, console control events and the C run-time's termination signals.
#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace plat {

namespace {

// The standard output the process started with, taken before the entry runs
// and before any console is created. A GUI program started with redirected
// handles (a pipe under a test harness, a file) keeps writing there when it
// creates its console; one started without them writes to that console.
const HANDLE started_output = GetStdHandle(STD_OUTPUT_HANDLE);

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

bool Usable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// The current standard output: it follows redirections made by the C
// run-time (_dup2 on descriptor 1 sets it), as test harnesses do.
HANDLE OutputHandle() {
    return GetStdHandle(STD_OUTPUT_HANDLE);
}

void WriteAll(HANDLE out, const char* text, size_t length) {
    if (!Usable(out) || length == 0) {
        return;
    }
    DWORD written = 0;
    if (length <= MAXDWORD &&
        WriteConsoleA(out, text, static_cast<DWORD>(length), &written, nullptr) &&
        written == length) {
        return;
    }
    // Not a console (a pipe or a file), or a console that refuses the text.
    while (length > 0) {
        DWORD chunk = length > MAXDWORD ? MAXDWORD : static_cast<DWORD>(length);
        if (!WriteFile(out, text, chunk, &written, nullptr) || written == 0) {
            return;
        }
        text += written;
        length -= written;
    }
}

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
            WriteAll(OutputHandle(), text, strnlen(text, kFaultMessageSize));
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

void ConsoleCreate() {
    if (!AllocConsole()) {
        return;
    }
    // The new console takes the control events; the output stays where the
    // process was started to write.
    if (Usable(started_output)) {
        SetStdHandle(STD_OUTPUT_HANDLE, started_output);
    }
}

void ConsoleRelease() {
    FreeConsole();
}

void ConsoleAttachParent() {
    if (Usable(started_output) || !AttachConsole(ATTACH_PARENT_PROCESS)) {
        return; // redirected, or started without a console
    }
    // The attached console's output is not yet the process's standard output.
    HANDLE out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (Usable(out)) {
        SetStdHandle(STD_OUTPUT_HANDLE, out);
    }
}

void ConsoleWrite(const char* text, size_t length) {
    WriteAll(OutputHandle(), text, length);
}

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

// The service control manager's stop control reaches the service's own
// control handler; there is nothing to install here.
void InstallServiceStopControl(StopControl) {}

void SetFaultMessage(int signo, const char* text) {
    if (signo < 0 || signo >= kSignalSlots) {
        return;
    }
    snprintf(fault_messages[signo], kFaultMessageSize, "%s", text != nullptr ? text : "");
}

} // namespace plat
