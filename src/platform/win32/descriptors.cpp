// The process's open handles.
#include <windows.h>

#include "platform/platform.h"

namespace plat {

bool OpenDescriptorCount(size_t& count) {
    DWORD handles = 0;
    if (!GetProcessHandleCount(GetCurrentProcess(), &handles) || handles == 0) {
        return false;
    }
    count = handles;
    return true;
}

} // namespace plat
