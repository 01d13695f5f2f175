// Linux backend: version, folders, the interactive user, console, files,
// event log and error texts.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/service_errors.h"

namespace plat {

namespace {
// Linux counts as the newest class of system in every comparison.
constexpr int kOsCodeNewest = 99;
constexpr char kDefaultAllUsers[] = "/var/lib";
constexpr char kProductFolder[] = "/Balvix/";

bool CopyBounded(char* out, size_t size, const char* text) {
    int n = std::snprintf(out, size, "%s", text);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (size > 0) {
            out[0] = '\0';
        }
        return false;
    }
    return true;
}
} // namespace

int GetOsCode() {
    return kOsCodeNewest;
}

void OsName(int /*code*/, char* out, size_t size) {
    struct utsname u {};
    if (uname(&u) != 0) {
        CopyBounded(out, size, "Linux");
        return;
    }
    std::snprintf(out, size, "%s %s", u.sysname, u.release);
}

bool ProgramDirOf(const char* argv0, char* out, size_t size) {
    const char* slash = argv0 != nullptr ? std::strrchr(argv0, '/') : nullptr;
    if (slash == nullptr) {
        return CopyBounded(out, size, "");
    }
    size_t length = static_cast<size_t>(slash - argv0) + 1;
    if (length >= size) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, argv0, length);
    out[length] = '\0';
    return true;
}

bool AllUsersProductDir(char* out, size_t size) {
    const char* base = std::getenv("ALLUSERSPROFILE");
    if (base == nullptr || base[0] == '\0') {
        base = kDefaultAllUsers;
    }
    int n = std::snprintf(out, size, "%s%s", base, kProductFolder);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        return false;
    }
    return true;
}

bool ProgramFullPath(char* out, size_t size) {
    if (size == 0) {
        return false;
    }
    ssize_t n = readlink("/proc/self/exe", out, size - 1);
    if (n <= 0 || static_cast<size_t>(n) >= size - 1) {
        out[0] = '\0';
        return false;
    }
    out[n] = '\0';
    return true;
}

// Terminal Services exist only on Windows; the message goes to stderr and
// syslog instead.
void TerminalServicesBind() {}
void TerminalServicesRelease() {}
bool TerminalServicesLoaded() {
    return false;
}

int MessageBoxUser(const char* text, const char* caption, unsigned long /*style*/) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
    openlog("Quorvant", LOG_PID, LOG_DAEMON);
    syslog(LOG_ERR, "%s: %s", caption, text);
    closelog();
    constexpr int kIdOk = 1;
    return kIdOk;
}

void Beep() {
    if (isatty(STDERR_FILENO)) {
        (void)!write(STDERR_FILENO, "\a", 1);
    }
}

void ConsoleCreate() {}
void ConsoleRelease() {}
void ConsoleAttachParent() {}

void ConsoleWrite(const char* text, size_t length) {
    while (length > 0) {
        ssize_t n = write(STDOUT_FILENO, text, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text += n;
        length -= static_cast<size_t>(n);
    }
}

bool FileExists(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0;
}

bool CreateSharedFile(const char* path) {
    constexpr mode_t kEveryone = 0666;
    int fd = open(path, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, kEveryone);
    if (fd < 0) {
        return false;
    }
    // The umask must not take the other accounts' rights away.
    (void)fchmod(fd, kEveryone);
    close(fd);
    return true;
}

bool ReportEventInfo(const char* source, const char* text) {
    openlog(source, LOG_PID, LOG_DAEMON);
    syslog(LOG_INFO, "%s", text);
    closelog();
    return true;
}

int LastSystemError() {
    return errno;
}

void SystemErrorText(int error, char* out, size_t size) {
    if (const char* service = ServiceErrorText(error)) {
        std::snprintf(out, size, "%s", service);
        return;
    }
    char buffer[256];
    // The GNU variant may return a static text instead of filling the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    std::snprintf(out, size, "%s", text);
}

} // namespace plat
