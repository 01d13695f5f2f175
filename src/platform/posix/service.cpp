// Linux backend: running as a service under systemd.
#include <cstdlib>

#include "platform/platform.h"

namespace plat {

namespace {
// The error Windows gives when the program was not started by the service
// control manager; reported the same way here.
constexpr int kErrorNotStartedByManager = 1063;

bool StartedBySystemd() {
    return std::getenv("NOTIFY_SOCKET") != nullptr || std::getenv("INVOCATION_ID") != nullptr;
}
} // namespace

int ServiceDispatch(ServiceMainFn main) {
    if (!StartedBySystemd()) {
        return kErrorNotStartedByManager;
    }
    main();
    return 0;
}

} // namespace plat
