// Files open to every account.
#include <windows.h>

#include <cstdio>

#include <sddl.h>

#include "platform/platform.h"

namespace plat {

namespace {

// Everyone (WD) may read (GR), write (GW) and delete (SD) the file, so that
// the product's programs under other accounts can use it.
constexpr char kEveryoneReadWriteDelete[] = "D:(A;;GRGWSD;;;WD)";

} // namespace

bool FileExists(const char* path) {
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool CreateSharedFile(const char* path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
            kEveryoneReadWriteDelete, SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes = {};
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = GetLastError();
    LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) {
        SetLastError(error);
        return false;
    }
    CloseHandle(file);
    return true;
}

std::FILE* OpenLogFile(const char* path, bool truncate) {
    // A symbolic link or junction planted under the log's name would send
    // the agent's writes elsewhere.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return nullptr;
    }
    return std::fopen(path, truncate ? "wb" : "ab");
}

} // namespace plat
