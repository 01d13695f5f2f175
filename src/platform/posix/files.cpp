// Linux backend: files open to every account.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace plat {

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

std::FILE* OpenLogFile(const char* path, bool truncate) {
    constexpr mode_t kEveryone = 0666;
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND);
    const int fd = open(path, flags, kEveryone);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = fdopen(fd, truncate ? "wb" : "ab");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

} // namespace plat
