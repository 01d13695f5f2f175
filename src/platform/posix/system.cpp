// Linux backend: the OS code and name, and the program's folders.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/platform.h"

namespace plat {

namespace {
constexpr char kDefaultAllUsers[] = "/var/lib";
constexpr char kProductFolder[] = "/Balvix/";

// Copies the text whole or not at all: on an error or a cut the output is left empty and false is
// returned, never a truncated text.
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

// Linux counts as the newest class of system in every comparison.
int GetOsCode() {
    return kOsNewer;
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
        // With no slash the program was started by bare name: the folder is empty text, and that
        // counts as success.
        return CopyBounded(out, size, "");
    }
    // The trailing slash is kept: "bin/agent" gives a length of 4 and the folder "bin/".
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
        // An unset or empty ALLUSERSPROFILE falls back to /var/lib; the product folder is appended
        // with a slash on each side.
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
    // readlink neither terminates the text nor reports a cut, so a result that fills all size - 1
    // bytes may be truncated and is refused.
    if (n <= 0 || static_cast<size_t>(n) >= size - 1) {
        out[0] = '\0';
        return false;
    }
    out[n] = '\0';
    return true;
}

} // namespace plat
