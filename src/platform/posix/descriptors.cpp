// The process's open descriptors, as /proc lists them.
#include <dirent.h>

#include "platform/platform.h"

namespace plat {

bool OpenDescriptorCount(size_t& count) {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) {
        return false;
    }
    count = 0;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] != '.') {
            count++;
        }
    }
    closedir(folder);
    // The listing's own descriptor is not the caller's.
    if (count > 0) {
        count--;
    }
    return true;
}

} // namespace plat
