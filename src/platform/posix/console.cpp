// Linux backend: the console is the process's standard output; there is
// none to create, release or attach.
#include <cerrno>
#include <unistd.h>

#include "platform/platform.h"

namespace plat {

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

} // namespace plat
