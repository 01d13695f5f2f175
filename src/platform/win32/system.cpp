// The OS code from the version query, OS names and the program's folders.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace plat {

namespace {

// The environment variable of the all-users profile and the product's folder under it.
constexpr char kAllUsersVariable[] = "allusersprofile";
constexpr char kProductFolder[] = "\\Balvix\\";
// The profile folder is read into this many characters, terminator included.
constexpr DWORD kAllUsersSize = 256;

// Copies `text` into `out` when it fits; false (and `out` empty) otherwise.
bool CopyFitting(char* out, size_t size, const char* text) {
    if (size == 0) {
        return false;
    }
    size_t length = strlen(text);
    if (length >= size) {
        out[0] = '\0';
        return false;
    }
    memcpy(out, text, length + 1);
    return true;
}

} // namespace

int GetOsCode() {
    OSVERSIONINFOA basic = {};
    basic.dwOSVersionInfoSize = sizeof(basic);
    if (!GetVersionExA(&basic)) {
        return kOsUnknown;
    }
    if (basic.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        return kOsWin9x;
    }
    if (basic.dwPlatformId != VER_PLATFORM_WIN32_NT) {
        return kOsUnknown;
    }

    // Only the product type of the extended record is used, to tell the
    // server editions of 6.0 and 6.1 apart; a failed query counts as a
    // workstation.
    OSVERSIONINFOEXA extended = {};
    extended.dwOSVersionInfoSize = sizeof(extended);
    bool have_extended = GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&extended)) != 0;
    bool workstation = !have_extended || extended.wProductType == VER_NT_WORKSTATION;

    DWORD major = basic.dwMajorVersion;
    DWORD minor = basic.dwMinorVersion;
    if (major < 5) {
        return kOsNt4;
    }
    if (major == 5) {
        switch (minor) {
        case 0:
            return kOsWin2000;
        case 1:
            return kOsWinXp;
        case 2:
            return kOsWin2003;
        default:
            return kOsNewer;
        }
    }
    if (major == 6) {
        switch (minor) {
        case 0:
            return workstation ? kOsVista : kOsServer2008;
        case 1:
            return workstation ? kOsWin7 : kOsServer2008R2;
        default:
            return kOsNewer;
        }
    }
    return kOsNewer;
}

void OsName(int code, char* out, size_t size) {
    const char* name = "Unknow !";
    switch (code) {
    case kOsWin9x:
        name = "Windows 95,98,ME";
        break;
    case kOsNt4:
        name = "Windows NT";
        break;
    case kOsWin2000:
        name = "Windows 2000";
        break;
    case kOsWinXp:
        name = "Windows XP";
        break;
    case kOsWin2003:
        name = "Windows 2003";
        break;
    case kOsVista:
        name = "Windows Vista";
        break;
    case kOsWin7:
        name = "Windows 7";
        break;
    case kOsServer2008:
        name = "Windows Server 2008";
        break;
    case kOsServer2008R2:
        name = "Windows Server 2008 R2";
        break;
    case kOsNewer:
        name = "NT compatible";
        break;
    default:
        break;
    }
    if (size > 0) {
        snprintf(out, size, "%s", name);
    }
}

bool ProgramDirOf(const char* argv0, char* out, size_t size) {
    if (size > 0) {
        out[0] = '\0';
    }
    if (argv0 == nullptr) {
        return true;
    }
    char drive[_MAX_DRIVE];
    char dir[_MAX_DIR];
    if (_splitpath_s(argv0, drive, sizeof(drive), dir, sizeof(dir), nullptr, 0, nullptr, 0) != 0) {
        return false;
    }
    char joined[_MAX_DRIVE + _MAX_DIR];
    snprintf(joined, sizeof(joined), "%s%s", drive, dir);
    return CopyFitting(out, size, joined);
}

bool AllUsersProductDir(char* out, size_t size) {
    if (size > 0) {
        out[0] = '\0';
    }
    char profile[kAllUsersSize];
    DWORD length = GetEnvironmentVariableA(kAllUsersVariable, profile, kAllUsersSize);
    // A value that does not fit makes the call return the size it needs.
    if (length >= kAllUsersSize) {
        return false;
    }
    if (length == 0) {
        profile[0] = '\0';
    }
    char joined[kAllUsersSize + sizeof(kProductFolder)];
    snprintf(joined, sizeof(joined), "%s%s", profile, kProductFolder);
    return CopyFitting(out, size, joined);
}

bool ProgramFullPath(char* out, size_t size) {
    if (size == 0) {
        return false;
    }
    DWORD capacity = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    DWORD length = GetModuleFileNameA(nullptr, out, capacity);
    // A name cut to the buffer fills it completely.
    if (length == 0 || length >= capacity) {
        out[0] = '\0';
        return false;
    }
    return true;
}

} // namespace plat
