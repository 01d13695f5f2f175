// The Network thread until the agent's UDP server is built: it honours its
// exit flag and does nothing else. The server replaces this file.
#include "agent/server.h"
#include "diag/trace.h"
#include "platform/platform.h"
#include "service/service.h"

char local_node[256];
char local_ipaddr[20];

unsigned NetworkTimerProcess(void*) {
    constexpr unsigned kPassMs = 250;
    while (ExitthreadhNetworkProcess.load() == 0) {
        plat::SleepMs(kPassMs);
    }
    printfc("\nThread Network: exit thread");
    return 0;
}
