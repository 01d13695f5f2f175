// The only interface between the agent and its operating system.
//
// Everything that differs between Windows and Linux sits behind these
// functions; src/platform/win32/ implements them with the Windows API and
// src/platform/posix/ with their Linux equivalents. No other folder tests
// the platform. Both backends split the functions by the same topics: each
// section below names the file that implements it in either folder, and
// entry.cpp holds the process entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// printf-style format checking by the rules of the C library's formatting.
// mingw-w64 builds format with mingw's own ISO C implementation (%zu, %lld),
// which GCC checks as gnu_printf; its plain "printf" means the older
// Microsoft rules.
#if defined(__MINGW32__)
#define PLAT_PRINTF_FORMAT(format_index, first_arg)                                                \
    __attribute__((format(gnu_printf, format_index, first_arg)))
#else
#define PLAT_PRINTF_FORMAT(format_index, first_arg)                                                \
    __attribute__((format(printf, format_index, first_arg)))
#endif

namespace plat {

// ---------------------------------------------------------------------------
// OS code and folders (system.cpp)

// The OS code classifies the running system.
inline constexpr int kOsUnknown = 0;
inline constexpr int kOsWin9x = 1;
inline constexpr int kOsNt4 = 2;
inline constexpr int kOsWin2000 = 3;
inline constexpr int kOsWinXp = 4;
inline constexpr int kOsWin2003 = 5;
inline constexpr int kOsVista = 6;
inline constexpr int kOsWin7 = 7;
inline constexpr int kOsServer2008 = 8;
inline constexpr int kOsServer2008R2 = 9;
inline constexpr int kOsNewer = 99;

// The agent chooses behaviour by comparing the code with these; 99 counts
// as the newest class in every comparison.
// Up to this code there are no Terminal Services (they exist from XP on):
// nothing is bound and the service accepts no session-change notices.
inline constexpr int kOsLastWithoutTerminalServices = kOsWin2000;
// Up to this code the data files lie in the program folder (from Vista on
// in the all-users folder).
inline constexpr int kOsLastWithProgramFolder = kOsWin2003;
// Up to this code the service threads are terminated at the stop instead
// of being told to end by their flags.
inline constexpr int kOsLastTerminatingThreads = kOsWin2003;
// The one system whose service registers the plain control handler.
inline constexpr int kOsWithPlainControlHandler = kOsNt4;

// The running system's OS code; Linux reports kOsNewer. Queries the system
// on every call.
int GetOsCode();

// The operating system's name as the start-up trace prints it for `code`.
// Windows uses the fixed table; Linux prints the kernel's name and release.
void OsName(int code, char* out, size_t size);

// Drive and folder of the program path, with a trailing separator; empty
// when the path has no folder. False when it does not fit.
bool ProgramDirOf(const char* argv0, char* out, size_t size);

// The product's folder under the all-users profile, with a trailing
// separator ("%ALLUSERSPROFILE%\Balvix\"; on Linux "$ALLUSERSPROFILE/Balvix/"
// or "/var/lib/Balvix/"). False, with `out` empty, when it does not fit.
bool AllUsersProductDir(char* out, size_t size);

// The full file name of the running program. False when unknown.
bool ProgramFullPath(char* out, size_t size);

// ---------------------------------------------------------------------------
// The interactive user (user.cpp)

constexpr unsigned long kMbOk = 0x00;
constexpr unsigned long kMbIconError = 0x10;
constexpr unsigned long kMbIconWarning = 0x30;

// Binds the optional Terminal Services functions (Windows XP and later);
// silent on failure. Release unloads the library again.
void TerminalServicesBind();
void TerminalServicesRelease();

// Shows a message to the interactive user and waits for the answer (on
// Windows by version: message box, console-session message or nothing; on
// Linux one line on stderr and in syslog, returning at once).
int MessageBoxUser(const char* text, const char* caption, unsigned long style);

// The system's simple beep.
void Beep();

// ---------------------------------------------------------------------------
// Console (console.cpp)

// Creates a console for a GUI program (Windows); nothing on Linux.
void ConsoleCreate();
// Detaches from any console.
void ConsoleRelease();
// Writes bytes to the console or, when there is none, to the standard output
// the process started with. Silent on failure.
void ConsoleWrite(const char* text, size_t length);
// For commands that print and end (-check, --help, --version): makes
// ConsoleWrite reach the console of the shell that started the program when
// its standard output was not redirected. A GUI program has no console of its
// own (Windows); nothing to do on Linux.
void ConsoleAttachParent();

// ---------------------------------------------------------------------------
// Console control events and termination signals (signals.cpp)

// Console control events, by the system's numbers. On Linux SIGINT, SIGQUIT
// and SIGHUP stand for Ctrl+C, Ctrl+Break and the console's close.
inline constexpr unsigned long kConsoleCtrlC = 0;
inline constexpr unsigned long kConsoleCtrlBreak = 1;
inline constexpr unsigned long kConsoleClose = 2;
inline constexpr unsigned long kConsoleLogoff = 5;
inline constexpr unsigned long kConsoleShutdown = 6;

// The handler runs in normal thread context, never in a signal handler.
using ConsoleHandler = int (*)(unsigned long event);
bool InstallConsoleHandler(ConsoleHandler handler);

// Termination signals: SIGFPE, SIGABRT, SIGILL, SIGINT, SIGSEGV, SIGTERM
// (SIGINT goes to the console handler when one is installed on Linux).
// The handler runs in normal thread context for asynchronous signals; for
// faults (SIGSEGV, SIGFPE, SIGILL, SIGABRT) a best-effort line is written
// with async-signal-safe calls and the process ends with exit code 1.
using SignalHandler = void (*)(int signo);
void InstallTerminationSignals(SignalHandler handler);

// The text written for a fault that ends the process inside the signal
// handler ("Received termination signal %u [%XX]" already formatted).
void SetFaultMessage(int signo, const char* text);

// ---------------------------------------------------------------------------
// Threads, message loop, time and the process (threads.cpp)

// The system's id of the calling thread.
unsigned long CurrentThreadId();

struct Thread {
    void* handle = nullptr;
    // The id the thread itself sees as CurrentThreadId(): PostQuit takes it.
    unsigned long id = 0;
};
using ThreadBody = unsigned (*)(void* arg);
bool ThreadStart(Thread& thread, ThreadBody body, void* arg);
// Ends the thread at once (Windows versions before Vista only).
void ThreadTerminate(Thread& thread);
// Waits for the thread to end.
void ThreadJoin(Thread& thread);
// Releases the handle; the thread goes on by itself.
void ThreadClose(Thread& thread);

// Runs the calling thread's message loop until PostQuit names that thread.
void MessageLoopRun();
void PostQuit(unsigned long thread_id);
// Dispatches the messages waiting for the calling thread, without blocking.
void PumpMessages();
void SetNormalPriority();
void SleepMs(unsigned ms);
// The local time of a calendar time (thread-safe).
void LocalTime(std::time_t when, std::tm& out);
unsigned ProcessorCount();
// Ends the process at once with the exit code: no static destructors and
// no exit handlers. The gateway's threads may still be using the device
// table, so nothing of ours may be torn down under them. Flushes the C
// streams first.
[[noreturn]] void ProcessExitNow(int code);

// ---------------------------------------------------------------------------
// Files (files.cpp)

bool FileExists(const char* path);
// Creates a new empty file that every account may read, write and delete
// (Linux: mode 0666 whatever the umask) and closes it.
bool CreateSharedFile(const char* path);
// Opens a log file for appending, or emptied when `truncate`, creating it
// when missing; never through a symbolic link (POSIX: O_NOFOLLOW) or another
// reparse point (Windows): null when the path is one or cannot be opened.
std::FILE* OpenLogFile(const char* path, bool truncate);

// ---------------------------------------------------------------------------
// Event log and system errors (events.cpp)

// Reports one informational event (Windows application log; Linux syslog,
// facility daemon). False when the source cannot be registered.
bool ReportEventInfo(const char* source, const char* text);

int LastSystemError();
// The system's message text for an error number, without a trailing line end.
void SystemErrorText(int error, char* out, size_t size);

// ---------------------------------------------------------------------------
// The socket library and the agent's UDP socket, polled and non-blocking
// (sockets.cpp)

using Socket = std::intptr_t; // 0 = no socket

struct SocketLibInfo {
    unsigned version_high = 0; // highest version the library supports
    unsigned version_low = 0;
    unsigned in_use_high = 2; // version in use
    unsigned in_use_low = 2;
    char status[260] = {};
    unsigned max_sockets = 0;
    unsigned max_udp = 0;
    bool has_details = false; // only the Windows socket library reports them
};
// Starts the socket library (WSAStartup 2.2 on Windows). False on failure.
bool SocketLibStart(SocketLibInfo& info);
void SocketLibStop();
int LastSocketError();

// The local host name, and the first IPv4 address of its look-up in dotted
// form (empty when the name is all digits and dots or cannot be resolved).
void LocalHostName(char* out, size_t size);
void FirstIpv4Of(const char* host, char* out, size_t size);

// Creates a non-blocking UDP socket with broadcasts allowed. 0 on failure.
Socket UdpCreate();
// Binds to the port on all local addresses; returns the bind call's result
// (0 on success).
int UdpBind(Socket s, unsigned short port);
void SocketClose(Socket s);
// True when a datagram (possibly empty) is waiting.
bool UdpReadable(Socket s);

struct Ipv4Peer {
    std::uint32_t addr = 0; // network byte order
    std::uint16_t port = 0; // network byte order
};
// Receives one datagram without blocking. Returns its length, or -1 on
// failure, or -2 when it was longer than `size` and has been dropped.
long UdpReceive(Socket s, unsigned char* buffer, size_t size, Ipv4Peer& from);
// Sends a datagram; the number of bytes sent or -1.
long UdpSend(Socket s, const unsigned char* data, size_t length, const Ipv4Peer& to);
void Ipv4Text(std::uint32_t addr_network_order, char* out, size_t size);

// True when a listening TCP socket must set SO_REUSEADDR to bind again while
// connections it closed are in TIME_WAIT (POSIX). Windows binds past
// TIME_WAIT already, and there the option would let another socket take
// over a port in use, so it is false.
bool ListenAddressReuse();

// ---------------------------------------------------------------------------
// Open descriptors (descriptors.cpp)

// The number of descriptors (Linux) or handles (Windows) the process holds.
// False when the system does not count them (Wine reports 0).
bool OpenDescriptorCount(size_t& count);

// ---------------------------------------------------------------------------
// Service control manager (service.cpp)

// Hands the process to the service control manager, which calls `main` on a
// thread of its own. Returns 0 once the service has stopped, or the system
// error number when the hand-over fails (1063 when the program was not
// started by the service manager).
using ServiceMainFn = void (*)();
int ServiceDispatch(ServiceMainFn main);

// Service states and controls, with the service control manager's numbers.
constexpr unsigned long kServiceStopped = 1;
constexpr unsigned long kServiceStartPending = 2;
constexpr unsigned long kServiceStopPending = 3;
constexpr unsigned long kServiceRunning = 4;
constexpr unsigned long kControlStop = 1;
constexpr unsigned long kControlInterrogate = 4;
constexpr unsigned long kAcceptStop = 0x01;
constexpr unsigned long kAcceptSessionChange = 0x80;
constexpr unsigned long kServiceTypeInteractiveOwn = 0x110;

// The standard service status record.
struct ServiceStatus {
    unsigned long service_type = kServiceTypeInteractiveOwn;
    unsigned long current_state = 0;
    unsigned long controls_accepted = 0;
    unsigned long exit_code = 0;
    unsigned long specific_exit_code = 0;
    unsigned long checkpoint = 0;
    unsigned long wait_hint = 0;
};

// Registers the service's control handler, which receives the control code
// (the extended or the plain registration function, looked up at run time).
// False when the function is missing or gives no status handle.
using ServiceControlHandler = void (*)(unsigned long control);
bool ServiceRegisterHandler(const char* service_name, ServiceControlHandler handler, bool plain);
// Reports the status to the service manager.
void ServiceReportStatus(const ServiceStatus& status);
// The service manager's watchdog: its time-out in microseconds while it
// watches this process (systemd's WATCHDOG_USEC, for this process when
// WATCHDOG_PID names one), else 0. Windows has none.
unsigned long long ServiceWatchdogUsec();
// Tells the service manager's watchdog that the process is alive.
void ServiceWatchdogNotify();

// The identity of the service as installed.
struct ServiceIdentity {
    const char* name;
    const char* display_name;
    const char* description;
    const char* program_path;     // full file name of the program
    const char* load_order_group; // empty for none
    bool on_demand;               // start on demand instead of automatically
};

// Management calls. Each returns 0 on success or the system error number.
using ScmHandle = void*;
int ScmOpenManager(ScmHandle& manager);
int ScmCreateService(ScmHandle manager, const ServiceIdentity& identity);
// The rights asked for when a service is opened.
enum class ScmAccess { All, StopAndQuery, Start };
int ScmOpenService(ScmHandle manager, const char* name, ScmAccess access, ScmHandle& service);
// 0 when the stop control was accepted; an error when it was refused (for
// instance because the service is not running).
int ScmStopService(ScmHandle service);
int ScmQueryState(ScmHandle service, unsigned long& state);
int ScmDeleteService(ScmHandle service);
int ScmStartService(ScmHandle service);
void ScmClose(ScmHandle handle);

// The service's description value (Windows: the registry value
// "Description" of its key, flushed). The registry's error code on failure.
long SetServiceDescription(const ServiceIdentity& identity);
// Registers and removes the event source of the application event log.
// Failures are ignored.
void AddEventSource(const char* source, const char* message_file);
void DeleteEventSource(const char* source);

} // namespace plat
