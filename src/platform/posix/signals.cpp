// Linux backend: console control events and termination signals.
//
// A signal handler only records the signal and wakes a dedicated thread
// through a pipe; that thread runs the agent's handlers in normal context.
// Faults cannot be deferred: their handler writes a prepared line with
// write(2) and ends the process with _exit(1).
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/signals.h"

namespace plat {

namespace {
std::atomic<ConsoleHandler> g_console_handler{nullptr};
std::atomic<SignalHandler> g_signal_handler{nullptr};
std::atomic<StopControl> g_stop_control{nullptr};

int g_pipe[2] = {-1, -1};
std::once_flag g_dispatcher_once;

constexpr int kFaultSignals[] = {SIGSEGV, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kFaultTextSize = 96;
// Prepared before the fault can happen; read only inside the handler.
char g_fault_text[NSIG][kFaultTextSize];
size_t g_fault_length[NSIG];

// The service's standard error goes to the journal.
constexpr char kSighupIgnored[] =
    "SIGHUP ignored: the service runs on (systemctl stop or restart ends it)\n";

void WriteServiceNote(const char* text) {
    (void)!write(STDERR_FILENO, text, std::strlen(text));
}

void RecordSignal(int signo) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(signo);
    (void)!write(g_pipe[1], &byte, 1);
    errno = saved;
}

void FaultHandler(int signo) {
    if (signo > 0 && signo < NSIG && g_fault_length[signo] > 0) {
        (void)!write(STDOUT_FILENO, g_fault_text[signo], g_fault_length[signo]);
    }
    _exit(1);
}

void Dispatch(int signo) {
    ConsoleHandler console = g_console_handler.load();
    if (console != nullptr) {
        if (signo == SIGINT) {
            console(kConsoleCtrlC);
            return;
        }
        if (signo == SIGQUIT) {
            console(kConsoleCtrlBreak);
            return;
        }
        if (signo == SIGHUP && g_stop_control.load() != nullptr) {
            // Under the service manager no console closes: a hang-up is
            // passed on as a session's logoff, which the agent traces and
            // leaves alone (only systemctl stop ends the service).
            WriteServiceNote(kSighupIgnored);
            console(kConsoleLogoff);
            return;
        }
        if (signo == SIGHUP) {
            console(kConsoleClose);
            return;
        }
    }
    if (signo == SIGTERM) {
        StopControl stop = g_stop_control.load();
        if (stop != nullptr) {
            stop();
            return;
        }
    }
    SignalHandler handler = g_signal_handler.load();
    if (handler != nullptr) {
        handler(signo);
    }
}

void* DispatcherThread(void*) {
    for (;;) {
        unsigned char byte = 0;
        ssize_t n = read(g_pipe[0], &byte, 1);
        if (n == 1) {
            Dispatch(byte);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return nullptr;
        }
    }
}

void StartDispatcher() {
    std::call_once(g_dispatcher_once, [] {
        if (pipe2(g_pipe, O_CLOEXEC) != 0) {
            return;
        }
        // The signals are taken by the handlers; the dispatcher thread must
        // not be chosen to receive them while it runs an agent handler.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        pthread_t thread;
        if (pthread_create(&thread, nullptr, DispatcherThread, nullptr) == 0) {
            pthread_detach(thread);
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    });
}

void Catch(int signo, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(signo, &sa, nullptr);
}
} // namespace

bool InstallConsoleHandler(ConsoleHandler handler) {
    StartDispatcher();
    g_console_handler.store(handler);
    Catch(SIGINT, RecordSignal);
    Catch(SIGQUIT, RecordSignal);
    Catch(SIGHUP, RecordSignal);
    return g_pipe[1] >= 0;
}

void InstallTerminationSignals(SignalHandler handler) {
    StartDispatcher();
    g_signal_handler.store(handler);
    Catch(SIGINT, RecordSignal);
    Catch(SIGTERM, RecordSignal);
    for (int signo : kFaultSignals) {
        Catch(signo, FaultHandler);
    }
}

void InstallServiceStopControl(StopControl handler) {
    StartDispatcher();
    g_stop_control.store(handler);
    Catch(SIGTERM, RecordSignal);
}

void SetFaultMessage(int signo, const char* text) {
    if (signo <= 0 || signo >= NSIG) {
        return;
    }
    size_t length = strnlen(text, kFaultTextSize - 1);
    std::memcpy(g_fault_text[signo], text, length);
    g_fault_length[signo] = length;
}

} // namespace plat
