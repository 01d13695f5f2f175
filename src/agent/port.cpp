// Opening the agent's UDP port at start-up.
#include "agent/server.h"
#include "config/ini.h"
#include "diag/trace.h"

namespace {
constexpr int kOpenDone = 0;
constexpr int kOpenFailed = 2;
} // namespace

int open_tcpip_port() {
    // A socket that is already open counts as success, so a second call opens nothing.
    if (pasive_udp_socket.load() != 0) {
        return kOpenDone;
    }
    // The agent port is two below the configured one; for example, 5002 gives 5000.
    const unsigned short port = AgentPortFor(INI.Network.Port);
    printfc_f("Open TCP/IP pasive port [%u] ... ", unsigned{port});
    const plat::Socket s = udp_open(0, port);
    pasive_udp_socket.store(s);
    if (s == 0) {
        printfc("Error !!!\n");
        return kOpenFailed;
    }
    printfc("OK \n");
    return kOpenDone;
}
