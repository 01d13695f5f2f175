// Linux backend: the service under systemd and its management with
// systemctl.
//
// -install writes a unit file (by default to /etc/systemd/system; the
// QUORVANT_SYSTEMD_DIR environment variable names another folder, for
// tests) and runs systemctl with an argument vector, never through a shell.
// A packaged unit in /lib/systemd/system is overridden by ours and never
// deleted.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/service_errors.h"
#include "platform/posix/signals.h"
#include "platform/posix/unit_template.h"

namespace plat {

namespace {
constexpr char kDefaultUnitDir[] = "/etc/systemd/system";
constexpr const char* kPackagedUnitDirs[] = {"/lib/systemd/system", "/usr/lib/systemd/system"};
constexpr size_t kMaxUnitNameLength = 127;

// Service side: the registered handler and the dispatcher's wait.
std::atomic<ServiceControlHandler> g_control_handler{nullptr};
std::mutex g_dispatch_lock;
std::condition_variable g_dispatch_wake;
bool g_service_stopped = false;

bool StartedBySystemd() {
    return std::getenv("NOTIFY_SOCKET") != nullptr || std::getenv("INVOCATION_ID") != nullptr;
}

std::string UnitDir() {
    const char* dir = std::getenv("QUORVANT_SYSTEMD_DIR");
    return dir != nullptr && dir[0] != '\0' ? dir : kDefaultUnitDir;
}

// The unit is named after the service in lower case: quorvant.service.
std::string UnitName(const char* service) {
    std::string name(service);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return name + ".service";
}

std::string OwnUnitPath(const char* service) {
    return UnitDir() + "/" + UnitName(service);
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the service is installed: by -install in the unit folder, or by
// a package in one of the packaged unit folders.
bool UnitInstalled(const char* service) {
    if (IsFile(OwnUnitPath(service))) {
        return true;
    }
    for (const char* dir : kPackagedUnitDirs) {
        if (IsFile(std::string(dir) + "/" + UnitName(service))) {
            return true;
        }
    }
    return false;
}

// Runs systemctl with the arguments; its exit code, or -1 when it could not
// be run. Standard output is collected into `out` when given.
int Systemctl(const std::vector<std::string>& args, std::string* out = nullptr) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        static char program[] = "systemctl";
        argv.push_back(program);
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execvp(program, argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    std::string collected;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            collected.append(buffer, static_cast<size_t>(n));
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out != nullptr) {
        *out = collected;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// systemd's quoting of one ExecStart word.
// `dollars`: the setting expands $ variables (ExecStart= does, others not).
std::string QuoteForSystemd(const std::string& word, bool dollars = true) {
    std::string quoted = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        if (c == '%') {
            quoted += '%';
        }
        if (c == '$' && dollars) {
            quoted += '$';
        }
        quoted += c;
    }
    return quoted + "\"";
}

// A unit name as systemd accepts it: a known suffix and only the characters
// of unit names.
bool ValidUnitName(const std::string& name) {
    if (name.empty() || name.size() > kMaxUnitNameLength) {
        return false;
    }
    static const char* const kSuffixes[] = {".target", ".service", ".socket",   ".mount",
                                            ".device", ".path",    ".timer",    ".slice",
                                            ".scope",  ".swap",    ".automount"};
    bool suffix = false;
    for (const char* s : kSuffixes) {
        size_t n = std::strlen(s);
        if (name.size() > n && name.compare(name.size() - n, n, s) == 0) {
            suffix = true;
        }
    }
    if (!suffix) {
        return false;
    }
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == ':' || c == '-' || c == '_' || c == '.' || c == '\\' || c == '@';
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& content) {
    std::string temporary = path + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    ok = fsync(fd) == 0 && ok;
    close(fd);
    if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

void Notify(const char* state) {
    const char* socket_path = std::getenv("NOTIFY_SOCKET");
    if (socket_path == nullptr || socket_path[0] == '\0') {
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    size_t length = std::strlen(socket_path);
    if (length >= sizeof address.sun_path) {
        return;
    }
    std::memcpy(address.sun_path, socket_path, length);
    if (address.sun_path[0] == '@') {
        address.sun_path[0] = '\0'; // an abstract socket
    }
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    (void)sendto(fd, state, std::strlen(state), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                 size);
    close(fd);
}
} // namespace

const char* ServiceErrorText(int error) {
    switch (error) {
    case kErrorServiceDoesNotExist:
        return "The specified service does not exist as an installed service.";
    case kErrorServiceNotActive:
        return "The service has not been started.";
    case kErrorFailedServiceControllerConnect:
        return "The service process could not connect to the service controller.";
    case kErrorServiceExists:
        return "The specified service already exists.";
    case kErrorSystemctlFailed:
        return "The service manager refused the request (systemctl failed).";
    case kErrorControlCharacterInPath:
        return "The program path or the data folder contains a control character.";
    case kErrorInvalidLoadOrderGroup:
        return "The load-order group must be a systemd unit name of at most 127 characters "
               "(for example network-online.target).";
    default:
        return nullptr;
    }
}

namespace {
// The unit -install writes: the unit template with its blanks filled in, in
// one pass, so that a value holding a blank's name stays as it is.
std::string BuildUnitText(const ServiceIdentity& identity, const char* data_dir) {
    std::string after_group;
    if (identity.load_order_group != nullptr && identity.load_order_group[0] != '\0') {
        // The load-order group: the service starts after that unit.
        after_group = std::string("\nAfter=") + identity.load_order_group;
    }
    const std::pair<const char*, std::string> blanks[] = {
        {"@QV_ORIGIN@",
         "Written by " + std::string(identity.name) + " -install; removed by -remove."},
        {"@QV_AFTER_GROUP@", after_group},
        {"@QV_EXEC_START@", QuoteForSystemd(identity.program_path)},
        {"@QV_ENVIRONMENT@", QuoteForSystemd(std::string("ALLUSERSPROFILE=") + data_dir, false)},
        {"@QV_DATA_FOLDER@", QuoteForSystemd(std::string("-") + data_dir + "/Balvix", false)},
    };
    const std::string text = kUnitTemplate;
    std::string unit;
    size_t from = 0;
    for (size_t at; (at = text.find("@QV_", from)) != std::string::npos;) {
        unit.append(text, from, at - from);
        from = at;
        for (const auto& [name, value] : blanks) {
            if (text.compare(at, std::strlen(name), name) == 0) {
                unit += value;
                from = at + std::strlen(name);
                break;
            }
        }
        if (from == at) {
            // Not a blank of ours: kept as written.
            unit += text[at];
            from = at + 1;
        }
    }
    unit.append(text, from, std::string::npos);
    return unit;
}
} // namespace

int ServiceDispatch(ServiceMainFn main) {
    if (!StartedBySystemd()) {
        return kErrorFailedServiceControllerConnect;
    }
    {
        std::lock_guard lock(g_dispatch_lock);
        g_service_stopped = false;
    }
    // The service body runs on a thread of its own, as under the service
    // control manager; the entry thread returns once the service reports
    // itself stopped.
    std::thread service([main] {
        main();
        std::lock_guard lock(g_dispatch_lock);
        g_service_stopped = true;
        g_dispatch_wake.notify_all();
    });
    service.detach();
    std::unique_lock lock(g_dispatch_lock);
    g_dispatch_wake.wait(lock, [] { return g_service_stopped; });
    return 0;
}

bool ServiceRegisterHandler(const char* /*service_name*/, ServiceControlHandler handler,
                            bool /*plain*/) {
    g_control_handler.store(handler);
    InstallServiceStopControl([] {
        ServiceControlHandler h = g_control_handler.load();
        if (h != nullptr) {
            h(kControlStop);
        }
    });
    return true;
}

void ServiceReportStatus(const ServiceStatus& status) {
    switch (status.current_state) {
    case kServiceRunning:
        Notify("READY=1\nSTATUS=Running");
        break;
    case kServiceStopPending:
        Notify("STOPPING=1\nSTATUS=Stop pending");
        break;
    case kServiceStopped: {
        Notify("STATUS=Stopped");
        std::lock_guard lock(g_dispatch_lock);
        g_service_stopped = true;
        g_dispatch_wake.notify_all();
        break;
    }
    default:
        break;
    }
}

unsigned long long ServiceWatchdogUsec() {
    const char* usec = std::getenv("WATCHDOG_USEC");
    if (usec == nullptr || usec[0] < '0' || usec[0] > '9') {
        return 0;
    }
    // A watchdog set up for another process (a child we started) is not ours.
    const char* pid = std::getenv("WATCHDOG_PID");
    if (pid != nullptr && pid[0] != '\0') {
        char* end = nullptr;
        errno = 0;
        const unsigned long long watched = std::strtoull(pid, &end, 10);
        if (errno != 0 || *end != '\0' || watched != static_cast<unsigned long long>(getpid())) {
            return 0;
        }
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(usec, &end, 10);
    return errno == 0 && *end == '\0' ? value : 0;
}

void ServiceWatchdogNotify() {
    Notify("WATCHDOG=1");
}

int ScmOpenManager(ScmHandle& manager) {
    manager = nullptr;
    if (geteuid() != 0) {
        return EACCES;
    }
    manager = new std::string();
    return 0;
}

// True when the text holds a control character: a path that the unit file
// would carry over more than one line.
bool HasControlCharacter(const char* text) {
    for (; *text != '\0'; ++text) {
        const unsigned char c = static_cast<unsigned char>(*text);
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

int ScmCreateService(ScmHandle /*manager*/, const ServiceIdentity& identity) {
    std::string path = OwnUnitPath(identity.name);
    if (IsFile(path)) {
        return kErrorServiceExists;
    }
    if (identity.load_order_group != nullptr && identity.load_order_group[0] != '\0' &&
        !ValidUnitName(identity.load_order_group)) {
        return kErrorInvalidLoadOrderGroup;
    }
    char data_root[256];
    const char* base = std::getenv("ALLUSERSPROFILE");
    std::snprintf(data_root, sizeof data_root, "%s",
                  base != nullptr && base[0] != '\0' ? base : "/var/lib");
    if (HasControlCharacter(identity.program_path) || HasControlCharacter(data_root)) {
        return kErrorControlCharacterInPath;
    }
    if (!WriteFileAtomically(path, BuildUnitText(identity, data_root))) {
        return errno != 0 ? errno : EIO;
    }
    if (Systemctl({"daemon-reload"}) != 0) {
        return kErrorSystemctlFailed;
    }
    if (!identity.on_demand && Systemctl({"enable", UnitName(identity.name)}) != 0) {
        return kErrorSystemctlFailed;
    }
    return 0;
}

int ScmOpenService(ScmHandle /*manager*/, const char* name, ScmAccess /*access*/,
                   ScmHandle& service) {
    service = nullptr;
    if (!UnitInstalled(name)) {
        return kErrorServiceDoesNotExist;
    }
    service = new std::string(name);
    return 0;
}

int ScmStopService(ScmHandle service) {
    const auto& name = *static_cast<std::string*>(service);
    if (Systemctl({"is-active", "--quiet", UnitName(name.c_str())}) != 0) {
        return kErrorServiceNotActive;
    }
    return Systemctl({"stop", "--no-block", UnitName(name.c_str())}) == 0 ? 0
                                                                          : kErrorSystemctlFailed;
}

int ScmQueryState(ScmHandle service, unsigned long& state) {
    const auto& name = *static_cast<std::string*>(service);
    std::string out;
    int code = Systemctl({"is-active", UnitName(name.c_str())}, &out);
    if (code < 0) {
        return kErrorSystemctlFailed;
    }
    if (out.rfind("active", 0) == 0) {
        state = kServiceRunning;
    } else if (out.rfind("deactivating", 0) == 0) {
        state = kServiceStopPending;
    } else if (out.rfind("activating", 0) == 0 || out.rfind("reloading", 0) == 0) {
        state = kServiceStartPending;
    } else {
        state = kServiceStopped;
    }
    return 0;
}

int ScmDeleteService(ScmHandle service) {
    const auto& name = *static_cast<std::string*>(service);
    std::string path = OwnUnitPath(name.c_str());
    if (!IsFile(path)) {
        // Only the unit -install wrote is ours to delete.
        return kErrorServiceDoesNotExist;
    }
    Systemctl({"disable", UnitName(name.c_str())});
    if (unlink(path.c_str()) != 0) {
        return errno;
    }
    Systemctl({"daemon-reload"});
    return 0;
}

int ScmStartService(ScmHandle service) {
    const auto& name = *static_cast<std::string*>(service);
    return Systemctl({"start", "--no-block", UnitName(name.c_str())}) == 0 ? 0
                                                                           : kErrorSystemctlFailed;
}

void ScmClose(ScmHandle handle) {
    delete static_cast<std::string*>(handle);
}

long SetServiceDescription(const ServiceIdentity& identity) {
    // The unit carries the description; it must be there.
    return UnitInstalled(identity.name) ? 0 : kErrorServiceDoesNotExist;
}

// syslog needs no registered source.
void AddEventSource(const char*, const char*) {}
void DeleteEventSource(const char*) {}

} // namespace plat
